#!/bin/bash
# The suites of one system, as the test command runs them on the host and in
# each release's chroot (scripts/release-chroot.sh): the release build with
# warnings as errors and every label; the same tree under AddressSanitizer
# and UBSan; the fuzzers in a clang tree of their own.
#
# Usage: scripts/suites.sh NAME [SUITE...]
# NAME names the build folders (build-tests, build-asan and build-fuzz for
# "host"; build-NAME, build-NAME-asan and build-NAME-fuzz otherwise) and the
# logs, build-logs/NAME/STEP.log. SUITE is release, asan or fuzz (default:
# all three); "release:LABELS" runs only the labels matching LABELS.
#
# Each step's output goes to its log; the terminal gets one line a step, the
# tests skipped with the line that says why, and, where a step fails, its log,
# after which nothing else runs.
set -euo pipefail
cd "$(dirname "$0")/.."
name=${1:?name}
shift
suites=("$@")
((${#suites[@]} > 0)) || suites=(release asan fuzz)
if [[ $name == host ]]; then
    release_tree=build-tests asan_tree=build-asan fuzz_tree=build-fuzz
else
    release_tree=build-$name asan_tree=build-$name-asan fuzz_tree=build-$name-fuzz
fi
logs=build-logs/$name
mkdir -p "$logs"
# GALEJO_JOBS holds the builds and the suites to fewer cores than all.
jobs=${GALEJO_JOBS:-$(nproc)}

step() { # step NAME COMMAND...: the command's output to NAME's log
    local step=$1 start=$SECONDS status=0
    local log=$logs/$step.log
    shift
    echo "$name: $step (log: $log)"
    "$@" >"$log" 2>&1 </dev/null || status=$?
    if ((status != 0)); then
        cat "$log"
        echo "$name: $step FAILED with status $status after $((SECONDS - start)) s; its log is above and in $log" >&2
        exit 1
    fi
    echo "$name: $step passed in $((SECONDS - start)) s"
}

# Every test ctest skipped, with the line it printed to say why (the last that
# speaks of a skip, else its last line) and the indented lines under it.
show_skips() { # show_skips TREE STEP
    local tree=$1 step=$2 test
    sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$logs/$step.log" | while read -r test; do
        awk -v lane="$name" -v test="$test" '
            $2 == "Test:" && $3 == test { mine = 1; next }
            mine && /^Output:$/ { out = 1; getline; next }
            out && /^<end of output>$/ { exit }
            !out || !NF { next }
            /^[ \t]/ && n > 0 { lines[n++] = $0; next }
            tolower($0) ~ /skip/ || !said { n = 0; lines[n++] = $0; said = (tolower($0) ~ /skip/) }
            END {
                if (n == 0) { lines[n++] = "(it printed no reason)" }
                printf "%s: skipped %s: %s\n", lane, test, lines[0]
                for (i = 1; i < n; i++) { print "    " lines[i] }
            }
        ' "$tree/Testing/Temporary/LastTest.log"
    done
}

run_ctest() { # run_ctest TREE [ctest arguments...]
    local tree=$1
    shift
    (cd "$tree" && ctest --output-on-failure -j"$jobs" "$@")
}

for suite in "${suites[@]}"; do
    case $suite in
    release | release:*)
        labels=()
        [[ $suite == release:* ]] && labels=(-L "${suite#release:}")
        step configure cmake -S . -B "$release_tree" -DGALEJO_WERROR=ON
        step build cmake --build "$release_tree" -j"$jobs"
        # Every real-window test runs a whole desktop of its own, and a bus
        # that answers late under that load costs the late call only, never
        # the bus, so the suites need no spare cores.
        step tests run_ctest "$release_tree" "${labels[@]}"
        show_skips "$release_tree" tests
        ;;
    asan)
        step asan-configure cmake -S . -B "$asan_tree" -DGALEJO_WERROR=ON -DGALEJO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
        step asan-build cmake --build "$asan_tree" -j"$jobs"
        # The Windows build and the page are not native binaries, and the
        # package is built from the release build: the sanitizers have
        # nothing to add there.
        ASAN_OPTIONS=detect_leaks=1 step asan-tests run_ctest "$asan_tree" -LE 'wine|package|web'
        show_skips "$asan_tree" asan-tests
        ;;
    fuzz)
        # The form reader and the bus wire reader under libFuzzer for a
        # minute each, side by side.
        step fuzz-configure cmake -S . -B "$fuzz_tree" -DCMAKE_CXX_COMPILER=clang++ -DGALEJO_FUZZ=ON
        step fuzz-build cmake --build "$fuzz_tree" -j"$jobs" --target fuzz_form_reader fuzz_wire_reader
        jobs=2 step fuzz-tests run_ctest "$fuzz_tree" -R '^fuzz_'
        ;;
    *)
        echo "suites: no suite $suite (release, release:LABELS, asan or fuzz)" >&2
        exit 2
        ;;
    esac
done
