// A private X server for tests that open real windows, and PPM reading.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// Starts Xvfb on a display number it picks itself; stopped by the destructor
// (and by the kernel if the test process dies first). The server never
// resets, so a client that connects just as the previous one leaves is not
// refused.
class XServer {
public:
    XServer();
    ~XServer();
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    bool ok() const { return !display_.empty(); }
    // ":N"
    const std::string &display() const { return display_; }
    // Where the programs that env() starts open their windows.
    std::string program_display() const;
    // Environment assignments for a shell command line: this display, X11
    // video and SDL's dummy audio (against the Windows build under wine, the
    // run's one display, QD_TEST_DISPLAY, and wine's video).
    std::string env() const;
    // The same for windows this test process opens itself.
    void use_here() const;

private:
    pid_t pid_ = -1;
    std::string display_;
};

struct Ppm {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    uint32_t at(int x, int y) const
    {
        const uint8_t *p = &rgb[(size_t)(y * w + x) * 3];
        return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
    }
};

// A binary P6 file with maxval 255; w stays 0 when it cannot be read.
Ppm read_ppm(const std::string &path);
