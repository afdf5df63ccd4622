#!/bin/bash
# The benchmark in one command (as root on Debian 12): installs what it needs,
# makes release builds of its own (build-bench, and build-bench-win for the
# Wine figure), runs every figure interleaved on one private X server and
# writes the table and the plot to bench/results/; then the Wayland figures
# on a private weston (bench/results/wayland.md), the page in headless
# Chromium (web.md) and the program beside a stalled accessibility registry
# (accessibility.md).
#
#   bash bench/run.sh [--rounds N] [--idle SECONDS] [--only accessibility]
#
# --only accessibility builds and runs the screen reader figures alone
# (4 rounds unless --rounds says, which took 7 min 48 s here).
set -euo pipefail
cd "$(dirname "$0")/.."
only=""
args=()
accessibility_args=()
while (($# > 0)); do
    case $1 in
        --only)
            only=${2:?--only needs a name}
            shift 2 ;;
        --rounds)
            args+=("$1" "${2:?--rounds needs a count}")
            accessibility_args+=("$1" "$2")
            shift 2 ;;
        *)
            args+=("$1")
            shift ;;
    esac
done
if [[ -n $only && $only != accessibility ]]; then
    echo "run.sh: --only knows accessibility alone" >&2
    exit 2
fi
scripts/install-deps.sh
if [[ $only == accessibility ]]; then
    bench/install-bench-deps.sh --accessibility
else
    bench/install-bench-deps.sh
fi

jobs=$(nproc)
((jobs > 8)) && jobs=8
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DGALEJO_BENCH=ON -DGALEJO_TESTS=OFF
cmake --build build-bench -j"$jobs"

if [[ $only == accessibility ]]; then
    exec /usr/bin/python3 bench/accessibility_bench.py --build build-bench "${accessibility_args[@]}"
fi

win_args=()
if command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null; then
    cmake -S . -B build-bench-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
          -DCMAKE_BUILD_TYPE=Release -DGALEJO_BENCH=ON
    cmake --build build-bench-win -j"$jobs"
    win_args=(--win-build build-bench-win)
fi

/usr/bin/python3 bench/run_bench.py --build build-bench "${win_args[@]}" "${args[@]}"
# The same program on a Wayland compositor without an X server, beside the
# minimal Qt program there.
/usr/bin/python3 bench/wayland_bench.py --build build-bench
# The page in headless Chromium: its first frame, alert 1, its ticks and its
# size (bench/results/web.md).
bash tests/web/build_page.sh . build-web-bench
/usr/bin/python3 bench/web_bench.py --page-dir build-web-bench
# What Orca hears of every alert and how soon, beside the peers, healthy and
# beside a stalled registry; the window and alert 1 then, and a slow
# listener (bench/results/accessibility.md).
/usr/bin/python3 bench/accessibility_bench.py --build build-bench "${accessibility_args[@]}"
# The display server killed at every moment of start-up: how the runs ended
# (bench/results/lost_display.md).
/usr/bin/python3 bench/lost_display_bench.py --build build-bench
