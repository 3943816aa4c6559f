// The command line and the start-up sequence.
#pragma once

#include <cstdio>

// Parsed command line: the run options go straight into opt, the rest here.
struct StartupArgs {
    const char *rom_path;
    bool launcher;
    bool no_messages;
    const char *mods[16];
    int mod_count;
    bool no_mods;
    const char *mods_dir;
    const char *dump_dir;
    bool dump_audio;
    int stage; // -1 none
    bool stage_given;
    const char *cheats[64];
    int cheat_count;
    bool cheat_from_launcher; // the codes are the launcher list's
    const char *load_state;   // --load-state: the run starts from this state
    unsigned given; // LAUNCHER_KEEP_* of the run options given
};

enum ParseResult { PARSE_OK, PARSE_HELP, PARSE_ERROR };

void print_usage(const char *argv0);
ParseResult parse_args(int argc, char **argv, StartupArgs *args);
// ROM path with its extension replaced by ".sav" (malloc'd).
char *save_path_for(const char *rom_path);
void show_error(const char *text);
// What the message box says when the ROM at path (null: none found) did not
// load: the message, and why (cart_load_error) after a blank line.
void rom_error_box_text(const char *path, char *out, size_t size);
// The whole start-up; returns the exit status when it does not run the game.
int frontend_main(int argc, char **argv);
