#!/bin/bash
# Builds the page with emscripten, warnings as errors, in a folder of its own:
#
#   build_page.sh SOURCE_DIR BUILD_DIR      makes BUILD_DIR/galejo.html and its files,
#                                           and BUILD_DIR/galejo-one-file.html
set -euo pipefail
source_dir=${1:?source dir}
build_dir=${2:?build dir}
# Debian's emscripten runs its tools on the system's node, which finds their
# modules only here.
export NODE_PATH=/usr/share/nodejs
emcmake cmake -S "$source_dir" -B "$build_dir" -DGALEJO_BACKEND=web -DGALEJO_WERROR=ON
cmake --build "$build_dir" -j"$(nproc)"
ls -l "$build_dir"/galejo.html "$build_dir"/galejo-load.js "$build_dir"/galejo.js "$build_dir"/galejo.wasm.gz \
    "$build_dir"/galejo-one-file.html
