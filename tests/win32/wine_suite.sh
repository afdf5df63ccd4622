#!/bin/bash
# The steps of the Wine suite, one per ctest test:
#
#   wine_suite.sh build   SOURCE_DIR WORK_DIR      cross-build galejo.exe and the driver, 64- and 32-bit
#   wine_suite.sh prefix  WORK_DIR                 fresh Wine prefixes at 120, 96, 144, 192 and 240 dpi
#   wine_suite.sh run     WORK_DIR SCENARIO [ARCH] one driver scenario on its own X server
#   wine_suite.sh cleanup WORK_DIR                 remove the prefixes
#
# ARCH is x86_64 (the default) or i686. The 32-bit files run only where Wine
# runs 32-bit programs (Debian's wine32); elsewhere their scenarios are
# skipped (status 77) once the 32-bit driver has shown it cannot start.
#
# The X server and window manager are the private desktop every suite uses
# (tests/desktop/desktop.py): "run" starts one and runs the scenario inside
# it as "wine_suite.sh on-desktop WORK_DIR SCENARIO". Every step that starts Wine or an X server ends them again on
# the way out, whether the step passed or not.
set -euo pipefail

export WINEDEBUG=-all
# No Mono or Gecko installer: the program needs neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine takes its ANSI code page from the locale: en-US, Windows-1252.
export LC_ALL=C.UTF-8 LANG=C.UTF-8

step=${1:?step}
shift
# Only the desktop made for a scenario is ever used.
[[ $step == on-desktop ]] || unset DISPLAY WAYLAND_DISPLAY

desktop=$(dirname "$0")/../desktop/desktop.py

# Wine 10 leaves wineserver out of PATH, in Wine's own folder of Debian's
# package; older ones link it into /usr/bin.
wineserver() {
    local server
    for server in "$(command -v wineserver 2>/dev/null)" /usr/lib/wine/wineserver /usr/lib/wine/wineserver64 \
        /usr/lib/x86_64-linux-gnu/wine/wineserver; do
        if [[ -n $server && -x $server ]]; then
            "$server" "$@"
            return
        fi
    done
    echo "wine_suite: no wineserver in PATH or in /usr/lib/wine" >&2
    return 127
}

# A release without Wine (Debian testing has none now) still cross-builds
# both files, whose imports the package suite reads; what needs Wine skips.
need_wine() {
    if ! command -v wine >/dev/null 2>&1; then
        echo "wine_suite: skipped: this system has no Wine (no wine command; this release lacks the package" \
            "install-deps.sh names)"
        exit 77
    fi
}

# What Wine says when it cannot run a program, after its start-up noise:
# the lines that name the cause, else the last ones.
why_wine_failed() {
    local causes
    causes=$(grep -iE 'error|could not|cannot|can.t|missing|not found|failed|no such' <<<"$1" |
        grep -v -e XDG_RUNTIME_DIR -e 'explorer process' -e systray | tail -n 5) || true
    [[ -n $causes ]] || causes=$(tail -n 3 <<<"$1")
    echo "$causes"
}

stop_wine() {
    if [[ -n ${WINEPREFIX:-} && -d ${WINEPREFIX:-} ]]; then
        wineserver -k >/dev/null 2>&1 || true
        wineserver -w >/dev/null 2>&1 || true
    fi
}
trap stop_wine EXIT

prefix_of() { cat "$work/prefix.path"; }

# Where the build step leaves the files of an architecture.
cross_of() { [[ $1 == x86_64 ]] && echo "$work/cross" || echo "$work/cross-$1"; }
driver_of() { [[ $1 == x86_64 ]] && echo "$work/driver" || echo "$work/driver-$1"; }

case $step in
build)
    source_dir=${1:?source dir}
    work=${2:?work dir}
    mkdir -p "$work"
    jobs=$(nproc)
    for arch in x86_64 i686; do
        toolchain=$source_dir/cmake/mingw-w64-$arch.cmake
        cmake -S "$source_dir" -B "$(cross_of $arch)" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DGALEJO_WERROR=ON
        cmake --build "$(cross_of $arch)" -j"$jobs"
        cmake -S "$source_dir/tests/win32/driver" -B "$(driver_of $arch)" -DCMAKE_TOOLCHAIN_FILE="$toolchain"
        cmake --build "$(driver_of $arch)" -j"$jobs"
        ls -l "$(cross_of $arch)/galejo.exe" "$(driver_of $arch)/driver.exe"
    done
    ;;

prefix)
    work=${1:?work dir}
    need_wine
    mkdir -p "$work"
    if [[ -f $work/prefix.path ]]; then rm -rf "$(prefix_of)"; fi
    base=$(mktemp -d /tmp/galejo-wine.XXXXXX)
    echo "$base" >"$work/prefix.path"
    export WINEPREFIX=$base/120
    wineboot -i >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log" >&2; exit 1; }
    # Wine 8 takes the screen density from the user's desktop settings.
    wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 120 /f
    # The program asks for Times New Roman; Liberation Serif has its metrics.
    wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'Times New Roman' /t REG_SZ /d 'Liberation Serif' /f
    # Wine draws the frames itself, as the program's styles ask; the window
    # manager only places windows and hands the focus back when a box closes.
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f
    # Caption buttons draw their glyphs from Marlett, which Debian ships in
    # fonts-wine without putting it where a new prefix finds it.
    if [[ -f /usr/share/wine/fonts/marlett.ttf ]]; then
        cp /usr/share/wine/fonts/marlett.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
    fi
    wineserver -w
    # The other densities of the table, each a copy with its own LogPixels.
    for dpi in 96 144 192 240; do
        cp -a "$base/120" "$base/$dpi"
        export WINEPREFIX=$base/$dpi
        wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f
        wineserver -w
    done
    echo "prefixes in $base"
    ;;

run)
    work=${1:?work dir}
    scenario=${2:?scenario}
    arch=${3:-x86_64}
    need_wine
    if [[ $arch != x86_64 ]]; then
        # The driver without arguments prints its usage and ends with 2: a
        # Wine that cannot run it says something else, or nothing.
        # Its Wine goes again before the scenario's starts on the desktop.
        export WINEPREFIX
        WINEPREFIX=$(prefix_of)/120
        # Wine's errors on, for once: they name what is missing.
        said=$(WINEDEBUG=err+all wine "$(driver_of "$arch")/driver.exe" 2>&1) && status=0 || status=$?
        stop_wine
        unset WINEPREFIX
        if [[ $status != 2 || $said != *"usage: driver"* ]]; then
            echo "wine_suite: skipped: this Wine does not run $arch programs (status $status):"
            why_wine_failed "$said" | sed 's/^/    /'
            exit 77
        fi
    fi
    # A window manager, as on a desktop: without one, Wine now and then
    # leaves no window active after a message box closes.
    exec /usr/bin/python3 "$desktop" --no-accessibility --pid-file "$work/servers.pid" -- \
        bash "$0" on-desktop "$work" "$scenario" "$arch"
    ;;

on-desktop)
    work=${1:?work dir}
    scenario=${2:?scenario}
    arch=${3:-x86_64}
    base=$(prefix_of)
    if [[ $scenario =~ ^dpi([0-9]+)$ ]]; then
        export WINEPREFIX=$base/${BASH_REMATCH[1]}
    else
        export WINEPREFIX=$base/120
    fi
    program='Z:'$(tr / '\\' <<<"$(cross_of "$arch")/galejo.exe")
    name=$scenario
    [[ $arch == x86_64 ]] || name=$arch-$scenario
    shot=$work/wine-$name.bmp
    rm -f "$shot" "$work/wine-$name.png"
    status=0
    GALEJO_SHOT='Z:'$(tr / '\\' <<<"$shot") wine "$(driver_of "$arch")/driver.exe" "$scenario" "$program" || status=$?
    if [[ -f $shot ]]; then
        convert "$shot" -alpha off "$work/wine-$name.png" && echo "screenshot: $work/wine-$name.png"
    fi
    exit "$status"
    ;;

cleanup)
    work=${1:?work dir}
    # A step killed on a timeout had no chance to stop what it started.
    if [[ -f $work/servers.pid ]]; then
        while read -r pid; do
            if grep -qaE '^(Xvfb|openbox)' "/proc/$pid/cmdline" 2>/dev/null; then kill "$pid" 2>/dev/null || true; fi
        done <"$work/servers.pid"
        rm -f "$work/servers.pid"
    fi
    if [[ -f $work/prefix.path ]]; then
        base=$(prefix_of)
        for prefix in "$base"/*/; do
            WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
        done
        rm -rf "$base"
        rm -f "$work/prefix.path"
    fi
    ;;

*)
    echo "wine_suite: unknown step $step" >&2
    exit 2
    ;;
esac
