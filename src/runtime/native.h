// Runtime compilation of the recompiled ROM.
#pragma once

// Generates, compiles and registers native code; false leaves the
// dispatcher without code (the game then runs on the interpreter).
bool native_compile(void);
