// The file dialogs. A dialog program runs as a child process started with an
// argument vector (the starting path is user data and never meets a shell);
// its standard output is the chosen path. The launcher window keeps drawing
// and handling events while the dialog is open.
#include "frontend/launcher/file_picker.h"

#include <SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/launcher/file_browser.h"
#include "frontend/launcher/launcher_files.h"
#include "frontend/launcher/launcher_screens.h"
#include "frontend/launcher/launcher_settings.h"
#include "frontend/launcher/ui.h"

namespace {

const char *const ROM_SUFFIXES[] = {".gb", ".gbc", nullptr};
const char *const BIOS_SUFFIXES[] = {".sfc", ".smc", ".bin", nullptr};

const FileDialog DIALOGS[2] = {
    {"Select the Quendrill ROM", "Game Boy ROM (*.gb;*.gbc)", ROM_SUFFIXES, ACCEPT_ROM, "ONLY ROMS"},
    {"Select the Super Game Boy BIOS", "Super Game Boy BIOS (*.sfc;*.smc;*.bin)", BIOS_SUFFIXES, ACCEPT_BIOS,
     "ONLY BIOS FILES"},
};

std::string patterns(const FileDialog &dialog, const char *sep)
{
    std::string p;
    for (const char *const *s = dialog.suffixes; *s; s++)
        p += (p.empty() ? "*" : std::string(sep) + "*") + *s;
    return p;
}

std::vector<std::string> dialog_args(const char *name, const FileDialog &dialog, const char *current)
{
    if (strcmp(name, "zenity") == 0) {
        std::vector<std::string> a = {"zenity", "--file-selection", std::string("--title=") + dialog.title};
        if (current[0])
            a.push_back(std::string("--filename=") + current);
        a.push_back(std::string("--file-filter=") + dialog.filter_name + " | " + patterns(dialog, " "));
        a.push_back("--file-filter=All files | *");
        return a;
    }
    // kdialog takes the starting path as a word of its own: one that begins
    // with "-" would be read as an option
    const std::string start = !current[0] ? "." : current[0] == '-' ? std::string("./") + current : current;
    return {"kdialog",
            "--title",
            dialog.title,
            "--getopenfilename",
            start,
            patterns(dialog, " ") + "|" + dialog.filter_name + "\n*|All files"};
}

// Keeps the launcher window alive while the dialog has the user's attention:
// it is redrawn, controllers are followed, and input meant for the launcher
// is dropped (the dialog is modal). A quit request cancels the dialog and is
// passed on to the launcher.
bool pump_while_open(void)
{
    bool quit = false;
    SDL_Event e;
    while (ui_poll(&e)) {
        if (e.type == SDL_QUIT)
            quit = true;
        else if (e.type == SDL_DROPFILE)
            SDL_free(e.drop.file);
    }
    launcher_draw_main();
    ui_present();
    return quit;
}

enum DialogResult { DIALOG_CHOSEN, DIALOG_CANCELLED, DIALOG_FAILED };

// Exit status 0 with a path is a choice and 1 is the user's cancel (zenity
// and kdialog alike); anything else means the program could not show itself.
DialogResult run_dialog(const char *program, const std::vector<std::string> &args, char *out, size_t size)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0)
        return DIALOG_FAILED;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, 0);
            dup2(devnull, 2);
        }
        close(fds[0]);
        close(fds[1]);
        execv(program, argv.data());
        _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return DIALOG_FAILED;
    }
    std::string text;
    bool quit = false;
    for (;;) {
        pollfd p = {fds[0], POLLIN, 0};
        if (poll(&p, 1, 16) > 0) {
            char buf[1024];
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0)
                break;
            if (text.size() < 65536)
                text.append(buf, (size_t)n);
        }
        if (pump_while_open() && !quit) {
            quit = true;
            kill(pid, SIGTERM);
        }
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (quit) {
        SDL_Event e = {};
        e.type = SDL_QUIT;
        SDL_PushEvent(&e);
        return DIALOG_CANCELLED;
    }
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 1))
        return DIALOG_FAILED;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (WEXITSTATUS(status) != 0 || text.empty())
        return DIALOG_CANCELLED;
    snprintf(out, size, "%s", text.c_str());
    return DIALOG_CHOSEN;
}

} // namespace

const FileDialog &pick_dialog(int which)
{
    return DIALOGS[which == PICK_BIOS ? 1 : 0];
}

bool file_pick_find_program(char *out, size_t size, const char **name)
{
    const char *path = getenv("PATH");
    if (!path)
        return false;
    for (const char *prog : {"zenity", "kdialog"}) {
        const char *p = path;
        while (*p) {
            size_t len = strcspn(p, ":");
            // an empty entry would mean the working directory: not searched
            if (len > 0) {
                snprintf(out, size, "%.*s/%s", (int)len, p, prog);
                if (access(out, X_OK) == 0) {
                    *name = prog;
                    return true;
                }
            }
            p += len;
            if (*p == ':')
                p++;
        }
    }
    return false;
}

bool file_pick(const FileDialog &dialog, const char *current, char *out, size_t size)
{
    // QD_LAUNCHER_PICK answers every dialog with its value; empty cancels.
    if (const char *answer = getenv("QD_LAUNCHER_PICK")) {
        if (!answer[0])
            return false;
        snprintf(out, size, "%s", answer);
        return true;
    }
    char program[1100];
    const char *name = nullptr;
    if (file_pick_find_program(program, sizeof program, &name)) {
        DialogResult r = run_dialog(program, dialog_args(name, dialog, current), out, size);
        if (r != DIALOG_FAILED)
            return r == DIALOG_CHOSEN;
    }
    return file_browser_run(dialog, current, out, size);
}

std::string file_pick_start(const char *own, const char *other)
{
    if (own[0])
        return own;
    // ROM and BIOS tend to live together: the other one's folder, as a
    // folder ("/" at the end), so that no dialog takes its file for this one
    const char *slash = strrchr(other, '/');
    return slash ? std::string(other, (size_t)(slash - other) + 1) : std::string();
}

void file_pick_for(int which)
{
    const FileDialog &dialog = pick_dialog(which);
    const LauncherSettings &s = launcher_settings;
    const std::string start = which == PICK_ROM ? file_pick_start(s.rom, s.bios) : file_pick_start(s.bios, s.rom);
    // larger than a stored path, so that one that does not fit is refused
    // rather than cut into the name of another file
    static char chosen[LAUNCHER_PATH * 4];
    if (file_pick(dialog, start.c_str(), chosen, sizeof chosen))
        launcher_accept_file(chosen, dialog.accept);
}
