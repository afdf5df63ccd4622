#!/bin/bash
# What only the benchmark needs beside the build and the tests: the peers it
# is set against, the plot, and the tools for finding out where time goes.
# With --accessibility, only what the screen reader figures need beside the
# tests' packages: their one peer that is not built here.
set -euo pipefail
install="$(dirname "$0")/../scripts/install-deps.sh"
if [[ ${1:-} == --accessibility ]]; then
    exec "$install" zenity
fi
exec "$install" yad zenity x11-utils python3-matplotlib strace linux-perf
