#!/usr/bin/env bash
# Tests the Windows build under wine: the instruction vectors as compiled for
# Windows, then every test of the Linux suite's unit binary with the program
# it starts being build-windows/quendrill-recomp.exe (tests that are POSIX
# only by nature skip themselves there, saying why). Needs `./build.sh test`
# and `./build.sh windows` to have run.
#   tools/windows_test.sh [CTEST ARGS]
# The wine prefix is kept in ${XDG_CACHE_HOME:-~/.cache}/quendrill-recomp/wine
# (QD_WINEPREFIX names another).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${QD_JOBS:-$(nproc)}
[ -x build-windows/quendrill-recomp.exe ] || { echo "windows_test.sh: run ./build.sh windows first" >&2; exit 1; }
[ -x build/tests/qd_unit_tests ] || { echo "windows_test.sh: run ./build.sh test first" >&2; exit 1; }

export WINEPREFIX=${QD_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/quendrill-recomp/wine}
export WINEDEBUG=-all
# wine reads Unix names and arguments in the locale's character set: UTF-8,
# as Windows' own UTF-16 names
export LC_ALL=C.UTF-8
if [ ! -f "$WINEPREFIX/.qd-ready" ]; then
    echo "windows: making the wine prefix $WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    wine wineboot -i >/dev/null 2>&1
    # a crash ends the process with its status instead of waiting in a debugger
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /t REG_SZ /d '' /f \
        >/dev/null 2>&1
    wineserver -w
    touch "$WINEPREFIX/.qd-ready"
fi

# One X server for every program of the run: wine's desktop takes the display
# of the program that starts it, and all of them share it.
display_fd=$(mktemp)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$display_fd" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 200); do [ -s "$display_fd" ] && break; sleep 0.05; done
export DISPLAY=:$(head -n 1 "$display_fd") QD_TEST_DISPLAY=:$(head -n 1 "$display_fd")
rm -f "$display_fd"
# and one wine server, kept up for the whole run with wine's own processes
# (services, the desktop), started here: started by a test's program, they
# would hold that test's output open until the end of the run
wineserver -p
trap 'wineserver -k 2>/dev/null || true; kill $xvfb 2>/dev/null || true' EXIT
wine wineboot >/dev/null 2>&1 </dev/null
SDL_VIDEODRIVER=windows SDL_AUDIODRIVER=dummy wine build-windows/quendrill-recomp.exe --interp --no-save --frames 1 \
    build/tests/roms/silent.gb >/dev/null 2>&1 </dev/null || true

status=0
(cd build-windows && ctest --output-on-failure) || status=1
# Tests that type or click into a window (xdotool) need the shared display's
# focus to themselves: they run after the others, one at a time.
input_tests=$(python3 - tests/unit/*.cpp <<'EOF'
import re, sys
names = set()
for path in sys.argv[1:]:
    test = None
    for line in open(path, encoding="utf-8"):
        m = re.match(r"TEST(?:_F|_P)?\((\w+),\s*(\w+)\)", line)
        if m:
            test = m.group(1) + "\\." + m.group(2) + "$"
        elif "xdotool" in line and test:
            names.add(test)
print("|".join(sorted(names)))
EOF
)
# Under a full run's load wine now and then fails to start a program at all
# (status 1, nothing written): a failed test gets one more try.
export QD_TEST_PROGRAM=$root/build-windows/quendrill-recomp.exe
(cd build && ctest -L unit -E "$input_tests" -j"$jobs" --output-on-failure --repeat until-pass:2 "$@") || status=1
(cd build && ctest -L unit -R "$input_tests" --output-on-failure --repeat until-pass:2 "$@") || status=1
exit $status
