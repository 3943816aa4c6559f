// Runtime compilation of the recompiled ROM: the generated C text is compiled
// in memory with TinyCC, bound to the host's machine state and registered
// with the dispatcher.
#pragma once

#include "runtime/codegen.h"

// Generates, compiles and registers native code; false leaves the
// dispatcher without code (the game then runs on the interpreter).
bool native_compile(void);

// Start-up's step: compiles gb.rom as loaded, with the entries learned in
// earlier runs (runtime/learn), on a worker thread while the game starts on
// the interpreter; native_poll hands the code to the dispatcher once it is
// ready. QD_NATIVE_FRAME=N (a test aid) installs it exactly at frame N
// instead, and N = 0 compiles here, before the first instruction, as
// --log-fallback and QD_TRACE do when N is not given.
// A failure prints its note and leaves the game on the interpreter.
void native_start(void);

// At every frame: installs finished code (at frame QD_NATIVE_FRAME when set,
// waiting for the worker if needed); the run loop switches at its next turn.
// Then hands the entries learned meanwhile to the worker as one batch, whose
// code is installed the same way: as soon as it is ready, or, when the
// start-up code came at a fixed frame, exactly every 30 frames (or every
// QD_LEARN_EVERY).
void native_poll(void);

// Before the program exits, on every path: stops and joins the worker (its
// work is dropped) and saves what was learned. With QD_COUNT_NATIVE set it
// also prints how many instructions ran natively. Nothing runs new work
// afterwards; the installed code stays.
void native_shutdown(void);

// The text compiled ahead of the generated functions: freestanding types,
// the binding macros, the shared headers and the layout probe.
const char *native_prelude(void);

// Compares a compiled layout probe with the host's values; prints the
// first difference.
bool native_layout_matches(size_t (*probe)(int));

// Compiles prelude + gen->text, binds, checks the layout and registers every
// label. native_compile's second half; tests call it with altered inputs.
bool native_install(const char *prelude, const GenOutput *gen);

// Waits for a running start-up compilation and drops it, then unregisters
// and deletes the compiled code. Only for tests and tools that compile more
// than once; nothing may run the old code afterwards.
void native_discard(void);
