#!/usr/bin/env bash
# Byte comparison of two builds' output over every test ROM: per-frame hash
# logs and WAV files, on TinyCC's code, on the optimised code (the old build
# runs its native code there) and on the interpreter, and the new build once
# more with QD_PLAIN_TICKS (every unit stepped at every tick).
# Usage: bench/compare.sh OLD_BINARY NEW_BINARY [FRAMES]
# Prints one line per difference and a closing "N same, N differ" count.
set -euo pipefail
cd "$(dirname "$0")/.."
old=$(realpath "$1")
new=$(realpath "$2")
frames=${3:-600}
testdata=${QD_TESTDATA:-../shared/testdata}
jobs=${QD_JOBS:-4}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

crc() { python3 -c 'import sys,zlib; print("%08X" % (zlib.crc32(open(sys.argv[1],"rb").read()) & 0xFFFFFFFF))' "$1"; }

# one ROM: writes OUT/ID.{old,new,plain}.{native,optimised,interp}.{hash,wav};
# every run has a cache folder of its own (learned code entries, optimised
# code)
one() {
    local rom=$1 id=$2 crc32
    crc32=$(crc "$rom")
    for mode in native optimised interp; do
        local flag="" tier=off
        [ "$mode" = interp ] && flag=--interp
        [ "$mode" = optimised ] && tier=wait
        for build in old new plain; do
            local bin=$new env=""
            [ "$build" = old ] && bin=$old
            [ "$build" = plain ] && env="QD_PLAIN_TICKS=1"
            env $env QD_OPTIMISE=$tier XDG_CACHE_HOME="$out/cache.$id.$build.$mode" QD_EXPECT_CRC32="$crc32" "$bin" \
                --dmg --headless --unthrottled --no-save $flag \
                --frames "$frames" --input random:5 --hash-log "$out/$id.$build.$mode.hash" \
                --wav "$out/$id.$build.$mode.wav" "$rom" >/dev/null 2>&1 || true
        done
    done
}
export -f one crc
export old new frames out

find "$testdata" build/tests/roms -name '*.gb' | sort | awk '{ printf "%s\t%d\n", $0, NR }' >"$out/list"
cut -f1,2 "$out/list" | tr '\t' '\n' | xargs -d '\n' -n2 -P"$jobs" bash -c 'one "$0" "$1"'

same=0 differ=0
while IFS=$'\t' read -r rom id; do
    for mode in native optimised interp; do
        for kind in hash wav; do
            for build in new plain; do
                a=$out/$id.old.$mode.$kind b=$out/$id.$build.$mode.$kind
                if [ -s "$a" ] && cmp -s "$a" "$b"; then
                    same=$((same + 1))
                else
                    differ=$((differ + 1))
                    echo "differs: $rom $mode $kind ($build)"
                fi
            done
        done
    done
done <"$out/list"
echo "$same same, $differ differ"
