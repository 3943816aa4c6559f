#!/usr/bin/env bash
# Headless, unthrottled frames per second of the program on fixed ROMs.
# Usage: bench/run.sh [FRAMES]   (builds first; prints one line per figure)
# The figures are the steady state: each run of FRAMES frames less the best
# run of 1 frame with the same settings, which takes start-up off (the ROM
# check, and the native code's compilation or loading, which here waits
# before the first frame: QD_NATIVE_FRAME=0). The native figures are those
# of a second start: a first run (code from the first frame, with the
# fallback log) has learned the code behind computed jumps, in a cache
# folder of the benchmark's own. Per ROM also: the ROM
# addresses interpreted on the first and the second start, and the share of
# instructions that ran natively on the second (QD_COUNT_NATIVE, TinyCC's
# code). Native code comes in two tiers: TinyCC's (QD_OPTIMISE=off) and the
# optimised code, built once into the same cache folder and loaded before
# the first frame (QD_OPTIMISE=wait); each is also shown against the
# interpreter.
set -euo pipefail
cd "$(dirname "$0")/.."
frames=${1:-20000}
testdata=${QD_TESTDATA:-../shared/testdata}
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target quendrill-recomp compose_bench >/dev/null
cmake --build build -j"$(nproc)" --target test_roms >/dev/null
bin=./build/quendrill-recomp
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME=$work/cache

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

# report LABEL TIER ROM [ARGS]: a plain handheld unless ARGS has --sgb
# (dropped). TIER: interp, tinycc or optimised. The seconds go to `last`;
# with `against` set, the figure is also shown as a multiple of that time.
last=""
against=""
report() {
    local label=$1 tier=$2 rom=$3
    shift 3
    local model=--dmg args=() a t mode=off extra=""
    for a in "$@"; do
        if [ "$a" = --sgb ]; then model=; else args+=("$a"); fi
    done
    case $tier in
        interp) args+=(--interp) ;;
        optimised) mode=wait ;;
    esac
    # the optimised code is built (or found) before it is timed
    if [ "$mode" = wait ]; then
        QD_OPTIMISE=wait QD_EXPECT_CRC32="$(crc "$rom")" "$bin" $model --headless --unthrottled --no-save \
            --frames 1 "$rom" >/dev/null 2>&1 || true
    fi
    local run=(env QD_NATIVE_FRAME=0 QD_OPTIMISE=$mode QD_EXPECT_CRC32="$(crc "$rom")" "$bin" $model --headless
        --unthrottled --no-save "${args[@]}")
    local start
    start=$(measure "${run[@]}" --frames 1 "$rom")
    t=$(measure "${run[@]}" --frames "$frames" "$rom")
    t=$(echo "$t - $start" | bc -l)
    last=$t
    [ -n "$against" ] && extra=$(printf '  %.2fx the interpreter' "$(echo "$against / $t" | bc -l)")
    printf '%-44s %8.0f fps  (%d frames in %.2f s)%s\n' "$label" "$(echo "$frames / $t" | bc -l)" "$frames" "$t" \
        "$extra"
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

# learn NAME ROM: the first start learns; the second, counting, reads what
# was learned. Both with code from the first frame and the fallback log.
learn() {
    local name=$1 rom=$2 first all own
    rm -rf "$XDG_CACHE_HOME"
    start_log "$rom"
    first=$(wc -l <"$work/fallback")
    start_log "$rom"
    all=$(sed -n 's/^native instructions: .*(\(.*\))$/\1/p' "$work/err")
    own=$(sed -n 's/^native instructions (ROM code): .*(\(.*\))$/\1/p' "$work/err")
    printf '%-44s %d on the first start, %d on the second\n' "$name interpreted ROM addresses" "$first" \
        "$(wc -l <"$work/fallback")"
    printf '%-44s %s of all instructions, %s of those in ROM\n' "$name native on the second start" "$all" "$own"
}
start_log() {
    QD_OPTIMISE=off QD_COUNT_NATIVE=1 QD_EXPECT_CRC32="$(crc "$1")" "$bin" --dmg --headless --unthrottled --no-save \
        --frames "$frames" --input random:1 --log-fallback "$work/fallback" "$1" >/dev/null 2>"$work/err"
}

# The games and cpu_instrs, then the project's CPU-bound ROM (code from ROM,
# LCD off): with and without the sound unit producing samples.
for rom in "$testdata/homebrew/corrib75/corrib75.gb" "$testdata/homebrew/tobutobugirl/tobutobugirl.gb" \
    "$testdata/blargg/cpu_instrs/cpu_instrs.gb" build/tests/roms/cpu_bound.gb; do
    [ -f "$rom" ] || continue
    name=$(basename "$rom" .gb)
    learn "$name" "$rom"
    against=""
    report "$name interpreter" interp "$rom"
    quiet=$last
    report "$name interpreter + sound (48 kHz)" interp "$rom" --wav /dev/null
    sound=$last
    for tier in tinycc optimised; do
        against=$quiet
        report "$name $tier" $tier "$rom"
        against=$sound
        report "$name $tier + sound (48 kHz)" $tier "$rom" --wav /dev/null
    done
    against=""
    if [ -n "$ref" ] && [ "$name" != cpu_bound ]; then
        reference "$name gambatte (libretro, with sound)" "$rom"
    fi
done

# The Super Game Boy's per-frame work (packets, transfers, freeze copies) in
# a game that sends its own border; composition itself is bench/compose_bench.
corrib=$testdata/homebrew/corrib75/corrib75.gb
report "corrib75 optimised, plain handheld" optimised "$corrib"
report "corrib75 optimised, Super Game Boy" optimised "$corrib" --sgb
report "corrib75 optimised, Super Game Boy, wide view" optimised "$corrib" --sgb --view wide
./build/bench/compose_bench
