#include "platform/wav_out.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "os/os.h"

namespace {

// The capture writes through the descriptor, without a stdio buffer: after
// a failed write the file holds exactly what the count says, so its header
// can be made to match.
struct WavOut {
    int fd = -1;
    const char *path;
    bool regular;        // a header at the start can be rewritten
    uint64_t frames;     // whole stereo frames in the file
    uint64_t max_frames;
    bool stopped;        // nothing more is written
    bool failed;         // a write failed; reported
} w;

void put_le(uint8_t *p, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

// Bytes written before the first failure (errno then says why).
size_t write_some(int fd, const void *data, size_t count)
{
    const char *p = (const char *)data;
    size_t done = 0;
    while (done < count) {
        ssize_t n = write(fd, p + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            break;
        }
        done += (size_t)n;
    }
    return done;
}

void report(int e)
{
    if (!w.failed)
        fprintf(stderr, "cannot write %s: %s\n", w.path, strerror(e));
    w.failed = true;
    w.stopped = true;
}

// The header for the frames in the file, a partial last frame cut off.
bool rewrite_header(void)
{
    if (!w.regular)
        return true;
    uint8_t h[44];
    wav_header(h, w.frames);
    return os_truncate(w.fd, 44 + 4 * w.frames) && os_write_at(w.fd, h, sizeof h, 0);
}

} // namespace

void wav_header(uint8_t h[44], uint64_t frames)
{
    const uint32_t bytes = (uint32_t)((frames < WAV_MAX_FRAMES ? frames : WAV_MAX_FRAMES) * 4);
    memcpy(h, "RIFF", 4);
    put_le(h + 4, 36 + bytes, 4);
    memcpy(h + 8, "WAVEfmt ", 8);
    put_le(h + 16, 16, 4);
    put_le(h + 20, 1, 2); // PCM
    put_le(h + 22, 2, 2); // stereo
    put_le(h + 24, 48000, 4);
    put_le(h + 28, 192000, 4);
    put_le(h + 32, 4, 2);
    put_le(h + 34, 16, 2);
    memcpy(h + 36, "data", 4);
    put_le(h + 40, bytes, 4);
}

bool wav_out_open(const char *path, uint64_t max_frames)
{
    w = WavOut{};
    w.path = path;
    w.max_frames = max_frames < WAV_MAX_FRAMES ? max_frames : WAV_MAX_FRAMES;
    w.fd = os_create(path);
    if (w.fd < 0) {
        fprintf(stderr, "cannot write %s: %s\n", path, strerror(errno));
        return false;
    }
    w.regular = os_is_regular_fd(w.fd);
    uint8_t h[44];
    wav_header(h, 0);
    if (write_some(w.fd, h, sizeof h) != sizeof h) {
        fprintf(stderr, "cannot write %s: %s\n", path, strerror(errno));
        close(w.fd);
        w = WavOut{};
        return false;
    }
    return true;
}

bool wav_out_active(void)
{
    return w.fd >= 0;
}

void wav_out_append(const int16_t *frames, size_t count)
{
    if (w.fd < 0 || w.stopped)
        return;
    const uint64_t room = w.max_frames - w.frames;
    const size_t n = count < room ? count : (size_t)room;
    if (n) {
        const size_t done = write_some(w.fd, frames, 4 * n);
        w.frames += done / 4;
        if (done < 4 * n) {
            const int e = errno;
            report(e);
            // the file stays a valid recording of what it holds, should the
            // run end without its shutdown
            rewrite_header();
            return;
        }
    }
    if (count > n) {
        fprintf(stderr, "warning: %s reached %llu bytes, the most a WAV header can state; the capture stops here\n",
                w.path, (unsigned long long)(44 + 4 * w.frames));
        w.stopped = true;
    }
}

bool wav_out_close(void)
{
    if (w.fd < 0)
        return true;
    if (!rewrite_header())
        report(errno);
    if (close(w.fd) != 0)
        report(errno);
    const bool ok = !w.failed;
    w = WavOut{};
    return ok;
}
