#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build from its stored corpus; the
# targets share one time budget (the second argument, in seconds) equally, so
# a new target does not lengthen the phase. New inputs go to a scratch folder,
# findings to findings/.
set -euo pipefail
build_dir=${1:-build/fuzz}
total_seconds=${2:-240}
mkdir -p "$build_dir/findings"
# Each target: "<program in bin/> <corpus folder>".
targets=(
  "quillet_fuzz_login_resp chat_sdk/fuzz/corpus/login_resp"
  "quillet_fuzz_room_bin chat_sdk/fuzz/corpus/room_bin"
  "quillet_fuzz_tars_skip chat_sdk/fuzz/corpus/tars_skip"
  "quillet_fuzz_frame_unpack chat_sdk/fuzz/corpus/frame_unpack"
  "quillet_fuzz_history_entry chat_sdk/fuzz/corpus/history_entry"
  "quillet_fuzz_notice chat_sdk/fuzz/corpus/notice"
  "quillet_fuzz_task_answer chat_sdk/fuzz/corpus/task_answer"
  "quillet_fuzz_dispatch_answer chat_sdk/fuzz/corpus/dispatch_answer"
  "quillet_fuzz_config_answer chat_sdk/fuzz/corpus/config_answer"
  "quillet_fuzz_stored_summary chat_sdk/fuzz/corpus/stored_summary"
  "installer_fuzz_exports installer/fuzz/corpus/exports"
)
seconds=$(( total_seconds / ${#targets[@]} ))
(( seconds > 0 )) || seconds=1
for entry in "${targets[@]}"; do
  read -r target corpus <<<"$entry"
  echo "fuzzing $target for ${seconds}s"
  scratch="$build_dir/corpus/$target"
  mkdir -p "$scratch"
  "$build_dir/bin/$target" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -artifact_prefix="$build_dir/findings/$target-" \
    "$scratch" "$corpus"
done
