// The program's version and the commit it was built from (generated).
#pragma once

extern const char *const QD_VERSION;
extern const char *const QD_COMMIT;

// "quendrill-recomp VERSION (ROM CRC-32 XXXXXXXX | no ROM), commit C" for
// --version.
void version_print(void);
