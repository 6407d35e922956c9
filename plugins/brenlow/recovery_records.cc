#include "plugins/brenlow/recovery_records.h"

#include <unordered_map>

#include <json/value.h>

#include "platform/base/json.h"

namespace brenlow {
namespace {

const char kOpenTag[] = "<extensiion_recovery>";
const char kCloseTag[] = "</extensiion_recovery>";

long long Number(const Json::Value& root, const char* key) {
  if (!root.isObject())
    return 0;
  const Json::Value& member = root[key];
  if (member.isInt())
    return member.asInt();
  if (member.isUInt())
    return member.asUInt();
  return 0;
}

}  // namespace

std::string EncodeKeySuffix(const std::string& text) {
  std::string encoded;
  for (char c : text) {
    if (c == '%')
      encoded += "%25";
    else if (c == ':')
      encoded += "%3A";
    else
      encoded += c;
  }
  return encoded;
}

bool BackupKey(const std::string& method, const std::string& params, std::string* key) {
  const bool keyed = method == "StopPlayStream" || method == "SetBeautifyParam" ||
                     method == "SetAudioDevice" || method == "StartPublish2" ||
                     method == "PlayStream" || method == "ActivateAudioPlayStream" ||
                     method == "ActivateVideoPlayStream";
  if (!keyed) {
    *key = method;
    return true;
  }
  Json::Value root;
  if (!platform::base::ParseJson(params, &root))
    return false;
  if (method == "StopPlayStream") {
    const bool named = root.isObject() && root["pszStreamID"].isString();
    *key = named ? method + "_" + EncodeKeySuffix(root["pszStreamID"].asString()) : method;
    return true;
  }
  long long number = 0;
  if (method == "SetBeautifyParam")
    number = Number(root, "type");
  else if (method == "SetAudioDevice")
    number = Number(root, "deviceType");
  else if (method == "StartPublish2")
    number = Number(root, "idx");
  else if (root.isObject() && root["nChannelIdx"].isInt())
    number = root["nChannelIdx"].asInt();
  else
    number = Number(root, "uiChnIndex");
  *key = method + "_" + std::to_string(number);
  return true;
}

std::vector<std::pair<std::string, std::string>> ParseRecoveryRecords(const std::string& text,
                                                                 size_t* refused_keys) {
  // The page chooses many keys (a stream ID per StopPlayStream): each repeat
  // is found by hash, and its earlier place is left empty and dropped at the
  // end, so the parse stays linear in the records.
  std::vector<std::pair<std::string, std::string>> slots;
  std::vector<bool> superseded;
  std::unordered_map<std::string, size_t> place_of_key;
  const size_t open_length = sizeof(kOpenTag) - 1;
  size_t position = 0;
  size_t refused = 0;  // records of keys past the bound
  for (;;) {
    const size_t open = text.find(kOpenTag, position);
    if (open == std::string::npos)
      break;
    const size_t key_start = open + open_length;
    const size_t separator = text.find(':', key_start);
    const size_t close = text.find(kCloseTag, key_start);
    if (separator == std::string::npos || close == std::string::npos || separator > close)
      break;
    position = close + sizeof(kCloseTag) - 1;
    std::string key = text.substr(key_start, separator - key_start);
    auto found = place_of_key.find(key);
    if (found == place_of_key.end()) {
      if (place_of_key.size() >= kMaxRecoveryKeys) {
        ++refused;
        continue;
      }
      place_of_key.emplace(key, slots.size());
    } else {
      superseded[found->second] = true;
      found->second = slots.size();
    }
    slots.emplace_back(std::move(key), text.substr(separator + 1, close - separator - 1));
    superseded.push_back(false);
  }
  std::vector<std::pair<std::string, std::string>> records;
  records.reserve(place_of_key.size());
  for (size_t i = 0; i < slots.size(); ++i) {
    if (!superseded[i])
      records.push_back(std::move(slots[i]));
  }
  if (refused_keys)
    *refused_keys = refused;
  return records;
}

std::string MethodOfKey(const std::string& key) {
  const size_t first = key.find('_');
  if (first == std::string::npos)
    return "";
  const size_t second = key.find('_', first + 1);
  return key.substr(first + 1, second == std::string::npos ? std::string::npos
                                                           : second - first - 1);
}

}  // namespace brenlow
