/*
 * Runs Xvfb as a child process, learns its display number through a pipe, and passes it on as
 * environment settings, either for command lines or for the test process itself. The display
 * string stays empty when no number arrives. Settings made in this process must come before SDL
 * starts its video, which reads them then. Separately, binary PPM files are turned into pixels.
 */
#include "host_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "test_util.h"

XServer::XServer()
{
    int fds[2];
    if (pipe(fds) != 0)
        return;
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The death signal covers only a parent that dies after prctl(); one already gone shows up
        // as a changed parent id.
        if (getppid() != parent)
            _exit(1);
        close(fds[0]);
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 1);
        dup2(devnull, 2);
        char fd[16];
        snprintf(fd, sizeof fd, "%d", fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd, "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset",
               (char *)nullptr);
        _exit(127);
    }
    // With this copy open, a child that failed to start Xvfb would never give end of file, and the
    // poll would last its full 20 seconds.
    close(fds[1]);
    if (pid_ < 0) {
        close(fds[0]);
        return;
    }
    // Xvfb writes its display number once it accepts connections.
    std::string number;
    pollfd p = {fds[0], POLLIN, 0};
    char c;
    while (poll(&p, 1, 20000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (!number.empty())
        display_ = ":" + number;
}

XServer::~XServer()
{
    // After a failed pipe or fork pid_ is -1, and kill(-1) would signal every process this user
    // may signal.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

std::string XServer::program_display() const
{
    const char *shared = getenv("QD_TEST_DISPLAY");
    return qd_test_wine() && shared ? shared : display_;
}

std::string XServer::env() const
{
    // Under wine every program of the run shares wine's desktop, which takes
    // the display of whichever program started it: the run has one server
    // (QD_TEST_DISPLAY) for the programs' windows, drawn through wine's own
    // X11 driver.
    if (qd_test_wine())
        return "DISPLAY=" + program_display() + " SDL_VIDEODRIVER=windows SDL_AUDIODRIVER=dummy ";
    return "DISPLAY=" + display_ + " SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy ";
}

void XServer::use_here() const
{
    setenv("DISPLAY", display_.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
}

Ppm read_ppm(const std::string &path)
{
    Ppm img;
    std::vector<uint8_t> d = read_file(path);
    int w = 0, h = 0, max = 0, used = 0;
    std::string head(d.begin(), d.begin() + (d.size() < 32 ? d.size() : 32));
    // %n is not counted in the 3. For "P6\n160 144\n255\n" it sets used to 15, so the file must
    // hold 15 + 160 * 144 * 3 = 69135 bytes.
    if (sscanf(head.c_str(), "P6\n%d %d\n%d\n%n", &w, &h, &max, &used) != 3 || max != 255 || used == 0)
        return img;
    if (d.size() != (size_t)used + (size_t)w * h * 3)
        return img;
    img.w = w;
    img.h = h;
    img.rgb.assign(d.begin() + used, d.end());
    return img;
}
