#!/usr/bin/env bash
# Runs every wire fuzz target of a fuzz build for a bounded time from its
# stored corpus; new inputs go to a scratch folder, findings to findings/.
set -euo pipefail
build_dir=${1:-build/fuzz}
seconds=${2:-60}
corpus=chat_sdk/fuzz/corpus
mkdir -p "$build_dir/findings"
for target in login_resp room_bin tars_skip frame_unpack; do
  scratch="$build_dir/corpus/$target"
  mkdir -p "$scratch"
  "$build_dir/bin/quillet_fuzz_$target" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -artifact_prefix="$build_dir/findings/$target-" \
    "$scratch" "$corpus/$target"
done
