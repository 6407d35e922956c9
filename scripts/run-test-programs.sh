#!/usr/bin/env bash
# Runs every GoogleTest program of a preset's unit and e2e tests whole: the
# program without a test filter, all its tests in one process. ctest runs each
# test in a process of its own, which hides state that one test leaves for the
# next and faults at the end of a process; this run shows them.
#   run-test-programs.sh <preset> <parallel jobs>
# The programs, their environment, working folder and time-outs come from
# ctest's own list of the tests. Each program's output goes to
# build/<preset>/whole-programs/<program>.log; the exit code is not 0 when a
# program failed.
set -euo pipefail
preset=${1:-default}
jobs=${2:-8}
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build/$preset/whole-programs"
rm -rf "$out"
mkdir -p "$out"

ctest --preset "$preset" -L 'unit|e2e' --show-only=json-v1 > "$out/tests.json"
# One line per program: {program, serial, timeout, directory, environment}.
# Only tests that name a GoogleTest filter belong to a program run whole; a
# test of another kind already runs as it is.
jq -c '
  [.tests[]
   | select(any(.command[1:][]?; startswith("--gtest_filter=")))
   | {program: .command[0],
      properties: ((.properties // []) | map({(.name): .value}) | add // {})}]
  | group_by(.program)[]
  | {program: .[0].program,
     serial: any(.[]; .properties.RUN_SERIAL == true),
     timeout: (map(.properties.TIMEOUT // 1500) | add),
     directory: (.[0].properties.WORKING_DIRECTORY // ""),
     environment: (.[0].properties.ENVIRONMENT // [])}
' "$out/tests.json" > "$out/programs.jsonl"
count=$(wc -l < "$out/programs.jsonl")
if [ "$count" -eq 0 ]; then
  echo "run-test-programs: ctest listed no test program" >&2
  exit 1
fi

# run_program <json line>: one program whole, bounded by the sum of its tests'
# time-outs; prints one result line.
run_program() {
  local line=$1 program name timeout directory code start
  program=$(jq -r .program <<<"$line")
  name=$(basename "$program")
  timeout=$(jq -r .timeout <<<"$line")
  directory=$(jq -r .directory <<<"$line")
  local environment=()
  mapfile -t environment < <(jq -r '.environment[]' <<<"$line")
  start=$(date +%s)
  code=0
  (
    [ -z "$directory" ] || cd "$directory"
    exec env "${environment[@]}" timeout --kill-after=30 "$timeout" "$program"
  ) > "$out/$name.log" 2>&1 || code=$?
  if [ "$code" -eq 0 ]; then
    echo "ok     $name ($(( $(date +%s) - start )) s)"
  else
    echo "FAILED $name (exit code $code, log $out/$name.log)"
  fi
}
export -f run_program
export out

echo "running $count test programs whole"
# The programs whose tests must run alone run one after another, after the
# others, which run $jobs at a time.
jq -c 'select(.serial | not)' "$out/programs.jsonl" |
  tr '\n' '\0' | xargs -0 -r -P "$jobs" -I{} bash -c 'run_program "$1"' _ {} |
  tee "$out/results.txt"
jq -c 'select(.serial)' "$out/programs.jsonl" |
  tr '\n' '\0' | xargs -0 -r -P 1 -I{} bash -c 'run_program "$1"' _ {} |
  tee -a "$out/results.txt"

failed=$(grep -c '^FAILED' "$out/results.txt" || true)
if [ "$failed" -ne 0 ]; then
  grep '^FAILED' "$out/results.txt" | while read -r _ name _; do
    echo "--- end of $name:"
    tail -n 40 "$out/$name.log"
  done
  echo "run-test-programs: $failed of $count programs failed run whole"
  exit 1
fi
echo "all $count test programs passed run whole"
