#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build from its stored corpus with its
# dictionary. The targets share one wall-clock budget (the second argument, in
# seconds): they run side by side, one per core (FUZZ_JOBS, default all
# cores), each for budget x jobs / targets seconds, so a new target does not
# lengthen the phase. New inputs go to a scratch folder, findings to
# findings/, each target's output to logs/. Every target runs even when an
# earlier one finds a fault; the script then fails, naming them. Each target
# must reach MIN_RUNS runs (default 100000): one that does not has not been
# fuzzed enough to say anything, so the script fails naming it too.
set -uo pipefail
build_dir=${1:-build/fuzz}
total_seconds=${2:-300}
jobs=${FUZZ_JOBS:-$(nproc)}
min_runs=${MIN_RUNS:-100000}
mkdir -p "$build_dir/findings" "$build_dir/logs"
# Each target: "<program in bin/> <corpus folder> <dictionary> [libFuzzer options]".
# task_answer hands every input to the delivery thread, so each input's
# allocations and frees never balance on the fuzzing thread and libFuzzer
# would run a whole LeakSanitizer scan after every input (twelve times
# slower); its leaks are left to the corpus replay under `make asan`.
targets=(
  "quillet_fuzz_login_resp chat_sdk/fuzz/corpus/login_resp chat_sdk/fuzz/dict/tars.dict"
  "quillet_fuzz_room_bin chat_sdk/fuzz/corpus/room_bin chat_sdk/fuzz/dict/tars.dict"
  "quillet_fuzz_tars_skip chat_sdk/fuzz/corpus/tars_skip chat_sdk/fuzz/dict/tars.dict"
  "quillet_fuzz_frame_unpack chat_sdk/fuzz/corpus/frame_unpack chat_sdk/fuzz/dict/frame.dict"
  "quillet_fuzz_history_entry chat_sdk/fuzz/corpus/history_entry chat_sdk/fuzz/dict/history_entry.dict"
  "quillet_fuzz_notice chat_sdk/fuzz/corpus/notice chat_sdk/fuzz/dict/tars.dict"
  "quillet_fuzz_task_answer chat_sdk/fuzz/corpus/task_answer chat_sdk/fuzz/dict/tars.dict -detect_leaks=0"
  "quillet_fuzz_dispatch_answer chat_sdk/fuzz/corpus/dispatch_answer chat_sdk/fuzz/dict/access_answers.dict"
  "quillet_fuzz_config_answer chat_sdk/fuzz/corpus/config_answer chat_sdk/fuzz/dict/access_answers.dict"
  "quillet_fuzz_stored_summary chat_sdk/fuzz/corpus/stored_summary chat_sdk/fuzz/dict/stored_summary.dict"
  "installer_fuzz_exports installer/fuzz/corpus/exports installer/fuzz/exports.dict"
  "vorla_fuzz_ipc_message src/vorla_extension_system/ipc/fuzz/corpus src/vorla_extension_system/ipc/fuzz/ipc_message.dict"
  "zarn_fuzz_unzip plugins/ambrel/unzip/fuzz/corpus plugins/ambrel/unzip/fuzz/unzip.dict"
  "hollin_fuzz_archive plugins/hollin/fuzz/corpus plugins/hollin/fuzz/archive.dict"
  "platform_fuzz_json platform/base/fuzz/corpus platform/base/fuzz/json.dict"
  "platform_fuzz_wav platform/base/fuzz/wav_corpus platform/base/fuzz/wav.dict"
  "plugins_fuzz_page_params plugins/fuzz/corpus plugins/fuzz/page_params.dict"
  "kxplayer_fuzz_playlist platform/player_lib/fuzz/corpus platform/player_lib/fuzz/playlist.dict"
  "mirabel_fuzz_kws_options speech_engine/fuzz/corpus/kws_options speech_engine/fuzz/kws_options.dict"
)
(( jobs > ${#targets[@]} )) && jobs=${#targets[@]}
(( jobs > 0 )) || jobs=1
seconds=$(( total_seconds * jobs / ${#targets[@]} ))
(( seconds > 0 )) || seconds=1
echo "fuzzing ${#targets[@]} targets, $jobs at a time, ${seconds}s each"

run_one() {
  local target=$1 corpus=$2 dict=$3
  shift 3
  local scratch="$build_dir/corpus/$target"
  mkdir -p "$scratch"
  "$build_dir/bin/$target" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -dict="$dict" -print_final_stats=1 "$@" \
    -artifact_prefix="$build_dir/findings/$target-" \
    "$scratch" "$corpus" >"$build_dir/logs/$target.log" 2>&1
}

declare -A pid_of
for entry in "${targets[@]}"; do
  read -r target corpus dict options <<<"$entry"
  while (( $(jobs -rp | wc -l) >= jobs )); do
    wait -n
  done
  # shellcheck disable=SC2086 # options are separate words
  run_one "$target" "$corpus" "$dict" ${options:-} &
  pid_of[$target]=$!
done

failed=()
few=()
for entry in "${targets[@]}"; do
  read -r target _ <<<"$entry"
  if ! wait "${pid_of[$target]}"; then
    failed+=("$target")
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build_dir/logs/$target.log" | tail -1)
  echo "$target: ${runs:-?} runs"
  if [[ -z "$runs" ]] || (( runs < min_runs )); then
    few+=("$target")
  fi
done
if (( ${#few[@]} )); then
  echo "below $min_runs runs: ${few[*]}"
fi
if (( ${#failed[@]} )); then
  for target in "${failed[@]}"; do
    echo "== $target found a fault (see $build_dir/logs/$target.log):"
    grep -E "^==[0-9]+==ERROR|^SUMMARY|Test unit written" "$build_dir/logs/$target.log" | head -5
  done
fi
if (( ${#failed[@]} || ${#few[@]} )); then
  exit 1
fi
