#!/usr/bin/env bash
# Runs every wire fuzz target of a fuzz build from its stored corpus; the
# targets share one time budget (the second argument, in seconds) equally, so
# a new target does not lengthen the phase. New inputs go to a scratch folder,
# findings to findings/.
set -euo pipefail
build_dir=${1:-build/fuzz}
total_seconds=${2:-240}
corpus=chat_sdk/fuzz/corpus
mkdir -p "$build_dir/findings"
targets=(login_resp room_bin tars_skip frame_unpack history_entry)
seconds=$(( total_seconds / ${#targets[@]} ))
(( seconds > 0 )) || seconds=1
for target in "${targets[@]}"; do
  echo "fuzzing $target for ${seconds}s"
  scratch="$build_dir/corpus/$target"
  mkdir -p "$scratch"
  "$build_dir/bin/quillet_fuzz_$target" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -artifact_prefix="$build_dir/findings/$target-" \
    "$scratch" "$corpus/$target"
done
