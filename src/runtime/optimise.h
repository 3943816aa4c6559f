// The optimising tier: the generated functions compiled by the system's C
// compiler (gcc, else clang) with an inlining prelude into a shared object
// kept in the user's cache folder, then loaded in place of TinyCC's code.
// Its key covers the image, the generated units (so whatever roots formed
// them), the prelude, the compiler and its flags: any change builds anew.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gb.h"
#include "runtime/codegen.h"

// QD_OPTIMISE (a test aid), read once: unset or anything else builds in the
// background once TinyCC's code runs and swaps the result in between frames;
// "off" keeps TinyCC's code; "wait" builds (or loads) the tier before the
// game starts; a frame number N swaps it in exactly at frame N, waiting for
// the build then if needed.
enum OptimiseMode { OPTIMISE_BACKGROUND, OPTIMISE_OFF, OPTIMISE_WAIT, OPTIMISE_AT_FRAME };
OptimiseMode optimise_mode(long *frame);

// Loaded code: the shared object and one pointer per generated function,
// null for the largest, which the tier leaves to TinyCC.
struct OptCode {
    void *handle;
    GenFn *functions;
    uint32_t function_count;
};

// Every function is in the object.
bool optimise_complete(const OptCode *code);

// The cached object for these units, checked and loaded; false on a miss (a
// damaged or foreign file gives one note and counts as a miss).
bool optimise_load_cached(const uint8_t *image, size_t image_size, const GenOutput *gen, OptCode *out);

// Builds the object, stores it in the cache and loads it; waits for the
// compiler. A missing or failing compiler gives one note and false.
bool optimise_build(const uint8_t *image, size_t image_size, const GenOutput *gen, OptCode *out);

// optimise_build on a thread of its own; takes over the generated output,
// and the image must stay until the build is taken or stopped.
// optimise_take hands over the result once it is there (at once with `wait`,
// which waits for it), with the generated output back: true with code,
// false while it runs, after a failure (which the build has noted) or when
// none was started.
void optimise_start(const uint8_t *image, size_t image_size, GenOutput *gen);
bool optimise_running(void);
bool optimise_take(bool wait, OptCode *out, GenOutput *gen);

// Ends a running build (its compilers are killed) and drops its work; for
// exit, and for tests that start again.
void optimise_stop(void);

// Unloads code that nothing can be running any more.
void optimise_free(OptCode *code);
