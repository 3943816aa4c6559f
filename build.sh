#!/usr/bin/env bash
# Builds Quendrill Recomp, installing missing Debian packages first.
#   ./build.sh [--rom FILE] [--known-entries FILE]   build build/quendrill-recomp
#   ./build.sh run [ARGS]                           build, then run with ARGS
#   ./build.sh test                                 build, then run every test
#   ./build.sh install [PREFIX]                     build, then install (default ~/.local)
#   ./build.sh uninstall [PREFIX]                   remove what install wrote
#   ./build.sh windows [--rom FILE] [--known-entries FILE]
#                                   cross-build build-windows/quendrill-recomp.exe
#                                   and a zip to unpack and run on Windows
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")"

PACKAGES=(cmake g++ make pkg-config python3 libsdl2-dev libtcc-dev libstb-dev libzstd-dev sdcc googletest libgtest-dev
          nlohmann-json3-dev xvfb xauth xdotool sox bc desktop-file-utils)

# The Windows build's tools: the -posix mingw-w64 compilers (only their thread
# model has std::thread), wine to run what they build, dpkg-dev for apt-get
# source, zip for the package.
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64 dpkg-dev zip)

install_missing() {
    local missing=()
    for p in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}

# The supported image's CRC-32 is fixed at configure time, from --rom or from
# a ROM found under its usual names in the project folder.
rom_crc() {
    python3 -c 'import sys, zlib
try:
    data = open(sys.argv[1], "rb").read()
except OSError as e:
    sys.exit("build.sh: %s: %s" % (sys.argv[1], e.strerror))
print("%08X" % (zlib.crc32(data) & 0xFFFFFFFF))' "$1"
}

usage() {
    echo "usage: ./build.sh [--rom FILE] [--known-entries FILE] | run [ARGS] | test [CTEST ARGS] | install|uninstall [PREFIX] | windows [--rom FILE] [--known-entries FILE]" >&2
    exit 2
}

# The file an option names, relative to the folder the script was started
# from, checked before anything is installed or configured (a bad path would
# otherwise stay in CMake's cache).
input_file() {
    local option=$1 given=$2 path=$2
    case "$path" in /*) ;; *) path=$caller/$path ;; esac
    local why=""
    if [ ! -e "$path" ]; then why="no such file"
    elif [ ! -f "$path" ]; then why="not a regular file"
    elif [ ! -r "$path" ]; then why="cannot be read"
    fi
    if [ -n "$why" ]; then
        echo "build.sh: $option $given: $why" >&2
        return 1
    fi
    realpath "$path"
}

find_rom() {
    local n
    for n in "Quendrill Tindermark! (USA, Europe) (SGB Enhanced).gb" \
             "Quendrill - Tindermark! (USA, Europe) (SGB Enhanced).gb" "quendrill.gb" "QUENDRILL.gb"; do
        [ -f "$n" ] && { echo "$n"; return 0; }
    done
    return 1
}

mode=build
rom=""
known=""
args=()
while [ $# -gt 0 ]; do
    case "$1" in
        run|test|install|uninstall|windows) [ "$mode" = build ] && [ ${#args[@]} -eq 0 ] && { mode=$1; shift; continue; } ;;
    esac
    if [ "$mode" = build ] || [ "$mode" = windows ]; then
        case "$1" in
            --rom|--known-entries)
                if [ $# -lt 2 ] || [ -z "$2" ]; then
                    echo "build.sh: $1 needs a file" >&2
                    usage
                fi
                file=$(input_file "$1" "$2") || exit 1
                if [ "$1" = --rom ]; then rom=$file; else known=$file; fi
                shift 2
                continue ;;
        esac
        echo "build.sh: unknown argument '$1'" >&2
        usage
    fi
    args+=("$1")
    shift
done

# The install prefix, relative to the caller's folder like the other paths.
prefix=${args[0]:-$HOME/.local}
case "$prefix" in /*) ;; *) prefix=$caller/$prefix ;; esac
if [ "$mode" = uninstall ]; then
    exec tools/install.sh uninstall "$prefix"
fi

[ "$mode" = windows ] && PACKAGES+=("${WINDOWS_PACKAGES[@]}")
install_missing

cmake_args=(-DCMAKE_BUILD_TYPE=Release)
[ -z "$rom" ] && rom=$(find_rom || true)
if [ -n "$rom" ]; then
    crc=$(rom_crc "$rom") || exit 1
    cmake_args+=(-DQD_ROM_CRC32="$crc")
fi
[ -n "$known" ] && cmake_args+=(-DQD_KNOWN_ENTRIES="$known")

jobs=${QD_JOBS:-$(nproc)}
if [ "$mode" = windows ]; then
    exec tools/windows_build.sh "${cmake_args[@]}"
fi
cmake -S . -B build "${cmake_args[@]}" >/dev/null
if [ "$mode" = test ]; then
    cmake --build build -j"$jobs"
    cd build
    exec ctest --output-on-failure -j"$jobs" "${args[@]}"
fi
if [ "$mode" = install ]; then
    cmake --build build -j"$jobs" --target quendrill-recomp qd_write_icons
    exec tools/install.sh install build "$prefix"
fi
cmake --build build -j"$jobs" --target quendrill-recomp
if [ "$mode" = run ]; then
    exec ./build/quendrill-recomp "${args[@]}"
fi
