#!/usr/bin/env bash
# Runs the unit and e2e tests of a preset again and again under load:
#   run-stress.sh <preset> <parallel jobs> <runs>
# First every test program runs once whole (all its tests in one process, see
# run-test-programs.sh). Stops at the first run that has a failure and exits
# non-zero; each run starts every test afresh, so nothing that failed is
# retried into a pass.
set -euo pipefail
preset=${1:-default}
jobs=${2:-16}
runs=${3:-20}
bash "$(dirname "$0")/run-test-programs.sh" "$preset" "$jobs" ||
  { echo "a test program failed run whole"; exit 1; }
for run in $(seq 1 "$runs"); do
  echo "stress run $run of $runs"
  ctest --preset "$preset" -j "$jobs" -L 'unit|e2e' --output-on-failure ||
    { echo "stress run $run failed"; exit 1; }
done
echo "all $runs stress runs passed"
