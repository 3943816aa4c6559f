// On-screen messages: short lines drawn over the presented picture in the
// game window, fading after about two seconds. They never reach screenshots,
// hash logs or window read-backs.
#pragma once

// printf-like; the newest message replaces the one shown. Callable from the
// game thread at any time, also in headless runs (nothing is drawn there).
void osd_message(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
