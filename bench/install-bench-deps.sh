#!/bin/bash
# What only the benchmark needs beside the build and the tests: the peers it
# is set against, the plot, and the tools for finding out where time goes.
set -euo pipefail

packages=(yad zenity x11-utils python3-matplotlib strace linux-perf)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]} == 0)); then
    exit 0
fi
if [[ $(id -u) -ne 0 ]]; then
    echo "install-bench-deps: run as root to install: ${missing[*]}" >&2
    exit 1
fi
echo "install-bench-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
