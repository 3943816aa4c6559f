// Small text helpers shared by the settings, cheat and mod-pack readers.
#pragma once

#include <cstddef>
#include <cstdint>

// Value of one hexadecimal digit (either case), or -1.
int text_hex_digit(char c);
// Reads count bytes written as 2 * count hex digits; false at the first byte
// that is not two digits (the bytes before it are already stored).
bool text_hex_bytes(const char *s, int count, uint8_t *out);
// Copies src, cut to what dst holds, always terminated.
void text_copy_cut(char *dst, size_t size, const char *src);
