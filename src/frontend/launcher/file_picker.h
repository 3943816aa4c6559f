// Choosing the ROM or the BIOS: the desktop's own dialog program when one is
// installed (zenity, else kdialog), else a file browser drawn in the launcher.
#pragma once

#include <cstddef>
#include <string>

enum { PICK_ROM = 0, PICK_BIOS = 1 };

struct FileDialog {
    const char *title;
    const char *filter_name;     // "Game Boy ROM (*.gb;*.gbc)"
    const char *const *suffixes; // null-terminated list: ".gb", ".gbc"
    int accept;                  // ACCEPT_ROM or ACCEPT_BIOS
    const char *only_hint;       // what Tab goes back to from all files: "ONLY ROMS"
};

const FileDialog &pick_dialog(int which);

// Opens the picker for the launcher's ROM or BIOS and hands a chosen file to
// launcher_accept_file; cancel changes nothing. It starts at the file's own
// path, else in the folder of the other file (file_pick_start), else in the
// working folder.
void file_pick_for(int which);
std::string file_pick_start(const char *own, const char *other);

// The picker alone: true with the chosen path in out (terminated, possibly
// cut when longer than size - 1 bytes, in which case strlen is size - 1).
bool file_pick(const FileDialog &dialog, const char *current, char *out, size_t size);

// The first of zenity and kdialog that is an executable file in a folder of
// PATH, written to out; false when there is none.
bool file_pick_find_program(char *out, size_t size, const char **name);
