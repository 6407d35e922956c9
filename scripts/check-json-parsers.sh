#!/usr/bin/env bash
# Fails when code of the tree (first argument, default: the current folder)
# calls a JSON library's parser directly. Every JSON text goes through the one
# guarded parse of platform/base/json.cc, which bounds size and nesting before
# a parser sees the text and answers failures as codes.
set -uo pipefail
root=${1:-.}
pattern='Json::Reader|Json::CharReader|CharReaderBuilder|newCharReader|parseFromStream|'
pattern+='QJsonDocument::from(Json|BinaryData|RawData)|QCborValue::fromCbor|cJSON_Parse|'
pattern+='nlohmann::|rapidjson|simdjson|yyjson_read|json_tokener_parse|json_loads|'
pattern+='boost::json::parse|read_json[[:space:]]*\('
found=$(grep -rnE "$pattern" "$root" \
  --include='*.c' --include='*.cc' --include='*.cpp' --include='*.cxx' \
  --include='*.h' --include='*.hh' --include='*.hpp' --include='*.mm' \
  --exclude-dir=build --exclude-dir=.git |
  grep -v "^$root/platform/base/json\.cc:")
if [[ -n "$found" ]]; then
  echo "JSON parsed outside platform::base::ParseJson / ParseJsonStatus:"
  echo "$found"
  exit 1
fi
exit 0
