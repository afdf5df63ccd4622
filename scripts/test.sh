#!/bin/bash
# Builds everything with warnings as errors and runs every test: the core on
# the virtual system, the real window under Xvfb, the Windows build under
# Wine; then the native suite again under AddressSanitizer and UBSan; then,
# on Debian 12, the suites that meet the desktop's own toolkit, desktops and
# browser again in a Debian 13 chroot (scripts/release-chroot.sh).
# Each real-window test starts and stops its own X server, window manager,
# session bus and Wine prefix.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
# Every core: each real-window test runs a whole desktop of its own, and a
# bus that answers late under that load costs the late call only, never the
# bus, so the suites need no spare cores.
test_jobs=$jobs
cmake -S . -B build-tests -DGALEJO_WERROR=ON
cmake --build build-tests -j"$jobs"
(cd build-tests && ctest --output-on-failure -j"$test_jobs")

cmake -S . -B build-asan -DGALEJO_WERROR=ON -DGALEJO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
cmake --build build-asan -j"$jobs"
# The Windows build and the page are not native binaries, and the package is built from the release build: the sanitizers have nothing to add there.
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j"$test_jobs" -LE 'wine|package|web')

# The form reader and the bus wire reader under libFuzzer for a minute each,
# side by side, in a clang tree of its own.
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DGALEJO_FUZZ=ON
cmake --build build-fuzz -j"$jobs" --target fuzz_form_reader fuzz_wire_reader
(cd build-fuzz && ctest --output-on-failure -j2 -R '^fuzz_')

# The gui, reliability and web suites once more on Debian 13, with its Qt,
# desktops, at-spi and browser; skipped where this system is Debian 13.
scripts/release-chroot.sh trixie
