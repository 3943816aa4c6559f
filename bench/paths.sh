#!/usr/bin/env bash
# Native code against the interpreter on every test ROM, in instructions
# (callgrind), which the machine's load does not move: each path runs FRAMES
# frames and then 1 frame, and the second is taken off the first, so the
# figure is the steady state without start-up. Native code is there from the
# first instruction (QD_NATIVE_FRAME=0), with what a first run of FRAMES
# frames learned (each measured run starts from a copy of that run's cache
# folder, so both compile the same code). Needs valgrind.
# Usage: bench/paths.sh [FRAMES]   (prints "ratio native interp rom" per ROM,
# highest ratio first, then the median and the count above 1)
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
    XDG_CACHE_HOME=$cache/learned QD_NATIVE_FRAME=0 QD_EXPECT_CRC32=$crc "$bin" --dmg --headless --unthrottled \
        --no-save --frames "$frames" "$rom" >/dev/null 2>&1 || true
    ir() {
        rm -rf "$cache/run"
        cp -r "$cache/learned" "$cache/run" 2>/dev/null || mkdir -p "$cache/run"
        XDG_CACHE_HOME=$cache/run QD_EXPECT_CRC32=$crc timeout 600 valgrind --tool=callgrind --callgrind-out-file=/dev/null "$bin" --dmg \
            --headless --unthrottled --no-save "$@" "$rom" 2>&1 | sed -n 's/.*Collected : //p'
    }
    local n i
    n=$(($(QD_NATIVE_FRAME=0 ir --frames "$frames") - $(QD_NATIVE_FRAME=0 ir --frames 1)))
    i=$(($(ir --interp --frames "$frames") - $(ir --interp --frames 1)))
    rm -rf "$cache"
    [ "$i" -gt 0 ] && printf '%.3f %d %d %s\n' "$(echo "$n / $i" | bc -l)" "$n" "$i" "$rom"
}
export -f one
export bin frames
find "$testdata" build/tests/roms -name '*.gb' | sort | xargs -P "$(nproc)" -I{} bash -c 'one "$1"' _ {} \
    | sort -rn >"$out/all"
cat "$out/all"
awk '{ r[NR] = $1; if ($1 > 1) above++ } END {
    printf "median %s; %d of %d ROMs above 1\n", r[int((NR + 1) / 2)], above, NR }' "$out/all"
