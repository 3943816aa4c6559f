#!/usr/bin/env bash
# Headless, unthrottled frames per second of the program on fixed ROMs.
# Usage: bench/run.sh [FRAMES]   (builds first; prints one line per figure)
# The figures include start-up (ROM check; the recompilation runs beside
# the first frames on a worker thread, so only its overlap counts).
set -euo pipefail
cd "$(dirname "$0")/.."
frames=${1:-6000}
testdata=${QD_TESTDATA:-../shared/testdata}
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target quendrill-recomp compose_bench >/dev/null
cmake --build build -j"$(nproc)" --target test_roms >/dev/null
bin=./build/quendrill-recomp

crc() { python3 -c 'import sys,zlib; print("%08X" % (zlib.crc32(open(sys.argv[1],"rb").read()) & 0xFFFFFFFF))' "$1"; }

# seconds for one run of FRAMES frames: best of three
measure() {
    local best="" t
    for _ in 1 2 3; do
        local start end
        start=$(date +%s.%N)
        "$@" >/dev/null 2>&1
        end=$(date +%s.%N)
        t=$(echo "$end - $start" | bc -l)
        if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
    done
    echo "$best"
}

# report LABEL ROM [ARGS]: a plain handheld unless ARGS has --sgb (dropped).
report() {
    local label=$1 rom=$2
    shift 2
    local model=--dmg args=() a t
    for a in "$@"; do
        if [ "$a" = --sgb ]; then model=; else args+=("$a"); fi
    done
    t=$(measure env QD_EXPECT_CRC32="$(crc "$rom")" "$bin" $model --headless --unthrottled --no-save \
        --frames "$frames" "${args[@]}" "$rom")
    printf '%-44s %8.0f fps  (%d frames in %.2f s)\n' "$label" "$(echo "$frames / $t" | bc -l)" "$frames" "$t"
}

# Debian's libretro-gambatte core as a black-box yardstick, when installed:
# the same frames with video, audio and input callbacks that do nothing.
core=/usr/lib/x86_64-linux-gnu/libretro/gambatte_libretro.so
ref=""
if [ -f "$core" ] && cc -O2 -o build/gambatte_ref bench/gambatte_ref.c -ldl 2>/dev/null; then
    ref=./build/gambatte_ref
fi
reference() {
    local label=$1 rom=$2 best="" t
    for _ in 1 2 3; do
        t=$("$ref" "$core" "$rom" "$frames" 2>/dev/null | sed -n 's/.*seconds=//p')
        [ -n "$t" ] || return 0
        if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
    done
    printf '%-44s %8.0f fps  (%d frames in %.2f s)\n' "$label" "$(echo "$frames / $best" | bc -l)" "$frames" "$best"
}

# The games and cpu_instrs, then the project's CPU-bound ROM (code from ROM,
# LCD off): with and without the sound unit producing samples.
for rom in "$testdata/homebrew/corrib75/corrib75.gb" "$testdata/homebrew/tobutobugirl/tobutobugirl.gb" \
    "$testdata/blargg/cpu_instrs/cpu_instrs.gb" build/tests/roms/cpu_bound.gb; do
    [ -f "$rom" ] || continue
    name=$(basename "$rom" .gb)
    report "$name interpreter" "$rom" --interp
    report "$name interpreter + sound (48 kHz)" "$rom" --interp --wav /dev/null
    report "$name native" "$rom"
    report "$name native + sound (48 kHz)" "$rom" --wav /dev/null
    if [ -n "$ref" ] && [ "$name" != cpu_bound ]; then
        reference "$name gambatte (libretro, with sound)" "$rom"
    fi
done

# The Super Game Boy's per-frame work (packets, transfers, freeze copies) in
# a game that sends its own border; composition itself is bench/compose_bench.
corrib=$testdata/homebrew/corrib75/corrib75.gb
report "corrib75 native, plain handheld" "$corrib"
report "corrib75 native, Super Game Boy" "$corrib" --sgb
report "corrib75 native, Super Game Boy, wide view" "$corrib" --sgb --view wide
./build/bench/compose_bench
