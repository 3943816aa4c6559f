// The format attribute's printf flavour: mingw's printf family (the C++
// default there) is GNU's, not msvcrt's.
#pragma once

#ifdef __MINGW32__
#define QD_PRINTF gnu_printf
#else
#define QD_PRINTF printf
#endif
