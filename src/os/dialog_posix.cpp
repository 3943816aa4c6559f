// The desktop's file dialog on POSIX systems: zenity, else kdialog. The
// dialog program runs as a child process started with an argument vector
// (the starting path is user data and never meets a shell); its standard
// output is the chosen path.
#include "frontend/launcher/file_picker.h"
#include "os/os.h"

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


namespace {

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

enum DialogResult { DIALOG_CHOSEN, DIALOG_CANCELLED, DIALOG_FAILED };

// Exit status 0 with a path is a choice and 1 is the user's cancel (zenity
// and kdialog alike); anything else means the program could not show itself.
DialogResult run_dialog(const char *program, const std::vector<std::string> &args, char *out, size_t size,
                        bool (*pump)(void))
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
        if (pump() && !quit) {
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

OsDialogResult os_file_dialog(const FileDialog &dialog, const char *current, char *out, size_t size,
                              bool (*pump)(void))
{
    char program[1100];
    const char *name = nullptr;
    if (!file_pick_find_program(program, sizeof program, &name))
        return OS_DIALOG_NONE;
    switch (run_dialog(program, dialog_args(name, dialog, current), out, size, pump)) {
    case DIALOG_CHOSEN:
        return OS_DIALOG_CHOSEN;
    case DIALOG_CANCELLED:
        return OS_DIALOG_CANCELLED;
    default:
        return OS_DIALOG_NONE;
    }
}
