#!/bin/bash
# The steps of the Wine suite, one per ctest test:
#
#   wine_suite.sh build   SOURCE_DIR WORK_DIR   cross-build galejo.exe and the driver
#   wine_suite.sh prefix  WORK_DIR              fresh Wine prefixes at 120, 96, 144, 192 and 240 dpi
#   wine_suite.sh run     WORK_DIR SCENARIO     one driver scenario on its own X server
#   wine_suite.sh cleanup WORK_DIR              remove the prefixes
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
stop_wine() {
    if [[ -n ${WINEPREFIX:-} && -d ${WINEPREFIX:-} ]]; then
        wineserver -k >/dev/null 2>&1 || true
        wineserver -w >/dev/null 2>&1 || true
    fi
}
trap stop_wine EXIT

prefix_of() { cat "$work/prefix.path"; }

case $step in
build)
    source_dir=${1:?source dir}
    work=${2:?work dir}
    mkdir -p "$work"
    toolchain=$source_dir/cmake/mingw-w64-x86_64.cmake
    jobs=$(nproc)
    cmake -S "$source_dir" -B "$work/cross" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DGALEJO_WERROR=ON
    cmake --build "$work/cross" -j"$jobs"
    cmake -S "$source_dir/tests/win32/driver" -B "$work/driver" -DCMAKE_TOOLCHAIN_FILE="$toolchain"
    cmake --build "$work/driver" -j"$jobs"
    ls -l "$work/cross/galejo.exe" "$work/driver/driver.exe"
    ;;

prefix)
    work=${1:?work dir}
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
    # A window manager, as on a desktop: without one, Wine now and then
    # leaves no window active after a message box closes.
    exec /usr/bin/python3 "$desktop" --no-accessibility --pid-file "$work/servers.pid" -- \
        bash "$0" on-desktop "$work" "$scenario"
    ;;

on-desktop)
    work=${1:?work dir}
    scenario=${2:?scenario}
    base=$(prefix_of)
    if [[ $scenario =~ ^dpi([0-9]+)$ ]]; then
        export WINEPREFIX=$base/${BASH_REMATCH[1]}
    else
        export WINEPREFIX=$base/120
    fi
    program='Z:'$(tr / '\\' <<<"$work/cross/galejo.exe")
    shot=$work/wine-$scenario.bmp
    rm -f "$shot" "$work/wine-$scenario.png"
    status=0
    GALEJO_SHOT='Z:'$(tr / '\\' <<<"$shot") wine "$work/driver/driver.exe" "$scenario" "$program" || status=$?
    if [[ -f $shot ]]; then
        convert "$shot" -alpha off "$work/wine-$scenario.png" && echo "screenshot: $work/wine-$scenario.png"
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
