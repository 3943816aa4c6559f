// The dump for modding: every tile the game shows as a PNG named the way
// tile replacement expects, the Super Game Boy border and its tiles, a log
// of the music and effect requests, optionally a recording of every song,
// and at exit a "pack.ini" template with the palettes the game used most.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mods/audio_hook.h"

bool dump_start(const char *folder, bool capture_audio);
bool dump_active(void);
// kind: "music", "sfx", "sgb_score", "sgb_a" or "sgb_b".
void dump_request(const char *kind, int number);
// At shutdown: the last recording's header, "pack.ini", the summary.
void dump_finish(void);
// Test aid: back to the state at program start (files are closed as they are).
void dump_reset(void);
