#!/bin/bash
# Builds the last commit twice, from two clones in two different folders, one
# after the other and with a different umask and time zone, and checks that
# both give the same files: the Linux program as the .deb ships it, the .deb
# itself and the Windows program file. Prints their sha256 hashes; exits
# non-zero if any differs.
#
#   scripts/reproducible.sh [JOBS]
#
# Exits 77 (a skip, for ctest) outside a git checkout: there is no commit to
# build.
set -euo pipefail
source_dir=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel 2>/dev/null) || {
    echo "reproducible: not a git checkout, nothing to build" >&2
    exit 77
}
commit=$(git -C "$source_dir" rev-parse HEAD)
jobs=${1:-8}
work=$(mktemp -d /tmp/galejo-reproducible.XXXXXX)
status=1
# What differs stays for a look.
trap 'if [[ $status == 0 ]]; then rm -rf "$work"; else echo "reproducible: files kept in $work" >&2; fi' EXIT

build() { # number, folder, umask, time zone
    local number=$1 dir=$2 mask=$3 zone=$4 out=$work/out-$1
    mkdir -p "$out"
    # Each step is checked where it runs and the first that fails ends the
    # script with the build's log; set -e alone would not see a step inside
    # a "( ... ) || ..." (bash suspends it there).
    step() {
        echo "+ $*" >>"$out/log"
        "$@" >>"$out/log" 2>&1 || {
            echo "reproducible: build $number failed at: $*" >&2
            echo "reproducible: its log ($out/log):" >&2
            cat "$out/log" >&2
            exit 1
        }
    }
    # The umask and time zone are this build's only, in a subshell of its
    # own: a step failing there ends it, and with it the script.
    (
        umask "$mask"
        export TZ=$zone
        step git clone -q "$source_dir" "$dir"
        step git -C "$dir" checkout -q --detach "$commit"
        SOURCE_DATE_EPOCH=$(git -C "$dir" log -1 --format=%ct)
        export SOURCE_DATE_EPOCH
        step cmake -S "$dir" -B "$dir/build" -DGALEJO_TESTS=OFF
        step cmake --build "$dir/build" -j"$jobs"
        step env -C "$dir/build" cpack -G DEB
        step cmake -S "$dir" -B "$dir/build-win" -DCMAKE_TOOLCHAIN_FILE="$dir/cmake/mingw-w64-x86_64.cmake"
        step cmake --build "$dir/build-win" -j"$jobs"
    )
    local deb
    deb=$(ls "$dir"/build/galejo_*_amd64.deb)
    cp "$deb" "$out/"
    dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/bin/galejo >"$out/galejo"
    cp "$dir/build-win/galejo.exe" "$out/"
    echo "build $number: $dir, umask $mask, TZ $zone, finished $(date -u +%H:%M:%S)"
}

echo "commit $commit"
build 1 "$work/first/galejo" 022 UTC
# A later start and a deeper folder with another name.
sleep 2
build 2 "$work/second-build/elsewhere/galejo-copy" 002 Pacific/Auckland

status=0
differ=0
for file in galejo "$(basename "$(ls "$work"/out-1/*.deb)")" galejo.exe; do
    first=$(sha256sum <"$work/out-1/$file" | cut -d' ' -f1)
    second=$(sha256sum <"$work/out-2/$file" | cut -d' ' -f1)
    if [[ $first == "$second" ]]; then
        echo "same      $first  $file"
    else
        echo "DIFFERENT $first  $file (first build)"
        echo "          $second  $file (second build)"
        differ=1
    fi
done
status=$differ
exit "$status"
