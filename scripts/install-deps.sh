#!/bin/bash
# Installs the Debian packages the build and the tests need (run as root),
# or, given package names, just those. A package this release does not carry
# (Debian testing has no Wine at times) is named and left out; the suites
# that need it skip with that reason.
set -euo pipefail

default_packages=(
    cmake g++ make pkg-config
    googletest libgtest-dev
    qt6-base-dev qt6-base-private-dev libxcb1-dev libx11-dev libdbus-1-dev libwayland-dev wayland-protocols libfontconfig-dev qt6-wayland
    fonts-liberation2 fonts-dejavu-core
    g++-mingw-w64-x86-64 wine wine64 fonts-wine
    g++-mingw-w64-i686
    xvfb xauth openbox xdotool x11-utils x11-xserver-utils imagemagick
    weston xwayland sway wtype
    mutter kwin-x11 kwin-wayland kwin-style-breeze xfwm4 wmctrl
    at-spi2-core python3-pyatspi python3-dbus dbus-x11
    orca speech-dispatcher speech-dispatcher-espeak-ng espeak-ng
    dpkg-dev lintian desktop-file-utils appstream icoutils git
    clang libclang-rt-dev valgrind
    emscripten terser chromium chromium-driver python3-selenium firefox-esr
)
if (($# > 0)); then
    packages=("$@")
else
    packages=("${default_packages[@]}")
fi

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]} == 0)); then
    exit 0
fi
if [[ $(id -u) -ne 0 ]]; then
    echo "install-deps: run as root to install: ${missing[*]}" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
available=()
for package in "${missing[@]}"; do
    candidate=$(apt-cache policy "$package" 2>/dev/null | awk '$1 == "Candidate:" { print $2 }')
    if [[ -z $candidate || $candidate == "(none)" ]]; then
        echo "install-deps: this release has no package $package; the tests that need it will skip" >&2
    else
        available+=("$package")
    fi
done
((${#available[@]} > 0)) || exit 0
echo "install-deps: installing ${available[*]}"
apt-get install -y -q --no-install-recommends "${available[@]}"
