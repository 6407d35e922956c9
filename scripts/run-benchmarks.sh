#!/usr/bin/env bash
# Runs every benchmark of a build folder (ctest label "bench"), then repeats
# the browser's comparisons (each against its baseline of the same run) in
# one place at the end, and the table of performance goals: each ratio that
# scripts/benchmark-goals.txt names, its goal beside it.
set -euo pipefail
build_dir=${1:-build/default}
log="$build_dir/benchmarks.log"
goals="$(dirname "$0")/benchmark-goals.txt"
status=0
ctest --test-dir "$build_dir" -L bench --output-on-failure -V 2>&1 | tee "$log" || status=$?
echo
echo "== Browser: page -> native -> page, client start, zarn scheme =="
grep -E "BM_(BareChannelRoundTrip|EmCallMethodRoundTrip|ClientStartToPageLoaded|Xhr|PlainReadOfSchemeFile|SchemeHandler)" \
  "$log" | sed -E 's/^[0-9]+: //' || echo "(no browser benchmark ran)"
echo
echo "== Performance goals: each ratio against its baseline of the same run =="
bash "$(dirname "$0")/benchmark-goals-table.sh" "$goals" "$log"
exit "$status"
