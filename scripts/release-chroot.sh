#!/bin/bash
# Builds the program and runs the suites that meet a newer system's own
# toolkit, desktops and browser (gui, reliability and web) in a chroot of
# Debian 13 (trixie) or Debian testing (forky), beside the full suite the host
# already ran (run as root).
#
# The chroot is made once per machine from the Debian archive the host's apt
# uses and kept at GALEJO_CHROOT (/var/cache/galejo/RELEASE); its packages come
# from scripts/install-deps.sh run inside it, which is quick once they are in.
# The suites run in a network namespace of their own with only lo up, in a
# mount namespace of their own, so nothing mounted for them outlives the run.
# The source is bind-mounted at /src and built in its own folder,
# build-RELEASE, kept between runs.
#
# Usage: scripts/release-chroot.sh RELEASE [ctest arguments...]   (default: -L 'gui|reliability|web')
#        scripts/release-chroot.sh RELEASE --run COMMAND [ARG...]  (any command there, as the suites run)
# RELEASE is trixie or forky.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$(pwd)
release=${1:-}
case $release in
trixie | forky) shift ;;
*)
    echo "release-chroot: the first argument names the release: trixie or forky" >&2
    exit 2
    ;;
esac
root=${GALEJO_CHROOT:-/var/cache/galejo/$release}

. /etc/os-release
if [[ ${VERSION_CODENAME:-} == "$release" ]]; then
    echo "release-chroot: this system is $release already; its suite ran here"
    exit 0
fi
if [[ $(id -u) -ne 0 ]]; then
    echo "release-chroot: run as root (debootstrap, chroot and namespaces need it)" >&2
    exit 1
fi
scripts/install-deps.sh debootstrap util-linux iproute2

. scripts/chroot-common.sh

# One test command at a time makes the chroot or installs into it.
mkdir -p "$(dirname "$root")"
exec 9>"$root.lock"
flock 9
[[ -e $root/.galejo-ready ]] || make_chroot
in_chroot host /src/scripts/install-deps.sh
exec 9>&-

# GALEJO_JOBS holds the build and the suites to fewer cores than all.
jobs=${GALEJO_JOBS:-$(nproc)}
if [[ ${1:-} == --run ]]; then
    shift
    in_chroot own "$@"
    exit
fi
ctest_args=("$@")
((${#ctest_args[@]} > 0)) || ctest_args=(-L 'gui|reliability|web')
in_chroot own /bin/bash -c '
set -euo pipefail
cd /src
cmake -S . -B "build-$1" -DGALEJO_WERROR=ON
cmake --build "build-$1" -j"$2"
cd "build-$1"
shift 2
ctest --output-on-failure "$@"
' - "$release" "$jobs" -j"$jobs" "${ctest_args[@]}"
