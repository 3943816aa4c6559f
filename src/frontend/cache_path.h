// The user's cache folder: what the program keeps between runs only to start
// faster (learned code entries). Anything in it may be deleted at any time.
#pragma once

// "$XDG_CACHE_HOME/quendrill-recomp" when that variable holds an absolute
// path, else "$HOME/.cache/quendrill-recomp" ("%LOCALAPPDATA%/quendrill-recomp"
// on Windows); computed at the first call, on the main thread. Null when
// there is no such folder. The folder itself is not created here.
const char *cache_folder(void);
