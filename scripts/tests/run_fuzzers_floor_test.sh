#!/usr/bin/env bash
# run-fuzzers.sh fails when a target stays below its run floor, even when no
# target found a fault, and passes when every target reaches it. The targets
# are stand-ins that print libFuzzer's final count.
set -uo pipefail
script="$(dirname "$0")/../run-fuzzers.sh"
build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT
mkdir -p "$build/bin"
for target in $(sed -n 's/^  "\([a-z_]*\) .*/\1/p' "$script"); do
  printf '#!/bin/sh\necho "stat::number_of_executed_units: 500"\n' >"$build/bin/$target"
  chmod +x "$build/bin/$target"
done
if MIN_RUNS=501 bash "$script" "$build" 1 >"$build/out" 2>&1; then
  echo "a target below its floor passed:"; cat "$build/out"; exit 1
fi
grep -q "below 501 runs:" "$build/out" || { echo "the target below its floor is not named"; exit 1; }
if ! MIN_RUNS=500 bash "$script" "$build" 1 >"$build/out" 2>&1; then
  echo "targets at their floor failed:"; cat "$build/out"; exit 1
fi
echo ok
