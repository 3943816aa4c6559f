// Writes the window's icon as PNGs in the desktop's icon sizes, for install:
//   qd_write_icons DIR   ->  DIR/SIZExSIZE/apps/quendrill-recomp.png
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <stb_image_write.h>

#include "platform/host.h"

// Renders an RGBA image for each size and writes it under its own folder. A folder that cannot be
// made ends the run, while a failed write lets the remaining sizes proceed and makes the exit
// status 1.
int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    static const int SIZES[] = {16, 24, 32, 48, 64, 128, 256};
    bool ok = true;
    for (int size : SIZES) {
        std::string dir = std::string(argv[1]) + "/" + std::to_string(size) + "x" + std::to_string(size);
        // mkdir makes one level at a time, so the size folder precedes apps; DIR itself must
        // exist. EEXIST is accepted so that repeated runs work.
        for (const std::string &d : {dir, dir + "/apps"})
            if (mkdir(d.c_str(), 0755) != 0 && errno != EEXIST) {
                fprintf(stderr, "cannot create %s: %s\n", d.c_str(), strerror(errno));
                return 1;
            }
        std::vector<uint8_t> rgba((size_t)size * size * 4);
        icon_render(size, rgba.data());
        const std::string path = dir + "/apps/quendrill-recomp.png";
        // The stride is size * 4 bytes, 64 for size 16, as rows are unpadded.
        if (!stbi_write_png(path.c_str(), size, size, 4, rgba.data(), size * 4)) {
            fprintf(stderr, "cannot write %s\n", path.c_str());
            ok = false;
        }
    }
    return ok ? 0 : 1;
}
