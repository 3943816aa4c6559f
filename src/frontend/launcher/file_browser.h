// The launcher's own file browser, used when no dialog program is installed.
#pragma once

#include <cstddef>

struct FileDialog;

// Runs the browser as a launcher sub-screen; true with the chosen path.
bool file_browser_run(const FileDialog &dialog, const char *current, char *out, size_t size);

// A file size as the browser shows it: "512 B", "32 KB", "1.5 MB" (units of
// 1024, one decimal below ten, cut rather than rounded).
void file_browser_size_text(unsigned long long bytes, char *out, size_t size);
