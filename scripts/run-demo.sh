#!/usr/bin/env bash
# Opens the demo classroom from a build folder.
set -euo pipefail
build_dir=${1:-build/default}
if [ ! -x "$build_dir/bin/zarnclient" ]; then
  echo "run-demo: the host program is not part of this build yet; nothing to show." >&2
  exit 0
fi
exec "$build_dir/bin/zarnclient" "${@:2}"
