#!/usr/bin/env bash
# Native code against the interpreter on every test ROM, in instructions
# (callgrind), which the machine's load does not move: each path runs FRAMES
# frames and then 1 frame, and the second is taken off the first, so the
# figure is the steady state without start-up. Native code is there from the
# first instruction: TinyCC's (QD_NATIVE_FRAME=0, QD_OPTIMISE=off) and the
# optimised code (QD_OPTIMISE=wait, built beforehand into the ROM's cache
# folder), with what a first run of FRAMES frames learned (each measured run
# starts from a copy of that run's cache folder, so all compile the same
# code). Needs valgrind.
# Usage: bench/paths.sh [FRAMES]   (QD_JOBS ROMs at a time; prints "tinycc/interp optimised/interp
# tinycc optimised interp rom" per ROM, TinyCC's highest ratio first, then the
# medians and the ROMs where TinyCC's code takes more than 5 % more)
set -euo pipefail
cd "$(dirname "$0")/.."
frames=${1:-600}
testdata=${QD_TESTDATA:-../shared/testdata}
command -v valgrind >/dev/null || { echo "bench/paths.sh needs valgrind" >&2; exit 1; }
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target quendrill-recomp test_roms >/dev/null
bin=$PWD/build/quendrill-recomp
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

one() {
    local rom=$1 crc
    crc=$(python3 -c 'import sys,zlib; print("%08X" % (zlib.crc32(open(sys.argv[1],"rb").read()) & 0xFFFFFFFF))' "$rom")
    local cache
    cache=$(mktemp -d)
    XDG_CACHE_HOME=$cache/learned QD_OPTIMISE=off QD_NATIVE_FRAME=0 QD_EXPECT_CRC32=$crc "$bin" --dmg --headless --unthrottled \
        --no-save --frames "$frames" "$rom" >/dev/null 2>&1 || true
    ir() {
        rm -rf "$cache/run"
        cp -r "$cache/learned" "$cache/run" 2>/dev/null || mkdir -p "$cache/run"
        XDG_CACHE_HOME=$cache/run QD_EXPECT_CRC32=$crc timeout 600 valgrind --tool=callgrind --callgrind-out-file=/dev/null "$bin" --dmg \
            --headless --unthrottled --no-save "$@" "$rom" 2>&1 | sed -n 's/.*Collected : //p'
    }
    local n o i
    XDG_CACHE_HOME=$cache/learned QD_OPTIMISE=wait QD_EXPECT_CRC32=$crc "$bin" --dmg --headless --unthrottled --no-save --frames 1 "$rom" \
        >/dev/null 2>&1 || true
    export QD_NATIVE_FRAME=0 QD_OPTIMISE=off
    n=$(($(ir --frames "$frames") - $(ir --frames 1)))
    QD_OPTIMISE=wait
    o=$(($(ir --frames "$frames") - $(ir --frames 1)))
    i=$(($(ir --interp --frames "$frames") - $(ir --interp --frames 1)))
    rm -rf "$cache"
    [ "$i" -gt 0 ] && printf '%.3f %.3f %d %d %d %s\n' "$(echo "$n / $i" | bc -l)" "$(echo "$o / $i" | bc -l)" \
        "$n" "$o" "$i" "$rom"
}
export -f one
export bin frames
find "$testdata" build/tests/roms -name '*.gb' | sort | xargs -P "${QD_JOBS:-$(nproc)}" -I{} bash -c 'one "$1"' _ {} \
    | sort -rn >"$out/all"
cat "$out/all"
sort -n -k2 "$out/all" | awk '{ o[NR] = $2 } END { print o[int((NR + 1) / 2)] }' >"$out/median_o"
awk -v mo="$(cat "$out/median_o")" '{ r[NR] = $1; if ($1 > 1.05) above++ } END {
    printf "median tinycc %s, optimised %s; TinyCC above 1.05 on %d of %d ROMs\n", r[int((NR + 1) / 2)], mo, above, NR
}' "$out/all"
