# What the scripts that work in a Debian chroot share (sourced, not run):
# the archive the host uses, making a chroot once, and running a command in
# it in namespaces of its own. The caller sets release (the Debian code name),
# root (the chroot's folder) and source (the folder mounted at /src), and
# has read /etc/os-release.

# The Debian archive the host's apt fetches from for a suite of its release
# (its own, or its -security), whichever format names it.
host_mirror() { # host_mirror [-security]
    local uri fallback=http://deb.debian.org/debian${1:-}/
    uri=$(apt-get indextargets --format '$(REPO_URI) $(TARGET_OF) $(ORIGIN) $(CODENAME)' 2>/dev/null |
        awk -v codename="$VERSION_CODENAME${1:-}" '$2 == "deb" && $3 == "Debian" && $4 == codename { print $1; exit }')
    echo "${uri:-$fallback}"
}

# make_chroot [debootstrap options...]: the chroot of $release at $root,
# made in a folder beside it and moved in place once whole.
make_chroot() {
    local mirror script=()
    mirror=$(host_mirror)
    # An older debootstrap knows testing only by unstable's script, which
    # every newer release shares.
    [[ -e /usr/share/debootstrap/scripts/$release ]] || script=(/usr/share/debootstrap/scripts/sid)
    echo "$(basename "$0" .sh): making a $release chroot in $root from $mirror"
    rm -rf "$root.partial"
    debootstrap --variant=minbase "$@" "$release" "$root.partial" "$mirror" "${script[@]}"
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
