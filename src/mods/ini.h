// The "key = value" line format shared by "pack.ini" and the per-sound ini
// files: lines without "=" or starting with "#", ";" or "[" are ignored, keys
// and values are trimmed of blanks, and later lines override earlier ones
// (callers apply every pair in order).
#pragma once

#include <cstddef>

typedef void (*IniPairFn)(const char *key, const char *value, void *user);

// Calls fn for every used line of the text, in order. The text is modified.
void ini_parse(char *text, size_t len, IniPairFn fn, void *user);
// Reads a regular file of at most 1 MiB and parses it; false when there is
// no such file.
bool ini_read(const char *path, IniPairFn fn, void *user);
// Key comparison without regard to case.
bool ini_key_is(const char *key, const char *name);
