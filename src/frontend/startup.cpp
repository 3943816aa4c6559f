// Command line and start-up: parse, load and check the ROM, bring the
// subsystems up in their fixed order, and hand over to the run loop.
#include "frontend/startup.h"

#include <SDL.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cheats/cheat_list.h"
#include "cheats/cheats.h"
#include "cheats/stage.h"
#include "frontend/file.h"
#include "frontend/launcher/launcher.h"
#include "frontend/options.h"
#include "frontend/rom_id.h"
#include "frontend/version.h"
#include "game/rom_profile.h"
#include "gb.h"
#include "mods/audio_hook.h"
#include "mods/dump.h"
#include "mods/packs.h"
#include "platform/diag.h"
#include "platform/osd.h"
#include "platform/pads.h"
#include "platform/platform.h"
#include "runtime/native.h"
#include "sgb/sgb.h"
#include "sgb/sgb_sound.h"
#include "state/rewind.h"
#include "state/state.h"

namespace {

// Turns the command line into a running game. parse_args writes run options straight into opt and
// the rest into StartupArgs; frontend_main fills the gaps from the launcher or a ROM search, loads
// the cartridge, and then starts the subsystems one after another before entering run_forever. The
// order matters: the CRC is taken before the start stage and cheats patch the ROM, and a save
// state is loaded only after the resets. Failures up to platform_init end the program, while a
// missing BIOS or an unloadable save only costs that feature.
struct OptionHelp {
    const char *option;
    const char *help;
};

// This table only feeds the help text. A new option also needs a branch in parse_args and, if it
// takes a value, an entry in TAKE_VALUE. Names of up to 19 characters keep the help column
// aligned.
const OptionHelp USAGE[] = {
    {"--launcher", "open the launcher even when other options are given"},
    {"--fullscreen", "start in fullscreen"},
    {"--dmg", "plain Game Boy (no Super Game Boy palettes/border)"},
    {"--scale N", "window scale"},
    {"--view MODE", "original | frame (16:9, image unscaled) | wide (experimental: more of the level)"},
    {"--interp", "run everything on the interpreter (reference mode)"},
    {"--headless", "no window/audio"},
    {"--unthrottled", "run as fast as possible"},
    {"--no-save", "do not load or write the .sav file"},
    {"--no-messages", "no on-screen messages in the game window"},
    {"--swap-ab", "controller: B/X = A, A/Y = B (Nintendo button positions)"},
    {"--sgb-bios FILE", "Super Game Boy SNES ROM, enables SGB (SNES-side) sound"},
    {"--mod NAME", "enable mod pack mods/NAME (repeat; first = highest priority)"},
    {"--no-mods", "no mod packs"},
    {"--mods-dir DIR", "mod packs folder (default: mods/ next to the executable)"},
    {"--dump DIR", "dump tiles, border and audio requests for modding"},
    {"--dump-audio", "with --dump: also record each song (original audio)"},
    {"--cheat CODES", "GameShark (01VVLLHH) or Game Genie (ABC-DEF[-GHI]) code(s) (repeat)"},
    {"--stage W-S", "start new games at stage W-S (1-1 ... 8-4)"},
    {"--load-state FILE", "start from a save state (NAME.ss1 ... NAME.ss9 beside the ROM)"},
    {"--frames N", "exit after N frames"},
    {"--input random:SEED", "deterministic pseudo-random input"},
    {"--hash-log FILE", "write a per-frame state hash"},
    {"--log-fallback FILE", "record ROM addresses run by the interpreter"},
    {"--screenshot FILE", "write the last frame as PPM on exit"},
    {"--wav FILE", "record audio to a WAV file (with --headless)"},
    {"--version", "print the version, the ROM the build is for and its commit"},
};

// The message box's text: the message, then the note after a blank line.
void error_box_text(const char *text, const char *note, char *out, size_t size)
{
    // Without a note the last two strings are empty, and the box holds the message alone.
    snprintf(out, size, "%s%s%s", text, note ? "\n\n" : "", note ? note : "");
}

bool is(const char *a, const char *b)
{
    return strcmp(a, b) == 0;
}

// SDL refuses windows wider or taller than 16384 pixels ("Window is too
// large.", measured with SDL 2.26); the widest view is 400 pixels.
const int SCALE_MAX = 16384 / 400;

// The options that consume the next element.
const char *const TAKE_VALUE[] = {"--mod", "--mods-dir", "--dump", "--stage", "--cheat", "--sgb-bios", "--scale",
                                  "--view", "--frames", "--input", "--hash-log", "--log-fallback", "--screenshot",
                                  "--wav", "--load-state"};

// show_error with a "note: " line after the text on standard error, written
// before the message box blocks; the box shows the note below the text, as
// a player of a windowed run never sees standard error.
void show_error_noted(const char *text, const char *note)
{
    fprintf(stderr, "%s\n", text);
    if (note)
        fprintf(stderr, "note: %s\n", note);
    // A headless run has nobody to close a box, so it would block here.
    if (opt.headless)
        return;
    char box[2048];
    error_box_text(text, note, box, sizeof box);
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Quendrill Recomp", box, nullptr);
}

// The message as always, and the note that says why this path did not
// load (null when no path was given).
const char *rom_error_parts(const char *path, char *msg, size_t msg_size, char *note, size_t note_size)
{
    snprintf(msg, msg_size,
             "Could not load the ROM.\nPut \"%s\" next to the executable, pass its path as an argument, or run "
             "without arguments to open the launcher.",
             rom_default_name());
    // The note is written even without a path; the null returned below is what tells the caller to
    // leave it out.
    snprintf(note, note_size, "%s: %s", path ? path : "", cart_load_error());
    return path && *path ? note : nullptr;
}

void rom_error(const char *path)
{
    char msg[512], note[1200];
    // The call in the argument list fills msg and note. Both arguments are evaluated before
    // show_error_noted starts, so it finds msg complete although msg is named first.
    show_error_noted(msg, rom_error_parts(path, msg, sizeof msg, note, sizeof note));
}

void start_sgb_sound(void)
{
    if (!opt.sgb)
        return;
    bool ready = false;
    if (opt.sgb_bios) {
        // A BIOS named explicitly is not replaced by a search when it fails: the user gets this
        // message, and the return skips the general one at the end.
        if (!sgb_sound_init(opt.sgb_bios)) {
            fprintf(stderr, "cannot use SGB BIOS %s - SNES sound disabled\n", opt.sgb_bios);
            osd_message("SGB BIOS NOT USABLE - NO SGB SOUND EFFECTS");
            return;
        }
        ready = true;
    } else if (!opt.no_bios_search) {
        char *found = bios_find();
        if (found) {
            ready = sgb_sound_init(found);
            // bios_find returns allocated memory that belongs to this function, so it is freed
            // whether or not the init worked.
            free(found);
        }
    }
    // Reached without sound when the search found nothing, when the found file failed, or when
    // searching was switched off.
    if (!ready && !opt.headless) {
        fprintf(stderr, "note: no Super Game Boy BIOS found - SGB sound effects disabled (see --sgb-bios)\n");
        osd_message("NO SGB BIOS FOUND - NO SGB SOUND EFFECTS");
    }
}

// A save that exists but cannot be loaded is never written over with blank
// RAM; the game still runs.
bool load_battery_save(void)
{
    // On false, frontend_main drops save_path, which is what keeps the file from being written.
    if (!cart_load_sram(save_path))
        return false;
    if (cart_has_save()) {
        fprintf(stderr, "note: battery saves go to %s\n", save_path);
        osd_message("SAVES GO TO %s", save_path);
    }
    return true;
}

} // namespace

void print_usage(const char *argv0)
{
    fprintf(stderr, "usage: %s [options] [rom.gb]\n", argv0);
    fprintf(stderr, "  (no arguments: open the launcher)\n");
    for (const OptionHelp &o : USAGE)
        fprintf(stderr, "  %-20s%s\n", o.option, o.help);
    fprintf(stderr, "controls: arrows, X = A, Z = B, Enter = Start, RShift/Backspace = Select,\n");
    fprintf(stderr, "          Tab = fast-forward, F10 = cycle view, F11 = fullscreen, Esc = menu\n");
    fprintf(stderr, "          F5 = save state, F7 = load state, F6 = next of 9 slots, ` (held) = rewind\n");
    fprintf(stderr, "controller: D-pad/left stick, A/Y = A, B/X = B, Start, Back = Select,\n");
    fprintf(stderr, "          RB/RT = fast-forward, LT (held) = rewind, LB = cycle view, Guide = menu\n");
    fprintf(stderr, "          F8 = cheats on/off, F9 = mods on/off\n");
}

ParseResult parse_args(int argc, char **argv, StartupArgs *a)
{
    *a = {};
    // -1 stands for no start stage. A parsed 0 is valid too but patches nothing, since
    // frontend_main only acts on values above 0.
    a->stage = -1;
    // Arguments are read left to right, so the last of a repeated single-value option wins.
    // Settings in opt change at once, even if a later argument turns out wrong; the caller then
    // exits.
    for (int i = 1; i < argc; i++) {
        const char *s = argv[i];
        // True when a value can follow. An option that needs one but comes last fails its own
        // branch and falls through to the error branch for dashes.
        const bool more = i + 1 < argc;
        if (is(s, "--dmg")) {
            opt.sgb = false;
            // The given bits record which settings the command line has fixed. frontend_main
            // passes them to the launcher as choice.keep, so an option that launcher.ini can also
            // set needs its bit here.
            a->given |= LAUNCHER_KEEP_SGB;
        } else if (is(s, "--interp")) {
            opt.interp_only = true;
            a->given |= LAUNCHER_KEEP_INTERP;
        } else if (is(s, "--headless")) {
            opt.headless = true;
        } else if (is(s, "--unthrottled")) {
            opt.unthrottled = true;
            a->given |= LAUNCHER_KEEP_UNTHROTTLED;
        } else if (is(s, "--no-save")) {
            opt.no_save = true;
            a->given |= LAUNCHER_KEEP_NO_SAVE;
        } else if (is(s, "--swap-ab")) {
            opt.swap_ab = true;
            a->given |= LAUNCHER_KEEP_SWAP_AB;
        } else if (is(s, "--fullscreen")) {
            opt.fullscreen = true;
            a->given |= LAUNCHER_KEEP_FULLSCREEN;
        } else if (is(s, "--launcher")) {
            a->launcher = true;
        } else if (is(s, "--no-messages")) {
            a->no_messages = true;
        } else if (is(s, "--mod") && more) {
            // The next element is taken as it is, even with a leading dash: "--mod --dmg" asks for
            // a pack called "--dmg" and leaves the SGB setting alone.
            const char *name = argv[++i];
            // A 17th pack is dropped without a message; its name has already been consumed, so it
            // is not mistaken for a ROM path.
            if (a->mod_count < 16)
                a->mods[a->mod_count++] = name;
        } else if (is(s, "--no-mods")) {
            a->no_mods = true;
        } else if (is(s, "--mods-dir") && more) {
            a->mods_dir = argv[++i];
        } else if (is(s, "--dump") && more) {
            a->dump_dir = argv[++i];
        } else if (is(s, "--dump-audio")) {
            a->dump_audio = true;
        } else if (is(s, "--stage") && more) {
            const char *text = argv[++i];
            a->stage = stage_parse(text);
            // Kept apart from the stage number so that an explicit stage, 0 included, is not
            // replaced by the launcher's.
            a->stage_given = true;
            if (a->stage < 0) {
                fprintf(stderr, "unknown stage '%s' (1-1 ... 8-4)\n", text);
                return PARSE_ERROR;
            }
        } else if (is(s, "--load-state") && more) {
            a->load_state = argv[++i];
        } else if (is(s, "--cheat") && more) {
            const char *code = argv[++i];
            // As with packs, codes beyond the 64th are consumed and dropped.
            if (a->cheat_count < 64)
                a->cheats[a->cheat_count++] = code;
        } else if (is(s, "--sgb-bios") && more) {
            opt.sgb_bios = argv[++i];
            a->given |= LAUNCHER_KEEP_BIOS;
        } else if (is(s, "--scale") && more) {
            long scale;
            // SCALE_MAX is 40 by integer division: 40 * 400 is 16000 pixels, while 41 would give
            // 16400 and pass SDL's limit.
            if (!options_number(s, argv[++i], 0, SCALE_MAX, &scale)) {
                print_usage(argv[0]);
                return PARSE_ERROR;
            }
            opt.scale = (int)scale;
            a->given |= LAUNCHER_KEEP_SCALE;
        } else if (is(s, "--view") && more) {
            const char *v = argv[++i];
            if (is(v, "original"))
                opt.view = VIEW_ORIGINAL;
            else if (is(v, "frame"))
                opt.view = VIEW_FRAME;
            else if (is(v, "wide"))
                opt.view = VIEW_WIDE;
            else {
                fprintf(stderr, "unknown view '%s' (original, frame or wide)\n", v);
                print_usage(argv[0]);
                return PARSE_ERROR;
            }
            a->given |= LAUNCHER_KEEP_VIEW;
        } else if (is(s, "--frames") && more) {
            long frames;
            if (!options_number(s, argv[++i], 1, INT32_MAX, &frames)) {
                print_usage(argv[0]);
                return PARSE_ERROR;
            }
            // The range check above ends at INT32_MAX, so this cast loses nothing.
            opt.max_frames = (int32_t)frames;
        } else if (is(s, "--input") && more) {
            opt.input_script = argv[++i];
            uint64_t seed;
            // The seed is parsed here only to reject a bad value before anything starts; what is
            // kept is the string in opt.input_script.
            if (!diag_input_seed(opt.input_script, &seed)) {
                fprintf(stderr, "--input: '%s' is not random:SEED with a number for SEED\n", opt.input_script);
                print_usage(argv[0]);
                return PARSE_ERROR;
            }
        } else if (is(s, "--hash-log") && more) {
            opt.hash_log = argv[++i];
        } else if (is(s, "--log-fallback") && more) {
            opt.fallback_log = argv[++i];
        } else if (is(s, "--screenshot") && more) {
            opt.screenshot = argv[++i];
        } else if (is(s, "--wav") && more) {
            opt.wav = argv[++i];
        } else if (is(s, "--version")) {
            version_print();
            return PARSE_HELP;
        } else if (is(s, "-h") || is(s, "--help")) {
            print_usage(argv[0]);
            return PARSE_HELP;
        } else if (s[0] == '-') {
            // Known options get here only when their value is missing, so the table decides
            // between "missing value" and "unknown option".
            bool takes_value = false;
            for (const char *o : TAKE_VALUE)
                takes_value |= is(s, o);
            if (takes_value)
                fprintf(stderr, "missing value for %s\n", s);
            else
                fprintf(stderr, "unknown option '%s'\n", s);
            print_usage(argv[0]);
            return PARSE_ERROR;
        } else {
            // The last bare argument wins. As dashes are tested first, a ROM file whose name
            // starts with one has to be given with a folder, such as ./-game.gb.
            a->rom_path = s;
        }
    }
    return PARSE_OK;
}

char *save_path_for(const char *rom_path)
{
    size_t len = strlen(rom_path);
    const char *dot = strrchr(rom_path, '.');
    // Only a dot in the file name itself is an extension. "a/game.gb" becomes "a/game.sav", while
    // in "roms.d/game" the dot is followed by a separator, so the whole path is kept and gives
    // "roms.d/game.sav".
    if (dot && !strchr(dot, '/') && !strchr(dot, '\\'))
        len = (size_t)(dot - rom_path);
    // Five more bytes hold ".sav" and its terminator. The caller owns the result, which is null
    // when memory runs out.
    char *p = (char *)malloc(len + 5);
    if (!p)
        return nullptr;
    memcpy(p, rom_path, len);
    memcpy(p + len, ".sav", 5);
    return p;
}

void rom_error_box_text(const char *path, char *out, size_t size)
{
    char msg[512], note[1200];
    // As in rom_error, msg is filled while the arguments are evaluated, before error_box_text
    // reads it.
    error_box_text(msg, rom_error_parts(path, msg, sizeof msg, note, sizeof note), out, size);
}

void show_error(const char *text)
{
    show_error_noted(text, nullptr);
}

int frontend_main(int argc, char **argv)
{
    if (getenv("QD_PAD_SELFTEST"))
        return pad_selftest();
    StartupArgs a;
    bool use_launcher = argc == 1;
    char *found_rom = nullptr;
    // Static because a.rom_path, opt.sgb_bios and a.dump_dir may point into these buffers, and opt
    // is read outside this function.
    static char launcher_rom[1024], launcher_bios[1024];
    static char dump_buf[800];
    if (!use_launcher) {
        // Exit status: 0 after help or version, 2 for a bad command line, 1 when start-up fails
        // later.
        ParseResult r = parse_args(argc, argv, &a);
        if (r == PARSE_HELP)
            return 0;
        if (r == PARSE_ERROR)
            return 2;
        // --headless beats --launcher, as the launcher needs a window and a user.
        use_launcher = a.launcher && !opt.headless;
        osd_set_enabled(!a.no_messages);
    } else {
        // parse_args does this reset itself; without arguments it is not called, so the fields get
        // their defaults here.
        a = {};
        a.stage = -1;
    }
    if (use_launcher) {
        LauncherChoice choice = {};
        choice.stage = -1;
        choice.keep = a.given; // the command line wins over launcher.ini
        // False means there is no game to start; choice.failed tells an error from a launcher that
        // was simply left.
        if (!launcher_run(a.mods_dir, launcher_rom, launcher_bios, &choice))
            return choice.failed ? 1 : 0;
        if (!(a.given & LAUNCHER_KEEP_BIOS))
            opt.sgb_bios = launcher_bios[0] ? launcher_bios : nullptr;
        // The launcher has had its say on the BIOS: if it left the path empty, start_sgb_sound
        // must not go and find one anyway.
        opt.no_bios_search = true;
        // Packs are not merged: one --mod on the command line replaces the launcher's whole list,
        // and --no-mods leaves it empty.
        if (a.mod_count == 0 && !a.no_mods)
            for (int i = 0; i < choice.mod_count && a.mod_count < 16; i++)
                a.mods[a.mod_count++] = choice.mods[i];
        if (!a.stage_given)
            a.stage = choice.stage;
        // Cheats follow the same rule. The flag remembers where the list came from, because
        // built-in cheats picked in the launcher are dropped below for another game, while typed
        // codes stay.
        if (a.cheat_count == 0) {
            for (int i = 0; i < choice.cheat_count && a.cheat_count < 64; i++)
                a.cheats[a.cheat_count++] = choice.cheats[i];
            a.cheat_from_launcher = true;
        }
        if (choice.dump && !a.dump_dir) {
            // With --mods-dir packs this gives "packs/_dump"; an explicit --dump folder takes
            // precedence.
            snprintf(dump_buf, sizeof dump_buf, "%s/_dump", a.mods_dir ? a.mods_dir : mods_default_dir());
            a.dump_dir = dump_buf;
        }
        a.rom_path = launcher_rom;
    } else if (!a.rom_path) {
        found_rom = rom_find();
        a.rom_path = found_rom;
        if (!a.rom_path) {
            rom_error(nullptr);
            return 1;
        }
    }

    if (!cart_load(a.rom_path)) {
        rom_error(a.rom_path);
        return 1;
    }
    // The CRC decides whether the game's own profiles apply, not whether it
    // runs: any Game Boy image plays, natively too.
    const uint32_t crc = crc32(gb.rom, gb.rom_size);
    const bool supported = rom_crc_supported(crc);
    game_select(supported);
    if (!supported) {
        if (rom_build_has_crc())
            fprintf(stderr,
                    "note: ROM CRC32 %08X is not Quendrill's (%08X): it runs without the game's own features "
                    "(wide-view profile, start stage, built-in cheats)\n",
                    crc, expected_rom_crc32());
        else
            fprintf(stderr, "note: this build was made without a ROM (./build.sh --rom FILE makes one for yours): "
                            "the game runs without Quendrill's own features (wide-view profile, start stage, "
                            "built-in cheats)\n");
        osd_message("OTHER GAME - WITHOUT QUENDRILL'S FEATURES");
        if (a.stage > 0) {
            fprintf(stderr, "note: the start stage is Quendrill's alone: not applied\n");
            osd_message("START STAGE NOT APPLIED: NOT QUENDRILL");
            // Back to -1, so the stage step further down does not patch a ROM it was not made for.
            a.stage = -1;
        }
        // Compacts the list in place; kept never passes i, so no entry is overwritten before it is
        // read. A launcher list of a built-in cheat and a typed one shrinks to the typed one, with
        // a count of 1.
        int kept = 0;
        for (int i = 0; i < a.cheat_count; i++)
            if (!a.cheat_from_launcher || !cheat_list_is_builtin(a.cheats[i]))
                a.cheats[kept++] = a.cheats[i];
        a.cheat_count = kept;
    }
    // This CRC is the one of the file as loaded, whatever the stage and cheats change in gb.rom
    // afterwards.
    state_init(a.rom_path, crc);
    // If this is null, save_path is null too, and the battery save step below is skipped.
    char *sav = save_path_for(a.rom_path);
    if (!opt.no_save)
        save_path = sav; // owned by the host for the rest of the run
    else
        free(sav);

    // The compilation starts first, so that it runs beside the window's,
    // the sound's and the mod packs' start-up too; the worker compiles a copy
    // of the image as loaded (the start stage and cheats patch gb.rom below).
    if (!opt.interp_only)
        native_start();
    if (!platform_init())
        return 1;
    mem_reset();
    sgb_reset();
    start_sgb_sound();
    if (save_path && !load_battery_save()) {
        // sav and save_path are the same pointer here, so save_path is cleared first and does not
        // outlive the memory freed next.
        save_path = nullptr; // the file stays as the user left it
        free(sav);
    }
    int packs = 0;
    if (!a.no_mods && a.mod_count > 0)
        packs = mods_init(a.mods_dir, a.mods, a.mod_count); // no --mods-dir: the search folders
    if (a.dump_dir)
        dump_start(a.dump_dir, a.dump_audio);
    // Has to follow both calls above, since it depends on how many packs loaded and on whether a
    // dump is running.
    mods_hook_active = packs > 0 || dump_active();
    if (a.stage > 0) {
        char name[40];
        stage_name(a.stage, name, sizeof name);
        if (stage_apply(a.stage))
            fprintf(stderr, "new games start at stage %s\n", name);
        else
            fprintf(stderr, "cannot start at stage %s with this ROM\n", name);
    }
    // A string counts when any of its codes is in effect: one that fails
    // after its first code still changes the game, and F8 switches it.
    int accepted = 0;
    for (int i = 0; i < a.cheat_count; i++) {
        // Comparing totals adds at most 1 per string: a string with three working codes counts
        // once, and one with none adds nothing.
        const size_t before = cheats_added();
        cheat_add_codes(a.cheats[i]);
        accepted += cheats_added() > before;
    }
    if (a.cheat_count)
        fprintf(stderr, "cheats: %d on (F8 toggles)\n", accepted);
    // Comes after the stage and cheat patches, so the game starts on the ROM as patched.
    cpu_reset();
    rewind_init();
    // Loaded last, as the resets above would wipe out what the state restores. The result is not
    // checked, so the run goes on either way.
    if (a.load_state)
        state_load_file(a.load_state);
    run_forever();
    return 0;
}
