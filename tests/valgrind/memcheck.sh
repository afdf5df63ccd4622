#!/bin/bash
# Runs a program under valgrind's memcheck, following forked children.
#   memcheck.sh VALGRIND LOG [--expect-stdout REGEX] PROGRAM [ARGS...]
# Passes only if the program ends with status 0, valgrind saw no memory error
# and no block definitely lost in any process, and (if given) standard output
# matches REGEX, which shows the run went the whole way.
set -uo pipefail
valgrind=$1
log=$2
shift 2
expect=""
if [[ ${1:-} == --expect-stdout ]]; then
    expect=$2
    shift 2
fi

out=$(mktemp)
trap 'rm -f "$out"' EXIT
# A status no program under test uses, so valgrind's verdict stands apart.
"$valgrind" --tool=memcheck --error-exitcode=97 --leak-check=full --show-leak-kinds=definite \
    --errors-for-leak-kinds=definite --child-silent-after-fork=no --log-file="$log" \
    "$@" >"$out"
status=$?

grep -E "ERROR SUMMARY|definitely lost|All heap blocks were freed" "$log" | sed 's/^==[0-9]*== //' | sort | uniq -c
if ((status == 97)); then
    echo "memcheck: valgrind found errors or definite leaks; see $log" >&2
    grep -B2 -A25 -E "Invalid|uninitialised|definitely lost in" "$log" | head -80 >&2
    exit 1
fi
if ((status != 0)); then
    echo "memcheck: $1 ended with status $status" >&2
    tail -20 "$out" >&2
    exit 1
fi
if [[ -n $expect ]] && ! grep -Eq -- "$expect" "$out"; then
    echo "memcheck: the output of $1 does not show '$expect'" >&2
    tail -20 "$out" >&2
    exit 1
fi
echo "memcheck: $(basename "$1"): status 0, no error, nothing definitely lost"
