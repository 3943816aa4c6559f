// What differs between operating systems, behind one face: each concern has
// a POSIX source (NAME_posix.cpp) and a Win32 one (NAME_win32.cpp), and the
// build compiles the one for its target. Paths are UTF-8 everywhere; the
// Win32 side converts them to UTF-16 at the system call. file.h's helpers
// (file_read, file_write, dir_list, ...) belong to the file concern too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// --- files (file_posix.cpp, file_win32.cpp) ---

// fopen with a UTF-8 path. Output files are opened in binary ("wb", "ab"),
// so that every system writes the same bytes.
FILE *os_fopen(const char *path, const char *mode);

struct OsFileInfo {
    bool is_dir;
    bool is_file; // a regular file
    uint64_t size;
};

// stat, following links; false (with errno) when the path names nothing.
bool os_stat(const char *path, OsFileInfo *info);
bool os_is_dir(const char *path);
bool os_is_file(const char *path);

// A capture written through a descriptor, without a stdio buffer: created
// (or truncated) for writing in binary, -1 with errno on failure. Written
// with write(); os_write_at and os_truncate leave the position alone.
int os_create(const char *path);
bool os_is_regular_fd(int fd);
bool os_write_at(int fd, const void *data, size_t count, uint64_t offset);
bool os_truncate(int fd, uint64_t size);

// --- folders for the launcher's file browser (file_posix.cpp, file_win32.cpp) ---

// The absolute folder holding `current` when that folder exists, else the
// working folder. Folders are kept without a trailing separator except at a
// root ("/", "C:\").
std::string os_browse_start(const char *current);
// The folder above, or "" where there is none: "/" on POSIX; on Windows a
// drive's root or a share, whose parent is the list of drives.
std::string os_browse_parent(const std::string &folder);
std::string os_browse_child(const std::string &folder, const std::string &name);
// The last component of a path: after its last "/" (or, on Windows, "\").
const char *os_path_name(const char *path);
// Lists a folder as dir_list does; "" lists the drives on Windows.
bool os_browse_list(const std::string &folder, void (*cb)(const char *name, bool is_dir, void *user), void *user);

// --- executable memory of the native code (exec_memory_*.cpp) ---

struct OsCodeMemory {
    void *at;
    size_t size;
};

// Read-write pages for TinyCC to relocate into (it makes the code part
// executable itself), asked for near `near_to` so that calls between the
// code and the host stay short; any other address works, more slowly.
bool os_code_map(OsCodeMemory *m, size_t bytes, const void *near_to);
// Releases the pages, after whatever the system registered for the code in
// them (Win64's unwind tables) is removed.
void os_code_unmap(OsCodeMemory *m);

// --- threads (thread_*.cpp) ---

// The processor the calling thread runs on, or -1.
int os_current_cpu(void);
// For a background worker: a lower priority, and off the game's processor
// (`game_cpu`, or -1) when there is another.
void os_background_thread(int game_cpu);

// --- quit requests (signals_*.cpp) ---
// Declared in platform/host.h: signals_watch, signals_quit_pending.

// Windows only, from the entry point: the console's Ctrl-C and close become
// the program's quit request.
void signals_console(void);

// --- the program itself (process_*.cpp) ---

// The arguments the program was started with, argv[0] first, as the system
// holds them; false when they cannot be read.
bool os_program_args(std::vector<std::string> *args);
// Runs the program again with these arguments (argv[0] first) in place of
// this process, which ends with the new one's status. Returns only on
// failure, with the reason.
const char *os_restart(const std::vector<std::string> &args);

// --- the desktop's file dialog (dialog_*.cpp) ---

struct FileDialog;

enum OsDialogResult { OS_DIALOG_CHOSEN, OS_DIALOG_CANCELLED, OS_DIALOG_NONE };

// Shows the system's open-file dialog while `pump` keeps the launcher drawn
// (it returns true when the launcher was asked to quit, which cancels the
// dialog). OS_DIALOG_NONE: there is no such dialog here, or it could not
// show itself; the launcher then uses its own browser.
OsDialogResult os_file_dialog(const FileDialog &dialog, const char *current, char *out, size_t size,
                              bool (*pump)(void));
