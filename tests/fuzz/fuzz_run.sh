#!/bin/bash
# Fuzzes one reader from its seeds, tests/fuzz/corpus/KIND, with its
# dictionary, tests/fuzz/KIND.dict, where it has one; KIND is the fuzzer's
# name without fuzz_ and _reader (form: the form reader, its seeds the
# program's own description among them; wire: the bus relay's wire reader).
#   fuzz_run.sh FUZZER WORKDIR [libFuzzer flags...]
# New inputs go to WORKDIR/corpus, crashing ones to WORKDIR/artifacts; the
# seeds in the source tree are only read. The status is the fuzzer's: zero
# only if nothing crashed, leaked, hung or broke a sanitizer rule.
# A long run on three cores, for example:
#   tests/fuzz/fuzz_run.sh build-fuzz/tests/fuzz/fuzz_form_reader build-fuzz/long \
#       -jobs=3 -workers=3 -runs=4000000
set -euo pipefail
fuzzer=$1
work=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
kind=$(basename "$fuzzer")
kind=${kind#fuzz_}
kind=${kind%_reader}
[ -d "$here/corpus/$kind" ] || { echo "fuzz_run.sh: no seeds in $here/corpus/$kind" >&2; exit 2; }
dictionary=()
[ -f "$here/$kind.dict" ] && dictionary=(-dict="$here/$kind.dict")

mkdir -p "$work/corpus" "$work/artifacts"
exec "$fuzzer" \
    "${dictionary[@]}" \
    -max_len=8192 \
    -timeout=10 \
    -rss_limit_mb=2048 \
    -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" \
    "$@" \
    "$work/corpus" "$here/corpus/$kind"
