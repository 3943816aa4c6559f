// The launcher's own file browser, used when no dialog program is installed.
#pragma once

#include <cstddef>

struct FileDialog;

// Runs the browser as a launcher sub-screen; true with the chosen path.
bool file_browser_run(const FileDialog &dialog, const char *current, char *out, size_t size);
