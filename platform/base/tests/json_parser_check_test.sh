#!/usr/bin/env bash
# The check finds a direct parser call in a small tree, passes a tree that
# only uses the guarded parse, and passes the real tree (first argument).
set -u
check="$1/scripts/check-json-parsers.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/a/platform/base" "$scratch/b/plugins/x"
printf 'Json::CharReaderBuilder b; // the guarded parse itself\n' >"$scratch/a/platform/base/json.cc"
printf 'bool ok = platform::base::ParseJson(text, &value);\n' >"$scratch/a/reader.cc"
bash "$check" "$scratch/a" >/dev/null || { echo "a guarded tree was refused"; exit 1; }
printf 'QJsonDocument d = QJsonDocument::fromJson(data);\n' >"$scratch/b/plugins/x/reader.cc"
if bash "$check" "$scratch/b" >/dev/null; then
  echo "a direct parser call was not found"
  exit 1
fi
bash "$check" "$1"
