/*
 * Converts hex text to numbers and copies strings with a size limit, signalling bad digits through
 * return values.
 */
#include "frontend/text.h"

#include <cstdio>

int text_hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool text_hex_bytes(const char *s, int count, uint8_t *out)
{
    for (int i = 0; i < count; i++) {
        // The second digit is read only after a valid first one, so a string that ends early is
        // not read beyond its terminator.
        int hi = text_hex_digit(s[2 * i]), lo = hi < 0 ? -1 : text_hex_digit(s[2 * i + 1]);
        if (lo < 0)
            return false;
        out[i] = (uint8_t)(hi << 4 | lo);
    }
    return true;
}

void text_copy_cut(char *dst, size_t size, const char *src)
{
    snprintf(dst, size, "%s", src);
}
