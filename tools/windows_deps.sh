#!/usr/bin/env bash
# Cross-builds the libraries of the Windows build from Debian's source
# packages, once, into a cache folder that later builds reuse:
#   tools/windows_deps.sh CACHE_DIR        libraries under CACHE_DIR/prefix
# SDL2 (static), libtcc (static, Win64 target), stb (the three parts the
# program uses, built as Debian builds them), zstd (static) and googletest. Each one is
# rebuilt only when its recipe below changes. The source packages come
# through a private apt configuration inside the cache (a deb-src entry for
# the same archive as the system's), so nothing outside it is changed.
set -euo pipefail
cache=$1
root=$(cd "$(dirname "$0")/.." && pwd)
toolchain=$root/cmake/mingw-w64-x86_64.cmake
prefix=$cache/prefix
jobs=${QD_JOBS:-$(nproc)}
mkdir -p "$cache/src" "$prefix"

# A package is up to date when its stamp holds the recipe it was built with.
RECIPE_SDL2="sdl2 static -DSDL_TEST=OFF v1"
RECIPE_TCC="tcc --config-mingw32 --enable-static --cpu=x86_64 v1"
RECIPE_STB="stb image image_write vorbis -O2 -fwrapv v1"
RECIPE_ZSTD="zstd static, no programs v1"
RECIPE_GTEST="googletest -DBUILD_GMOCK=OFF v1"

fresh() {
    [ -f "$prefix/.stamp-$1" ] && [ "$(cat "$prefix/.stamp-$1")" = "$2" ]
}

stamp() {
    printf '%s' "$2" >"$prefix/.stamp-$1"
}

# apt-get source through the cache's own lists: the system's archives with
# Types: deb-src.
apt_source() {
    local apt=$cache/apt
    if [ ! -f "$apt/apt.conf" ]; then
        mkdir -p "$apt/parts" "$apt/lists/partial" "$apt/cache/archives/partial"
        local found=""
        for f in /etc/apt/sources.list.d/*.sources; do
            [ -f "$f" ] || continue
            sed 's/^Types:.*/Types: deb-src/' "$f" >"$apt/parts/$(basename "$f")"
            found=1
        done
        if [ -z "$found" ] && [ -f /etc/apt/sources.list ]; then
            sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list >"$apt/parts/system.list"
        fi
        cat >"$apt/apt.conf.new" <<EOF
Dir::Etc::SourceList "/dev/null";
Dir::Etc::SourceParts "$apt/parts";
Dir::State::Lists "$apt/lists";
Dir::Cache "$apt/cache";
APT::Sandbox::User "root";
EOF
        APT_CONFIG=$apt/apt.conf.new apt-get update -qq
        mv "$apt/apt.conf.new" "$apt/apt.conf"
    fi
    (cd "$cache/src" && APT_CONFIG=$apt/apt.conf apt-get source -qq "$1" >/dev/null)
}

# The unpacked folder of a source package, fetched when missing.
source_dir() {
    local dir
    dir=$(find "$cache/src" -maxdepth 1 -type d -name "$2-*" | sort | tail -n 1)
    if [ -z "$dir" ]; then
        apt_source "$1"
        dir=$(find "$cache/src" -maxdepth 1 -type d -name "$2-*" | sort | tail -n 1)
    fi
    [ -n "$dir" ] || { echo "windows_deps.sh: no source for $1" >&2; exit 1; }
    echo "$dir"
}

cmake_package() {
    local src=$1 build=$2
    shift 2
    rm -rf "$build"
    cmake -S "$src" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >"$build.log" 2>&1 &&
        cmake --build "$build" -j"$jobs" >>"$build.log" 2>&1 &&
        cmake --install "$build" >>"$build.log" 2>&1 ||
        { echo "windows_deps.sh: building $(basename "$src") failed, see $build.log" >&2; exit 1; }
}

if ! fresh sdl2 "$RECIPE_SDL2"; then
    echo "windows: cross-building SDL2"
    src=$(source_dir libsdl2 libsdl2)
    cmake_package "$src" "$cache/build-sdl2" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF
    stamp sdl2 "$RECIPE_SDL2"
fi

if ! fresh tcc "$RECIPE_TCC"; then
    echo "windows: cross-building libtcc"
    src=$(source_dir tcc tcc)
    rm -rf "$cache/build-tcc"
    cp -a "$src" "$cache/build-tcc"
    (cd "$cache/build-tcc" &&
        ./configure --cross-prefix=x86_64-w64-mingw32- --cc=gcc-posix --config-mingw32 \
            --enable-static --cpu=x86_64 >../build-tcc.log 2>&1 &&
        make -j"$jobs" libtcc.a >>../build-tcc.log 2>&1) ||
        { echo "windows_deps.sh: building libtcc failed, see $cache/build-tcc.log" >&2; exit 1; }
    mkdir -p "$prefix/lib" "$prefix/include"
    cp "$cache/build-tcc/libtcc.a" "$prefix/lib/"
    cp "$cache/build-tcc/libtcc.h" "$prefix/include/"
    stamp tcc "$RECIPE_TCC"
fi

# As Debian's libstb: each header compiled with its implementation switched on.
if ! fresh stb "$RECIPE_STB"; then
    echo "windows: cross-building stb"
    src=$(source_dir libstb libstb)
    build=$cache/build-stb
    rm -rf "$build"
    mkdir -p "$build" "$prefix/include/stb" "$prefix/lib"
    for part in stb_image stb_image_write stb_vorbis; do
        header=$src/$part.h
        [ "$part" = stb_vorbis ] && header=$src/stb_vorbis.c
        cp "$header" "$prefix/include/stb/$part.h"
        cp "$header" "$build/$part.c"
        upper=$(echo "$part" | tr a-z A-Z)
        x86_64-w64-mingw32-gcc-posix -O2 -Wall -fwrapv -DSTB_DEFINE -DSTB_PERFECT_HASH -D"${upper}_IMPLEMENTATION" \
            -c "$build/$part.c" -o "$build/$part.o"
    done
    rm -f "$prefix/lib/libstb.a"
    x86_64-w64-mingw32-ar rcs "$prefix/lib/libstb.a" "$build"/*.o
    stamp stb "$RECIPE_STB"
fi

if ! fresh zstd "$RECIPE_ZSTD"; then
    echo "windows: cross-building zstd"
    src=$(source_dir libzstd libzstd)
    cmake_package "$src/build/cmake" "$cache/build-zstd" -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON \
        -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF -DZSTD_BUILD_CONTRIB=OFF
    stamp zstd "$RECIPE_ZSTD"
fi

if ! fresh gtest "$RECIPE_GTEST"; then
    echo "windows: cross-building googletest"
    src=$(source_dir googletest googletest)
    cmake_package "$src" "$cache/build-gtest" -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON
    stamp gtest "$RECIPE_GTEST"
fi

# nlohmann-json is header-only: the system's copy.
if [ ! -d "$prefix/include/nlohmann" ] && [ -d /usr/include/nlohmann ]; then
    cp -a /usr/include/nlohmann "$prefix/include/"
fi
