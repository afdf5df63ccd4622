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

# On few cores the lanes run the release build and every label, and leave the
# sanitizer build and the fuzzers to the host: those check the program's own
# memory use and readers, which are the same sources on every release, while
# what a newer release changes (its toolkit, desktops, screen reader, browsers,
# tools and Wine) is what the labels meet. GALEJO_LANE_SUITES, where set,
# names the lanes' suites (scripts/suites.sh) in place of those.
lane_suites=(release asan fuzz)
if (($(nproc) < 4)); then
    lane_suites=(release)
fi
if [[ -n ${GALEJO_LANE_SUITES:-} ]]; then
    read -r -a lane_suites <<<"$GALEJO_LANE_SUITES"
fi

scripts/suites.sh host

if ((${#lanes[@]} == 0)); then
    if [[ -n ${GALEJO_LANES+set} ]]; then
        echo "test: skipped the release lanes: GALEJO_LANES names none"
    else
        echo "test: skipped the release lanes: no newer Debian release than ${PRETTY_NAME:-this system} has one"
    fi
elif [[ ${lane_suites[*]} != "release asan fuzz" ]]; then
    echo "test: the release lanes run ${lane_suites[*]} only, on $(nproc) cores (GALEJO_LANE_SUITES names more)"
fi
for lane in "${lanes[@]}"; do
    scripts/release-chroot.sh "$lane" "${lane_suites[@]}"
done
# Lanes of other architectures go here.

echo "test: every step passed in $(((SECONDS - start) / 60)) min $(((SECONDS - start) % 60)) s"
