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

# The Debian archive the host's apt fetches from for a suite of its release
# (its own, or its -security), whichever format names it.
host_mirror() { # host_mirror [-security]
    local uri fallback=http://deb.debian.org/debian${1:-}/
    uri=$(apt-get indextargets --format '$(REPO_URI) $(TARGET_OF) $(ORIGIN) $(CODENAME)' 2>/dev/null |
        awk -v codename="$VERSION_CODENAME${1:-}" '$2 == "deb" && $3 == "Debian" && $4 == codename { print $1; exit }')
    echo "${uri:-$fallback}"
}

make_chroot() {
    local mirror script=()
    mirror=$(host_mirror)
    # An older debootstrap knows testing only by unstable's script, which
    # every newer release shares.
    [[ -e /usr/share/debootstrap/scripts/$release ]] || script=(/usr/share/debootstrap/scripts/sid)
    echo "release-chroot: making a $release chroot in $root from $mirror"
    rm -rf "$root.partial"
    debootstrap --variant=minbase "$release" "$root.partial" "$mirror" "${script[@]}"
    # The archive may be a snapshot whose Release files are past their
    # Valid-Until date; only this chroot's apt is told to take them.
    echo 'Acquire::Check-Valid-Until "false";' >"$root.partial/etc/apt/apt.conf.d/99galejo-snapshot"
    rm -rf "$root"
    mv "$root.partial" "$root"
    touch "$root/.galejo-ready"
}

git_dir=
if [[ -f $source/.git ]]; then
    git_dir=$(git -C "$source" rev-parse --path-format=absolute --git-common-dir)
fi

# What runs as root of the namespaces: the chroot's file systems mounted,
# the command run, and the file systems unmounted again, last first.
inner='
set -euo pipefail
root=$1 source=$2 net=$3 git_dir=$4
shift 4
mounted=()
mount_at() {  # mount_at TARGET mount-arguments...
    local target=$root$1
    shift
    [[ -e $target ]] || mkdir -p "$target"
    mount "$@" "$target"
    mounted=("$target" "${mounted[@]}")
}
unmount_all() {
    local target
    # Whatever the command left running holds the mounts: as the first
    # process of its own process namespace, this shell ends them all.
    if (($$ == 1)); then
        kill -KILL -1 2>/dev/null || true
        wait 2>/dev/null || true
    fi
    for target in "${mounted[@]}"; do umount "$target" 2>/dev/null || umount -l "$target"; done
}
trap unmount_all EXIT
[[ $net == own ]] && ip link set lo up
# The root of the chroot a mount point of its own, as on any system, so
# that a test can make a mount namespace of its own in it.
mount --bind "$root" "$root"
mounted=("$root")
mount_at /proc -t proc proc
mount_at /sys -t sysfs sysfs
mount_at /dev -t tmpfs -o mode=0755,nosuid dev
for node in null zero full random urandom tty; do
    touch "$root/dev/$node"
    mount_at "/dev/$node" --bind "/dev/$node"
done
mount_at /dev/pts -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts
ln -sf pts/ptmx "$root/dev/ptmx"
ln -sf /proc/self/fd "$root/dev/fd"
mount_at /dev/shm -t tmpfs -o mode=1777,nosuid,nodev shm
mount_at /src --bind "$source"
# A worktree of another checkout keeps its history there: that is mounted
# where the worktree names it, so that git, and the build of the last commit
# the package tests make, work in the chroot as they do on the host.
[[ -n $git_dir ]] && mount_at "$git_dir" --bind "$git_dir"
[[ $net == host ]] && cp -L /etc/resolv.conf "$root/etc/resolv.conf"
status=0
env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    TERM="${TERM:-dumb}" chroot "$root" "$@" </dev/null || status=$?
exit $status
'

# Runs a command in the chroot, in a mount and a process namespace of its own
# (whatever the command leaves running ends with it), and in the host's
# network namespace (for apt) or one of its own.
in_chroot() {
    local net=$1
    shift
    local namespaces=(--mount --propagation private --pid --fork)
    [[ $net == own ]] && namespaces+=(--net)
    unshare "${namespaces[@]}" /bin/bash -c "$inner" - "$root" "$source" "$net" "$git_dir" "$@"
}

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
