/*
 * Turns RGBA pixels into PNG bytes in memory and passes them through a locked queue to one
 * detached thread, which writes the files in the order they were queued. The first image that
 * encodes creates the shared state and starts that thread. A true result therefore means queued,
 * not written: write errors reach only stderr.
 */
#include "mods/png_out.h"

#include <stb_image_write.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "frontend/file.h"

namespace {

struct PngFile {
    std::string path;
    std::string bytes;
};

struct Encoder {
    std::string *out;
};

// Allocated once and never freed: the writer may still run while the
// program exits.
struct Writer {
    std::mutex lock;
    std::condition_variable work, idle;
    std::deque<PngFile> queue;
    bool busy = false;
    int failed_errno = 0; // the writer thread's alone
};
Writer *writer;

void append(void *user, void *bytes, int count)
{
    if (count > 0)
        ((Encoder *)user)->out->append((const char *)bytes, (size_t)count);
}

void write_loop(void)
{
    std::unique_lock<std::mutex> g(writer->lock);
    for (;;) {
        // The condition is tested before sleeping, so a file queued before this thread first waits
        // is not missed.
        writer->work.wait(g, [] { return !writer->queue.empty(); });
        PngFile f = std::move(writer->queue.front());
        writer->queue.pop_front();
        // Set before unlocking: the queue may now be empty while this file is still unwritten, and
        // png_out_flush must keep waiting.
        writer->busy = true;
        g.unlock();
        if (!file_write(f.path.c_str(), f.bytes.data(), f.bytes.size())) {
            // a failed file is skipped; a full disk fails them all, so each
            // reason is named once
            const int e = errno;
            if (e != writer->failed_errno)
                fprintf(stderr, "dump: cannot write %s: %s\n", f.path.c_str(), strerror(e));
            writer->failed_errno = e;
        }
        g.lock();
        writer->busy = false;
        if (writer->queue.empty())
            writer->idle.notify_all();
    }
}

} // namespace

bool png_write_rgba(const char *path, const uint8_t *rgba, int w, int h)
{
    std::string bytes;
    Encoder e{&bytes};
    // Rows are tightly packed, w * 4 bytes apart.
    if (!stbi_write_png_to_func(append, &e, w, h, 4, rgba, w * 4))
        return false;
    if (!writer) {
        writer = new Writer;
        std::thread(write_loop).detach();
    }
    std::lock_guard<std::mutex> g(writer->lock);
    writer->queue.push_back({path, std::move(bytes)});
    writer->work.notify_one();
    return true;
}

void png_out_flush(void)
{
    if (!writer)
        return;
    std::unique_lock<std::mutex> g(writer->lock);
    // A file that failed counts as finished here.
    writer->idle.wait(g, [] { return writer->queue.empty() && !writer->busy; });
}
