// Runtime compilation of the recompiled ROM: the generated C text is compiled
// in memory with TinyCC, bound to the host's machine state and registered
// with the dispatcher.
#pragma once

#include "runtime/codegen.h"

// Generates, compiles and registers native code; false leaves the
// dispatcher without code (the game then runs on the interpreter).
bool native_compile(void);

// The text compiled ahead of the generated functions: freestanding types,
// the binding macros, the shared headers and the layout probe.
const char *native_prelude(void);

// Compiles prelude + gen->text, binds, checks the layout and registers every
// label. native_compile's second half; tests call it with altered inputs.
bool native_install(const char *prelude, const GenOutput *gen);

// Unregisters and deletes the compiled code. Only for tests and tools that
// compile more than once; nothing may run the old code afterwards.
void native_discard(void);
