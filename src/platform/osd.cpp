// On-screen messages (drawing to come).
#include "platform/osd.h"

#include <cstdarg>
#include <cstdio>

namespace {

struct Osd {
    char text[128];
} osd;

} // namespace

void osd_message(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(osd.text, sizeof osd.text, fmt, ap);
    va_end(ap);
}
