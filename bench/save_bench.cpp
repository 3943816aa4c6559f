// Time of one battery save (file_write of 8 KiB and 32 KiB over an existing
// file, synced) in a folder given as the argument, default /tmp.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "frontend/file.h"

int main(int argc, char **argv)
{
    std::string dir = argc > 1 ? argv[1] : "/tmp";
    std::string path = dir + "/qd_save_bench." + std::to_string(getpid()) + ".sav";
    for (size_t size : {0x2000u, 0x8000u}) {
        std::vector<uint8_t> data(size, 0x5A);
        const int n = 200;
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < n; i++) {
            data[0] = (uint8_t)i;
            if (!file_write(path.c_str(), data.data(), data.size())) {
                fprintf(stderr, "cannot write %s\n", path.c_str());
                return 1;
            }
        }
        double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / n;
        printf("save of %zu bytes: %.0f us\n", size, us);
    }
    unlink(path.c_str());
    return 0;
}
