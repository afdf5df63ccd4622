#!/bin/bash
# The arm64 package of one Debian release, built and tried from this amd64
# machine (run as root):
#
#   1. cross-compiled in an amd64 chroot of the release that has the arm64
#      architecture added (this system never does), with
#      cmake/aarch64-linux-gnu.cmake, and packaged there by cpack: its
#      Depends computed from the arm64 libraries, its times the last commit's;
#   2. checked: the control file, the program's machine, lintian, and a
#      second packing giving the same file (tests/arm64/package_test.py);
#   3. installed with apt into a minimal arm64 chroot of the same release,
#      every package it pulled in removed first, so what it names is all the
#      program gets;
#   4. run there under qemu-user on private X servers of this machine (their
#      sockets bound in, a network namespace of its own): the real-window
#      scenarios the emulated program can meet (tests/arm64/program_test.py).
#
# The chroots are made once per machine, under a lock each, and kept at
# GALEJO_ARM64_CACHE (/var/cache/galejo): RELEASE-arm64-build (amd64) and
# RELEASE-arm64-run (arm64). The package is left in build-arm64-RELEASE/.
#
# Usage: scripts/arm64-lane.sh RELEASE [SCENARIO...]
# RELEASE is bookworm, trixie or forky; the scenarios default to all of
# tests/qt/program_test.py --list.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$(pwd)
release=${1:-}
case $release in
bookworm | trixie | forky) shift ;;
*)
    echo "arm64-lane: the first argument names the release: bookworm, trixie or forky" >&2
    exit 2
    ;;
esac
if [[ $(id -u) -ne 0 ]]; then
    echo "arm64-lane: run as root (debootstrap, chroot and namespaces need it)" >&2
    exit 1
fi
. /etc/os-release
scripts/install-deps.sh debootstrap util-linux iproute2 qemu-user-static binfmt-support xvfb openbox
. scripts/chroot-common.sh

cache=${GALEJO_ARM64_CACHE:-/var/cache/galejo}
build_dir=build-arm64-$release
jobs=${GALEJO_JOBS:-$(nproc)}
started=$SECONDS
phase() { echo "arm64-lane: $release: $* ($((SECONDS - started)) s)"; }

# arm64 programs run through qemu wherever they are: the kernel hands them to
# the interpreter it opened when qemu's format was registered.
if [[ ! -e /proc/sys/fs/binfmt_misc/register ]]; then
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
fi
[[ -e /proc/sys/fs/binfmt_misc/qemu-aarch64 ]] || update-binfmts --enable qemu-aarch64
if ! grep -qx enabled /proc/sys/fs/binfmt_misc/qemu-aarch64; then
    echo "arm64-lane: qemu-user's arm64 format is not enabled: $(cat /proc/sys/fs/binfmt_misc/qemu-aarch64)" >&2
    exit 1
fi

# locked_chroot NAME SETUP [debootstrap options...]: the chroot NAME made once
# and brought up to date by running SETUP in it (with the network), under its
# lock, which stays held (on descriptor 9) until the caller closes it; sets
# root.
locked_chroot() {
    local name=$1 setup=$2
    shift 2
    root=$cache/$release-arm64-$name
    mkdir -p "$cache"
    exec 9>"$root.lock"
    flock 9
    [[ -e $root/.galejo-ready ]] || make_chroot "$@"
    in_chroot host /bin/bash -c "$setup"
}

# The build chroot: amd64, with arm64 added, the cross compiler, the arm64
# development packages and what packs and checks the .deb.
build_packages=(
    crossbuild-essential-arm64 cmake make pkg-config python3 git file dpkg-dev lintian binutils-aarch64-linux-gnu
    qt6-base-dev-tools qt6-base-dev:arm64 qt6-base-private-dev:arm64
    libxcb1-dev:arm64 libx11-dev:arm64 libdbus-1-dev:arm64 libwayland-dev:arm64 libwayland-bin wayland-protocols
    libfontconfig-dev:arm64
)
phase "build chroot"
locked_chroot build "
set -e
dpkg --print-foreign-architectures | grep -qx arm64 || dpkg --add-architecture arm64
/src/scripts/install-deps.sh ${build_packages[*]}
apt-get clean"

# Every time in the package is the last commit's: the chroot sees the work
# tree but not always its repository, so the time is read here.
epoch=$(git log -1 --format=%ct 2>/dev/null || true)

# The package, and the two small helpers some scenarios run (a program with
# no timer to start, a slowed clock), built for arm64 beside it.
phase "cross build"
rm -f "$build_dir"/galejo_*.deb
in_chroot own /bin/bash -c '
set -euo pipefail
cd /src
dir=$1 jobs=$2
[[ -z $3 ]] || export SOURCE_DATE_EPOCH=$3
mkdir -p "$dir"
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=/src/cmake/aarch64-linux-gnu.cmake \
    -DGALEJO_WERROR=ON -DGALEJO_TESTS=OFF >"$dir/configure.log" 2>&1 || { cat "$dir/configure.log"; exit 1; }
cmake --build "$dir" -j"$jobs"
(cd "$dir" && cpack -G DEB)
cmake -S tests/arm64/helpers -B "$dir/helpers" -DCMAKE_TOOLCHAIN_FILE=/src/cmake/aarch64-linux-gnu.cmake \
    -DGALEJO_SOURCE_DIR=/src -DGALEJO_WERROR=ON >/dev/null
cmake --build "$dir/helpers" -j"$jobs"
' - "$build_dir" "$jobs" "$epoch"
deb=$(ls "$build_dir"/galejo_*.deb)

phase "package checks"
in_chroot own /usr/bin/python3 /src/tests/arm64/package_test.py --deb "/src/$deb" --build-dir "/src/$build_dir" \
    ${epoch:+--epoch "$epoch"}
exec 9>&-

# The run chroot: arm64, minimal, with the package installed by apt and
# nothing left from an earlier install. Beside it only what the amd64
# desktops of the scenarios have too: a machine id, and DejaVu as the
# desktop's sans and serif faces (the scenarios measure text in them).
phase "run chroot"
locked_chroot run "
set -e
[[ -s /etc/machine-id ]] || od -An -N16 -tx1 /dev/urandom | tr -d ' \n' >/etc/machine-id
/src/scripts/install-deps.sh fonts-dejavu-core
if dpkg-query -W -f='\${Status}' galejo 2>/dev/null | grep -q 'install ok installed'; then
    apt-get purge -y -q galejo
fi
apt-get autoremove --purge -y -q
ls /var/lib/apt/lists/*_Packages >/dev/null 2>&1 || apt-get update -q
apt-get install -y -q --no-install-recommends /src/$deb
mkdir -p /opt/galejo-tests
rm -rf /opt/galejo-tests/*
cp -a /src/$build_dir/helpers/no-timer /src/$build_dir/helpers/libgalejo_slow_clock.so /opt/galejo-tests/
" --arch=arm64
run_root=$root

phase "scenarios"
status=0
/usr/bin/python3 tests/arm64/program_test.py --root "$run_root" "$@" || status=$?
exec 9>&-
phase "done, status $status"
exit $status
