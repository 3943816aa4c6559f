// SIGINT and SIGTERM in headless runs: without a window SDL installs no
// handlers of its own, and the default action would end the run without its
// battery save and end-of-run files. The handler only sets a flag; the frame
// loop shuts down in order, as for the window's quit event. SIGXFSZ is
// ignored in every run.
#include <signal.h>

#include <initializer_list>

#include "platform/host.h"
#include "platform/platform.h"

namespace {

volatile sig_atomic_t quit_signal;

void on_quit_signal(int)
{
    quit_signal = 1;
}

} // namespace

void signals_watch(void)
{
    struct sigaction sa = {};
    sa.sa_handler = on_quit_signal;
    sigemptyset(&sa.sa_mask);
    // A second signal takes the default action, should the shutdown hang.
    sa.sa_flags = SA_RESTART | SA_RESETHAND;
    for (int sig : {SIGINT, SIGTERM}) {
        // A signal the parent ignores stays ignored (a shell's background jobs
        // ignore SIGINT, so that Ctrl-C stops only the foreground one).
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        sigaction(sig, &sa, nullptr);
    }
}

bool signals_quit_pending(void)
{
    return quit_signal != 0;
}

void signals_ignore_file_size(void)
{
    // SIGXFSZ would kill the run at the write, before the save, the hash
    // log or a WAV header could be finished.
    signal(SIGXFSZ, SIG_IGN);
}
