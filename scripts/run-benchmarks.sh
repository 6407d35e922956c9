#!/usr/bin/env bash
# Runs every benchmark of a build folder (ctest label "bench"), then repeats
# the browser's comparisons (each against its baseline of the same run) in
# one place at the end, and the table of performance goals: each ratio that
# scripts/benchmark-goals.txt names, its goal beside it.
#   run-benchmarks.sh [build folder]
# BENCH_RUNS=N runs the benchmarks N times in a row and ends with each goal's
# figure in every run and the number of runs that met it (a goal holds when
# it is met in five runs in a row on a loaded machine). BENCH_TESTS=<regex>
# runs only the ctest tests it matches (e.g. "browser|page_stream").
# One run of every benchmark has to stay under BENCH_LIMIT_MINUTES (15).
set -euo pipefail
build_dir=${1:-build/default}
runs=${BENCH_RUNS:-1}
tests=${BENCH_TESTS:-}
limit_minutes=${BENCH_LIMIT_MINUTES:-15}
here="$(dirname "$0")"
goals="$here/benchmark-goals.txt"
status=0
logs=()
select=()
if [[ -n "$tests" ]]; then
  select=(-R "$tests")
fi
for ((run = 1; run <= runs; ++run)); do
  if ((runs == 1)); then
    log="$build_dir/benchmarks.log"
  else
    log="$build_dir/benchmarks.$run.log"
    echo "== Run $run of $runs =="
  fi
  logs+=("$log")
  started=$(date +%s)
  ctest --test-dir "$build_dir" -L bench "${select[@]}" --output-on-failure -V 2>&1 | tee "$log" ||
    status=$?
  seconds=$(($(date +%s) - started))
  echo
  echo "== Browser: page -> native -> page, client start, zarn scheme =="
  grep -E "BM_(BareChannelRoundTrip|EmCallMethodRoundTrip|ClientStartToPageLoaded|BareViewStartToPageLoaded|Xhr|PlainReadOfSchemeFile|SchemeHandler)" \
    "$log" | sed -E 's/^[0-9]+: //' || echo "(no browser benchmark ran)"
  echo
  echo "== Performance goals: each ratio against its baseline of the same run =="
  bash "$here/benchmark-goals-table.sh" "$goals" "$log"
  echo
  echo "The benchmarks took $((seconds / 60)) min $((seconds % 60)) s (at most $limit_minutes min)."
  if [[ -z "$tests" ]] && ((seconds > limit_minutes * 60)); then
    echo "TOO SLOW: the benchmarks took longer than $limit_minutes minutes"
  fi
done
if ((runs > 1)); then
  echo
  echo "== Performance goals over $runs runs: the figure of each run =="
  bash "$here/benchmark-goals-table.sh" "$goals" "${logs[@]}"
fi
exit "$status"
