#!/usr/bin/env bash
# Recompiler figures: bench/recomp_bench on the default build (no known
# entries), then, for each homebrew game, again with known entries baked in
# from that game's own fallback log, the workflow used for the supported game.
# The log is recorded with another input seed than the one measured.
# Usage: bench/recomp.sh [FRAMES]
set -euo pipefail
cd "$(dirname "$0")/.."
frames=${1:-3000}
testdata=${QD_TESTDATA:-../shared/testdata}
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs" --target quendrill-recomp recomp_bench >/dev/null
./build/bench/recomp_bench --frames "$frames"
for rom in "$testdata"/homebrew/*/*.gb; do
    name=$(basename "$rom" .gb)
    log=$PWD/build/known-$name.txt
    ./build/quendrill-recomp --dmg --headless --unthrottled --no-save --interp --input random:2 \
        --frames "$frames" --log-fallback "$log" "$rom" 2>/dev/null
    dir=build/known-$name
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DQD_TESTS=OFF -DQD_KNOWN_ENTRIES="$log" >/dev/null
    cmake --build "$dir" -j"$jobs" --target quendrill-recomp >/dev/null
    echo
    echo "== with $(wc -l <"$log") known entries from its own fallback log (input random:2)"
    ./build/bench/recomp_bench --frames "$frames" --runs-only --binary "$dir/quendrill-recomp" "$rom"
done
