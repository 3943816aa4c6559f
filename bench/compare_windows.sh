#!/usr/bin/env bash
# The Windows build under wine against the Linux build, byte for byte, on
# every ROM of the equivalence suite (the external test ROMs and the
# project's own) with the suite's frame counts and input: per-frame hash log,
# WAV capture and final screenshot, natively and on the interpreter, and
# once more as a Super Game Boy for the ROMs that ask for one.
# Usage: bench/compare_windows.sh [LINUX_BINARY [EXE]]
# (default build/quendrill-recomp and build-windows/quendrill-recomp.exe)
# Prints one line per difference and a closing "N same, N differ" count.
set -euo pipefail
cd "$(dirname "$0")/.."
linux=$(realpath "${1:-build/quendrill-recomp}")
exe=$(realpath "${2:-build-windows/quendrill-recomp.exe}")
testdata=${QD_TESTDATA:-../shared/testdata}
jobs=${QD_JOBS:-6}
export WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/quendrill-recomp/wine}
# TinyCC's code on both sides (the optimising tier is Linux's)
export QD_OPTIMISE=off
[ -d "$WINEPREFIX" ] || wine wineboot -i >/dev/null 2>&1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

crc() { python3 -c 'import sys,zlib; print("%08X" % (zlib.crc32(open(sys.argv[1],"rb").read()) & 0xFFFFFFFF))' "$1"; }

frames_for() {
    case "$1" in
        */homebrew/*) echo 3000 ;;
        */cpu_instrs/cpu_instrs.gb) echo 3600 ;;
        *) echo 900 ;;
    esac
}

# one ROM in one hardware mode: OUT/ID.{linux,windows}.{native,interp}.{hash,wav,ppm}
one() {
    local rom=$1 id=$2 hw=$3 crc32 frames
    crc32=$(crc "$rom")
    frames=$(frames_for "$rom")
    for mode in native interp; do
        local flag="" env="QD_NATIVE_FRAME=0"
        [ "$mode" = interp ] && { flag=--interp; env=""; }
        for build in linux windows; do
            local run=("$linux")
            [ "$build" = windows ] && run=(wine "$exe")
            local o=$out/$id.$build.$mode
            env $env QD_EXPECT_CRC32="$crc32" timeout 900 "${run[@]}" $hw --headless --unthrottled --no-save $flag \
                --frames "$frames" --input random:1 --hash-log "$o.hash" --wav "$o.wav" --screenshot "$o.ppm" \
                "$rom" >/dev/null 2>&1 || true
        done
    done
}
export -f one crc frames_for
export linux exe out

{
    find "$testdata" -name '*.gb' | sort
    find build/tests/roms -maxdepth 1 -name '*.gb' | sort
} | awk '{ printf "%s\t%d\t--dmg\n", $0, NR }' >"$out/list"
# the Super Game Boy runs, for headers that ask for it (0x146 = 0x03)
while IFS=$'\t' read -r rom id _; do
    if [ "$(od -An -tx1 -j 326 -N1 "$rom" | tr -d ' ')" = 03 ]; then
        printf '%s\t%s\t\n' "$rom" "sgb$id" >>"$out/list"
    fi
done < <(cat "$out/list")
tr '\t' '\n' <"$out/list" | xargs -d '\n' -n3 -P"$jobs" bash -c 'one "$0" "$1" "$2"'

same=0 differ=0
while IFS=$'\t' read -r rom id _; do
    for mode in native interp; do
        for kind in hash wav ppm; do
            a=$out/$id.linux.$mode.$kind b=$out/$id.windows.$mode.$kind
            if [ -s "$a" ] && cmp -s "$a" "$b"; then
                same=$((same + 1))
            else
                differ=$((differ + 1))
                echo "differs: $rom ${id%%[0-9]*} $mode $kind"
            fi
        done
    done
done <"$out/list"
echo "$same same, $differ differ"
