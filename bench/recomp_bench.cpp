// Recompiler figures: native and interpreter frames per second on the same
// ROM and their ratio, the share of executed instructions that ran natively,
// and the start-up split (analysis, compile) for the largest test ROM and a
// synthetic 1 MiB ROM full of code.
//
// Usage: recomp_bench [--binary PATH] [--frames N] [--runs-only] [ROM...]
// Without ROMs: cpu_instrs.gb and the homebrew games of the test data. The
// program is run headless and unthrottled; a run of N/5 frames is subtracted
// from one of N so that start-up does not count. The figures are those of
// the static walk (and known entries) alone: the runs learn nothing
// (QD_LEARN_EVERY=0; bench/run.sh shows learned code).
#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "build_config.h"
#include "cpu/opcodes.h"
#include "frontend/file.h"
#include "game/rom_profile.h"
#include "gb.h"
#include "runtime/native.h"

namespace {

namespace fs = std::filesystem;

// What one child process told: its exit status, its wall time and what was found in its stderr and
// fallback log. A line that is not found leaves its field at zero or empty.
struct Run {
    bool ok;
    double seconds;
    unsigned long long interpreted; // the interpreter's counter (QD_DEBUG)
    long fallback_addresses;        // lines of the fallback log
    std::string recompiled;         // the timing line
};

// Wraps a string as one shell word. Inside single quotes just the quote itself is special, so it
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A file that cannot be opened gives an empty string, so a run without a fallback log counts zero
// addresses instead of failing.
std::string read_all(const std::string &path)
{
    std::string text;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
            text.append(buf, n);
        fclose(f);
    }
    return text;
}

// The checksum as eight hex digits for the child's environment. An unreadable file leaves the
// zeros in place, and free accepts the null pointer.
std::string crc_of(const std::string &path)
{
    size_t size = 0;
    uint8_t *data = file_read(path.c_str(), &size, 64u << 20);
    char hex[16] = "00000000";
    if (data)
        snprintf(hex, sizeof hex, "%08X", crc32(data, size));
    free(data);
    return hex;
}

Run run(const std::string &binary, const std::string &rom, int frames, bool interp)
{
    const std::string tmp = "/tmp/recomp_bench_" + std::to_string((long)getpid());
    const std::string err = tmp + "_err.txt", log = tmp + "_fallback.txt";
    remove(log.c_str());
    // TinyCC's code only: the optimised code would only be built and killed
    std::string cmd = "QD_LEARN_EVERY=0 QD_DEBUG=1 QD_OPTIMISE=off QD_EXPECT_CRC32=" + crc_of(rom) + " " +
                      quote(binary) +
                      " --dmg --headless --unthrottled --no-save --input random:1 --frames " + std::to_string(frames) +
                      (interp ? " --interp" : " --log-fallback " + log) + " " + quote(rom) + " >/dev/null 2>" + err;
    auto t0 = std::chrono::steady_clock::now();
    int status = system(cmd.c_str());
    Run r{};
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::string text = read_all(err);
    remove(err.c_str());
    r.ok = status == 0;
    if (!r.ok)
        fprintf(stderr, "recomp_bench: %s ended with status %d\n%s", rom.c_str(), status, text.c_str());
    size_t at = text.find("interpreted instructions: ");
    if (at != std::string::npos)
        r.interpreted = strtoull(text.c_str() + at + 26, nullptr, 10);
    at = text.find("recompiled ");
    if (at != std::string::npos)
        r.recompiled = text.substr(at, text.find('\n', at) - at);
    std::string fb = read_all(log);
    remove(log.c_str());
    r.fallback_addresses = (long)std::count(fb.begin(), fb.end(), '\n');
    return r;
}

// Runs the ROM four times, long and short in each mode. The difference of the two times leaves out
// the start-up common to both: with 3000 and 600 frames taking 3.4 s and 1.0 s, the figure is 2400
// / 2.4 = 1000 fps. One failed run drops the whole ROM.
void measure_rom(const std::string &binary, const std::string &rom, int frames)
{
    // A count below 5 would divide to zero, so the short run has at least one frame.
    const int short_frames = std::max(1, frames / 5);
    Run n_long = run(binary, rom, frames, false), n_short = run(binary, rom, short_frames, false);
    Run i_long = run(binary, rom, frames, true), i_short = run(binary, rom, short_frames, true);
    if (!n_long.ok || !n_short.ok || !i_long.ok || !i_short.ok) {
        printf("%s: could not be run\n", rom.c_str());
        return;
    }
    // Timing noise can make the difference zero or negative on very short runs; the lower bound
    // keeps the divisor positive.
    const double native_fps = (frames - short_frames) / std::max(1e-9, n_long.seconds - n_short.seconds);
    const double interp_fps = (frames - short_frames) / std::max(1e-9, i_long.seconds - i_short.seconds);
    // The --interp run counts the instructions executed, the native run just those left to the
    // interpreter. With 50,000 against 1,000,000 the native share is 0.95. Without a count from
    // the --interp run the share is 0, not a division by zero.
    const double share = i_long.interpreted ? 1.0 - (double)n_long.interpreted / (double)i_long.interpreted : 0.0;
    printf("%s\n", fs::path(rom).filename().c_str());
    printf("  %s\n", n_long.recompiled.empty() ? "(not recompiled)" : n_long.recompiled.c_str());
    printf("  native %8.0f fps   interpreter %8.0f fps   ratio %.2f\n", native_fps, interp_fps,
           native_fps / interp_fps);
    printf("  executed %llu instructions in %d frames, %.1f %% native; %ld ROM addresses interpreted\n",
           i_long.interpreted, frames, 100.0 * share, n_long.fallback_addresses);
}

// Banks of straight-line code in small functions, each bank entered from bank
// 0 through a bank switch and a call, each function called from the bank's
// first routine: everything is reachable by the static walk.
std::vector<uint8_t> synthetic_rom(size_t banks)
{
    // A fixed seed, and a generator whose output the standard defines, give the same ROM on each
    // run, so timings can be compared.
    std::mt19937 rng(12345);
    // Filled with ret (0xC9), so that bytes not written below still decode as a return.
    std::vector<uint8_t> rom(banks * 0x4000, 0xC9);
    size_t at = 0x0150;
    auto put = [&](std::initializer_list<uint8_t> b) {
        for (uint8_t v : b)
            rom[at++] = v;
    };
    // The entry point at 0x0100: nop, then jp $0150 with the low byte first, past the cartridge
    // header to where put starts writing.
    rom[0x100] = 0x00;
    rom[0x101] = 0xC3;
    rom[0x102] = 0x50;
    rom[0x103] = 0x01;
    // Eight bytes for each switchable bank: with 64 banks the 63 calls take 504 bytes and end well
    // inside bank 0.
    for (size_t b = 1; b < banks; b++)
        put({0x3E, (uint8_t)b, 0xEA, 0x00, 0x20, 0xCD, 0x00, 0x40}); // ld a,b; ld ($2000),a; call $4000
    // jr -2 jumps to itself, so execution does not run on into the filler.
    put({0x18, 0xFE});
    for (size_t b = 1; b < banks; b++) {
        const size_t base = b * 0x4000;
        const size_t funcs = 200;
        // 200 calls of three bytes and a ret take 601 bytes, so the first function starts at
        // 0x4259 in the bank's address window.
        size_t f = base + 3 * funcs + 1; // after the calls and a ret
        for (size_t k = 0; k < funcs; k++) {
            size_t start = f;
            rom[base + 3 * k] = 0xCD;
            // The call target is the offset in the bank plus 0x4000, where a switched bank is
            // mapped, not the offset in the file.
            rom[base + 3 * k + 1] = (uint8_t)(0x4000 + (start - base));
            rom[base + 3 * k + 2] = (uint8_t)((0x4000 + (start - base)) >> 8);
            // The last instruction may pass end by up to two bytes and a ret follows. Stopping at
            // 0x3FF0 leaves room for that in the bank; a function starting at or beyond the limit
            // is just a ret.
            const size_t end = std::min(start + 76, base + 0x3FF0);
            while (f < end) {
                uint8_t op = (uint8_t)rng();
                if (rng() % 12 == 0) {
                    rom[f++] = 0x20; // jr nz, a short hop forward
                    rom[f++] = (uint8_t)(rng() % 4);
                    continue;
                }
                // Other kinds of opcode are drawn again without moving f, which leaves the short
                // hops above and the closing ret as the control flow of a function. 0xCB is let
                // through as a prefix.
                if (op_table[op].kind != OP_PLAIN && op != 0xCB)
                    continue;
                // A prefixed instruction is two bytes, and each value of the second byte is a
                // defined opcode, so it can be random like the operands.
                int len = op == 0xCB ? 2 : op_table[op].length;
                rom[f++] = op;
                for (int i = 1; i < len; i++)
                    rom[f++] = (uint8_t)rng();
            }
            rom[f++] = 0xC9;
        }
        rom[base + 3 * funcs] = 0xC9;
    }
    return rom;
}

double now_seconds()
{
    return (double)SDL_GetPerformanceCounter() / (double)SDL_GetPerformanceFrequency();
}

// Times the two stages in this process: t0 to t1 is the analysis and the writing of the C text, t1
// to t2 its compilation and installation. The ROM comes by value, so this call owns the bytes that
// gb.rom points to while both stages run.
void measure_startup(const char *what, std::vector<uint8_t> rom)
{
    gb.rom = rom.data();
    gb.rom_size = rom.size();
    // Banks are 16 KiB, so 1 MiB makes 64.
    gb.rom_banks = (unsigned)(rom.size() / 0x4000);
    const double t0 = now_seconds();
    GenOutput gen;
    if (!recomp_generate(rom.data(), rom.size(), &rom_profile, &gen)) {
        printf("%s: rejected\n", what);
        return;
    }
    const double t1 = now_seconds();
    // A failed compile is still reported, marked FAILED, with the time it took.
    const bool ok = native_install(native_prelude(), &gen);
    const double t2 = now_seconds();
    printf("%s (%zu KiB): %zu instructions, %u functions, %zu labels, %.1f MB of C\n", what, rom.size() / 1024,
           gen.insn_count, gen.function_count, gen.label_count, gen.text_len / 1e6);
    // The rate is over both stages together, but the percentage sets analysis against compile, not
    // against the total: 0.1 s and 2.0 s give 5 %.
    printf("  analysis and text %.3f s, compile %.3f s%s: %.0f instructions per second, analysis %.1f %% of compile\n",
           t1 - t0, t2 - t1, ok ? "" : " (FAILED)", gen.insn_count / (t2 - t0), 100.0 * (t1 - t0) / (t2 - t1));
    // Released after the printing above, which still reads its counts.
    gen_output_free(&gen);
    native_discard();
    gb.rom = nullptr;
}

// The test ROMs with the most code found by the walk and the most bytes.
void largest_test_roms(std::string *most_code, std::string *most_bytes)
{
    size_t best_count = 0, best_size = 0;
    // With an error code the iterator's constructor does not throw: a missing folder gives an
    // empty walk and both names stay as the caller passed them.
    std::error_code ec;
    for (const auto &e : fs::recursive_directory_iterator(QD_TESTDATA, ec)) {
        if (e.path().extension() != ".gb")
            continue;
        size_t size = 0;
        uint8_t *data = file_read(e.path().c_str(), &size, 8u << 20);
        GenOutput gen;
        // Just ROMs that the generator accepts compete, for either title. Its output is released
        // inside this branch, the file's bytes after it in each case.
        if (data && recomp_generate(data, size, &rom_profile, &gen)) {
            // Strictly greater, so among equals the first one met stays; the order of a directory
            // walk is not specified.
            if (gen.insn_count > best_count) {
                best_count = gen.insn_count;
                *most_code = e.path().string();
            }
            if (size > best_size) {
                best_size = size;
                *most_bytes = e.path().string();
            }
            gen_output_free(&gen);
        }
        free(data);
    }
}

// Finds the emulator from the location of the running benchmark, so the current directory does not
// matter.
std::string default_binary(void)
{
    char self[4096];
    // readlink adds no terminator, so one byte is held back for it.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    // A bare name leaves the search to the shell, through PATH.
    if (n <= 0)
        return "quendrill-recomp";
    self[n] = '\0';
    // Two levels up from the program: /b/bench/recomp_bench gives /b/quendrill-recomp.
    return (fs::path(self).parent_path().parent_path() / "quendrill-recomp").string();
}

} // namespace

int main(int argc, char **argv)
{
    std::string binary = default_binary();
    int frames = 3000;
    bool runs_only = false;
    std::vector<std::string> roms;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--binary") && i + 1 < argc)
            binary = argv[++i];
        else if (!strcmp(argv[i], "--frames") && i + 1 < argc)
            frames = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--runs-only"))
            runs_only = true;
        else
            roms.push_back(argv[i]);
    }
    if (roms.empty()) {
        roms.push_back(std::string(QD_TESTDATA) + "/blargg/cpu_instrs/cpu_instrs.gb");
        roms.push_back(std::string(QD_TESTDATA) + "/homebrew/corrib75/corrib75.gb");
        roms.push_back(std::string(QD_TESTDATA) + "/homebrew/tobutobugirl/tobutobugirl.gb");
    }
    for (const std::string &rom : roms)
        measure_rom(binary, rom, frames);
    // The start-up part generates and compiles in this process, while the runs above used the
    // separate binary.
    if (runs_only)
        return 0;
    printf("\nstart-up in process (known entries built in: %zu)\n", rom_profile.known_entry_count);

    std::string most_code, most_bytes;
    largest_test_roms(&most_code, &most_bytes);
    // One ROM can win both titles and is then measured twice. An empty name, when no ROM was
    // found, gives null data and is passed over.
    for (const std::string &rom : {most_code, most_bytes}) {
        size_t size = 0;
        uint8_t *data = rom.empty() ? nullptr : file_read(rom.c_str(), &size, 8u << 20);
        // The vector is a copy, so the buffer from file_read can be freed right after.
        if (data)
            measure_startup(fs::path(rom).filename().c_str(), std::vector<uint8_t>(data, data + size));
        free(data);
    }
    // 64 banks of 16 KiB make the 1 MiB ROM.
    measure_startup("synthetic", synthetic_rom(64));
    return 0;
}
