#!/bin/bash
# What only the benchmark needs beside the build and the tests: the peers it
# is set against, the plot, and the tools for finding out where time goes.
set -euo pipefail
exec "$(dirname "$0")/../scripts/install-deps.sh" yad zenity x11-utils python3-matplotlib strace linux-perf
