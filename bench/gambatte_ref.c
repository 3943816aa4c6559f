/* Reference yardstick: runs a libretro core (Debian's libretro-gambatte) as a
 * black box for N frames with no-op video, audio and input, and prints the
 * frames per second. Only the public libretro entry points are used, declared
 * here from the API's documentation.
 *
 * Usage: gambatte_ref CORE.so ROM FRAMES
 * Prints "FPS frames=N seconds=S" on success; exits 1 with a message if the
 * core or the ROM cannot be loaded. */
#include <dlfcn.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* The core reads this struct by offset, so field order and types must match the libretro ABI. */
struct retro_game_info {
    const char *path;
    const void *data;
    size_t size;
    const char *meta;
};

/* The core passes the key in; the frontend answers by setting value. */
struct retro_variable {
    const char *key;
    const char *value;
};

enum {
    ENV_GET_CAN_DUPE = 3,
    ENV_SET_PIXEL_FORMAT = 10,
    ENV_GET_VARIABLE = 15,
};

/* The core's requests to its frontend. True means handled; false tells the core that the request
   is not supported, and it carries on with its own default. */
static bool environment(unsigned cmd, void *data)
{
    switch (cmd) {
    /* Lets the core pass a null picture for a repeated frame, which video() can take because it
       never looks at the data. */
    case ENV_GET_CAN_DUPE:
        *(bool *)data = true;
        return true;
    /* Any pixel format is accepted unread, since no pixel is ever used. */
    case ENV_SET_PIXEL_FORMAT:
        return true;
    case ENV_GET_VARIABLE: {
        /* the plain handheld, as our runs use --dmg */
        struct retro_variable *v = data;
        /* The literal has static storage, so the pointer stays valid after the return. */
        if (v->key && strcmp(v->key, "gambatte_gb_hwmode") == 0) {
            v->value = "GB";
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}

static void video(const void *data, unsigned width, unsigned height, size_t pitch)
{
    (void)data, (void)width, (void)height, (void)pitch;
}

static void audio(int16_t left, int16_t right)
{
    (void)left, (void)right;
}

/* Reports the whole batch as consumed, so that the core has nothing left over to send again. */
static size_t audio_batch(const int16_t *data, size_t frames)
{
    (void)data;
    return frames;
}

static void input_poll(void)
{
}

/* Zero is "not pressed" for each button asked about. */
static int16_t input_state(unsigned port, unsigned device, unsigned index, unsigned id)
{
    (void)port, (void)device, (void)index, (void)id;
    return 0;
}

/* Ends the program on a missing entry point, so callers cast and call the result without a null
   check. */
static void *sym(void *lib, const char *name)
{
    void *p = dlsym(lib, name);
    if (!p) {
        fprintf(stderr, "gambatte_ref: %s missing from the core\n", name);
        exit(1);
    }
    return p;
}

/* Monotonic time has an arbitrary origin but does not jump when the wall clock is set; just
   differences mean something. */
static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + t.tv_nsec / 1e9;
}

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: gambatte_ref CORE.so ROM FRAMES\n");
        return 2;
    }
    /* Text without leading digits converts to 0 and is caught by the same check as a zero or
       negative count. */
    long frames = strtol(argv[3], NULL, 10);
    if (frames <= 0) {
        fprintf(stderr, "gambatte_ref: bad frame count %s\n", argv[3]);
        return 2;
    }
    FILE *f = fopen(argv[2], "rb");
    if (!f) {
        fprintf(stderr, "gambatte_ref: cannot open %s\n", argv[2]);
        return 1;
    }
    /* 8 MiB is too much for a usual stack. Being static, the image also outlives the load call,
       for a core that keeps the pointer. */
    static unsigned char rom[8 << 20];
    size_t size = fread(rom, 1, sizeof rom, f);
    fclose(f);
    /* RTLD_NOW resolves the core's symbols here, so an unresolved one fails at load and no lazy
       binding falls into the timed loop. */
    void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "gambatte_ref: %s\n", dlerror());
        return 1;
    }
    ((void (*)(bool (*)(unsigned, void *)))sym(lib, "retro_set_environment"))(environment);
    ((void (*)(void (*)(const void *, unsigned, unsigned, size_t)))sym(lib, "retro_set_video_refresh"))(video);
    ((void (*)(void (*)(int16_t, int16_t)))sym(lib, "retro_set_audio_sample"))(audio);
    ((void (*)(size_t (*)(const int16_t *, size_t)))sym(lib, "retro_set_audio_sample_batch"))(audio_batch);
    ((void (*)(void (*)(void)))sym(lib, "retro_set_input_poll"))(input_poll);
    ((void (*)(int16_t (*)(unsigned, unsigned, unsigned, unsigned)))sym(lib, "retro_set_input_state"))(input_state);
    ((void (*)(void))sym(lib, "retro_init"))();
    /* The callbacks must be set and retro_init called before a game is loaded, hence the order of
       the calls above. */
    struct retro_game_info game = {argv[2], rom, size, NULL};
    if (!((bool (*)(const struct retro_game_info *))sym(lib, "retro_load_game"))(&game)) {
        fprintf(stderr, "gambatte_ref: the core did not load %s\n", argv[2]);
        return 1;
    }
    /* Looked up once, ahead of the clock; each call runs one video frame. */
    void (*run)(void) = (void (*)(void))sym(lib, "retro_run");
    double start = now();
    for (long i = 0; i < frames; i++)
        run();
    double seconds = now() - start;
    printf("%.0f frames=%ld seconds=%.3f\n", frames / seconds, frames, seconds);
    ((void (*)(void))sym(lib, "retro_unload_game"))();
    ((void (*)(void))sym(lib, "retro_deinit"))();
    return 0;
}
