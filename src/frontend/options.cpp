// The run options, shared by every module, and the reading of their values.
#include "frontend/options.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "gb.h"

Options opt = {
    true,          // sgb
    false, false, false, false, false, false, false,
    0,             // scale
    VIEW_ORIGINAL, // view
    0,             // max_frames
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

bool options_number(const char *option, const char *text, long min, long max, long *out)
{
    // strtol alone accepts "", " 5" and "5x" and clamps an overflow; each is
    // a mistake worth naming.
    char *end = nullptr;
    errno = 0;
    const long v = isspace((unsigned char)text[0]) ? 0 : strtol(text, &end, 10);
    if (!end || end == text || *end || errno == ERANGE || v < min || v > max) {
        fprintf(stderr, "%s: '%s' is not a number from %ld to %ld\n", option, text, min, max);
        return false;
    }
    *out = v;
    return true;
}
