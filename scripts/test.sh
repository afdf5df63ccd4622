#!/bin/bash
# Builds everything with warnings as errors and runs every test: the core on
# the virtual system, the real window under Xvfb and Wayland compositors, the
# Windows build under Wine, the package and the page; then the native suites
# again under AddressSanitizer and UBSan, and the fuzzers (scripts/suites.sh).
# Then the same once more in a chroot of each newer Debian release, with its
# own compilers, Qt, desktops and Wine (scripts/release-chroot.sh): on Debian
# 12, Debian 13 and Debian testing; on Debian 13, Debian testing.
# Each real-window test starts and stops its own X server, window manager,
# session bus and Wine prefix.
#
# GALEJO_LANES, where set, names the release lanes to run in place of those
# (empty: none).
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
scripts/install-deps.sh

. /etc/os-release
case ${VERSION_CODENAME:-} in
bookworm) lanes=(trixie forky) ;;
trixie) lanes=(forky) ;;
*) lanes=() ;;
esac
if [[ -n ${GALEJO_LANES+set} ]]; then
    read -r -a lanes <<<"$GALEJO_LANES"
fi

scripts/suites.sh host

if ((${#lanes[@]} == 0)); then
    echo "test: no release lane: this system is ${PRETTY_NAME:-unknown}${GALEJO_LANES+ and GALEJO_LANES is empty}"
fi
for lane in "${lanes[@]}"; do
    scripts/release-chroot.sh "$lane"
done
# Lanes of other architectures go here.

echo "test: every step passed in $(((SECONDS - start) / 60)) min $(((SECONDS - start) % 60)) s"
