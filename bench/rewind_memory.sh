#!/usr/bin/env bash
# Rewind's memory over ten minutes of play (36000 frames, headless,
# unthrottled, random input): the figures rewind prints at exit (snapshots
# kept, their differences, everything it holds and the most it ever held)
# and the process's peak resident size, with and without rewind.
# Usage: bench/rewind_memory.sh [FRAMES]
set -euo pipefail
cd "$(dirname "$0")/.."
frames=${1:-36000}
testdata=${QD_TESTDATA:-../shared/testdata}
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target quendrill-recomp >/dev/null
bin=$PWD/build/quendrill-recomp
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME=$work/cache

crc() { python3 -c 'import sys,zlib; print("%08X" % (zlib.crc32(open(sys.argv[1],"rb").read()) & 0xFFFFFFFF))' "$1"; }

# peak resident KiB of one run; rewind's own line goes to $work/err
peak_kib() {
    local rom=$1 mode=$2 rewind=$3
    /usr/bin/time -f "%M" -o "$work/rss" env QD_REWIND="$rewind" QD_EXPECT_CRC32="$(crc "$rom")" \
        "$bin" $mode --headless --unthrottled --no-save --frames "$frames" --input random:1 "$rom" 2>"$work/err"
    cat "$work/rss"
}

for entry in "homebrew/corrib75/corrib75.gb:" "homebrew/tobutobugirl/tobutobugirl.gb:--dmg"; do
    rom=$testdata/${entry%%:*}
    mode=${entry#*:}
    [ -f "$rom" ] || continue
    name=$(basename "$rom" .gb)
    off=$(peak_kib "$rom" "$mode" off)
    on=$(peak_kib "$rom" "$mode" on)
    echo "$name ($frames frames${mode:+, $mode}): $(grep '^rewind:' "$work/err")"
    echo "$name: peak resident $on KiB with rewind, $off KiB without"
done
