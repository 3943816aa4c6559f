// Reading the values of command-line options.
#pragma once

// `text` as a whole decimal number from `min` to `max`; otherwise one line
// on standard error naming the option and the text, and false.
bool options_number(const char *option, const char *text, long min, long max, long *out);
