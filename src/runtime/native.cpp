// Placeholder until the recompiler lands: nothing is compiled.
#include "runtime/native.h"

bool native_compile(void)
{
    return false;
}
