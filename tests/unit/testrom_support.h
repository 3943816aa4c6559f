// Running the project's test ROMs (tests/roms) through the real program,
// headless, on either execution path.
#pragma once

#include <string>

#include "test_util.h"

namespace testrom {

enum class Path { Interpreter, Native };

inline const char *path_name(Path p)
{
    return p == Path::Interpreter ? "Interpreter" : "Native";
}

inline std::string rom_path(const std::string &name)
{
    return test_rom(name + ".gb");
}

// The command line for `frames` frames of ROM `name` with extra arguments.
// The native path starts only for the image the build expects, which
// QD_EXPECT_CRC32 names, and runs from the first instruction.
inline std::string command(const std::string &name, int frames, Path path, const std::string &args = "")
{
    const std::string rom = rom_path(name);
    std::string line = path == Path::Native ? "QD_NATIVE_FRAME=0 QD_EXPECT_CRC32=" + crc_hex(rom) + " " : "";
    line += shell_quote(QD_BINARY) + " --dmg --headless --unthrottled --no-save";
    if (path == Path::Interpreter)
        line += " --interp";
    line += " --frames " + std::to_string(frames) + " " + args + " " + shell_quote(rom);
    return line;
}

} // namespace testrom
