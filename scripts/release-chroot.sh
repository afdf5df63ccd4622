#!/bin/bash
# Runs the test command's suites once more on a newer release, in a chroot of
# Debian 13 (trixie) or Debian testing (forky): with that release's compilers,
# Qt, desktops, at-spi, screen reader, browsers, binutils and Wine, what the
# host runs (scripts/suites.sh: every label, the sanitizer build and the
# fuzzers). Run as root.
#
# The chroot is made once per machine from the Debian archive the host's apt
# uses and kept in GALEJO_CHROOTS (/var/cache/galejo), as RELEASE; its packages come
# from scripts/install-deps.sh run inside it, which is quick once they are in.
# Where the release has Wine, the chroot also takes the i386 architecture and
# Wine's 32-bit half, so the 32-bit Windows file runs there: only in the
# chroot, never on the host, whose 64-bit Wine prefixes wine32 would break.
# The suites run in a network namespace of their own with only lo up, in a
# mount namespace of their own, so nothing mounted for them outlives the run.
# The source is bind-mounted at /src and built in its own folders,
# build-RELEASE, build-RELEASE-asan and build-RELEASE-fuzz, kept between runs.
#
# Usage: scripts/release-chroot.sh RELEASE [SUITE...]                (scripts/suites.sh's, default: all)
#        scripts/release-chroot.sh RELEASE [--] -CTEST-ARGUMENT...   (the release build, then ctest so)
#        scripts/release-chroot.sh RELEASE --run COMMAND [ARG...]    (any command there, as the suites run)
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
root=${GALEJO_CHROOTS:-/var/cache/galejo}/$release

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

# The archive, making the chroot once, and running a command in it.
. scripts/chroot-common.sh

# One test command at a time makes the chroot or installs into it.
mkdir -p "$(dirname "$root")"
exec 9>"$root.lock"
flock 9
[[ -e $root/.galejo-ready ]] || make_chroot
# The release as its users have it: with its updates and security updates,
# brought up to date once a day.
updates=$root/etc/apt/sources.list.d/galejo-updates.list
if [[ ! -e $updates ]]; then
    printf 'deb %s %s-updates main\ndeb %s %s-security main\n' \
        "$(host_mirror)" "$release" "$(host_mirror -security)" "$release" >"$updates.partial"
    mv "$updates.partial" "$updates"
    rm -f "$root/.galejo-upgraded"
fi
if [[ -z $(find "$root/.galejo-upgraded" -mmin -1440 2>/dev/null) ]]; then
    in_chroot host /bin/bash -c 'apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get upgrade -y -q'
    touch "$root/.galejo-upgraded"
fi
in_chroot host /src/scripts/install-deps.sh
in_chroot host /bin/bash -c '
set -euo pipefail
if ! dpkg-query -W -f="\${Status}" wine 2>/dev/null | grep -q "install ok installed"; then
    echo "release-chroot: $1 has no Wine; its Wine suite skips"
    exit 0
fi
dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
/src/scripts/install-deps.sh wine32:i386
' - "$release"
# The packages are in; their downloaded copies are not needed again.
in_chroot host apt-get clean
exec 9>&-

# GALEJO_JOBS holds the build and the suites to fewer cores than all.
jobs=${GALEJO_JOBS:-$(nproc)}
if [[ ${1:-} == --run ]]; then
    shift
    in_chroot own "$@"
    exit
fi
if [[ ${1:-} == -* ]]; then
    [[ $1 == -- ]] && shift
    in_chroot own /bin/bash -c '
set -euo pipefail
cd /src
cmake -S . -B "build-$1" -DGALEJO_WERROR=ON
cmake --build "build-$1" -j"$2"
cd "build-$1"
shift 2
ctest --output-on-failure "$@"
' - "$release" "$jobs" -j"$jobs" "$@"
    exit
fi
in_chroot own env GALEJO_JOBS="$jobs" /src/scripts/suites.sh "$release" "$@"
