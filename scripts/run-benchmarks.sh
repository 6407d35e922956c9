#!/usr/bin/env bash
# Runs every benchmark of a build folder (ctest label "bench").
set -euo pipefail
build_dir=${1:-build/default}
ctest --test-dir "$build_dir" -L bench --output-on-failure -V
