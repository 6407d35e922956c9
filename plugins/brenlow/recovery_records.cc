#include "plugins/brenlow/recovery_records.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

#include <json/value.h>

#include "platform/base/json.h"
#include "platform/base/shown_text.h"
#include "plugins/brenlow/play_channels.h"
#include "src/extension/crash_recovery/recovery_record_format.h"

namespace brenlow {
namespace {

const char kKeyPrefix[] = "zego_";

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

// The methods keyed by a play channel.
bool IsPlayChannelMethod(const std::string& method) {
  return method == "PlayStream" || method == "ActivateAudioPlayStream" ||
         method == "ActivateVideoPlayStream";
}

// Whether |number| names a channel or device type the SDK serves, for a
// method whose key ends with it. The SDK answers the others false, and the
// page has that answer as a success: saved, a page making numbers up would
// fill the key bound with rows of nothing, and the live state after them
// would no longer be saved.
bool ServedNumber(const std::string& method, long long number) {
  long long end = 0;
  if (IsPlayChannelMethod(method))
    end = ems::kMaxPlayChannels;
  else if (method == "StartPublish2" || method == "SetVideoFilterFactory")
    end = ems::kMaxPublishChannels;
  else if (method == "SetAudioDevice")
    end = ems::kAudioDeviceTypes;
  else
    return true;
  return number >= 0 && number < end;
}

}  // namespace

bool BackupKey(const std::string& method,
               const std::string& params,
               std::string* key,
               long long* number_out) {
  if (number_out)
    *number_out = 0;
  const bool keyed = method == "SetBeautifyParam" || method == "SetAudioDevice" ||
                     method == "StartPublish2" || method == "SetVideoFilterFactory" ||
                     IsPlayChannelMethod(method);
  if (!keyed) {
    *key = method;
    return true;
  }
  Json::Value root;
  if (!platform::base::ParseJson(params, &root))
    return false;
  long long number = 0;
  if (method == "SetBeautifyParam")
    number = Number(root, "type");
  else if (method == "SetAudioDevice")
    number = Number(root, "deviceType");
  else if (method == "StartPublish2" || method == "SetVideoFilterFactory")
    number = Number(root, "idx");
  else if (root.isObject() && root["nChannelIdx"].isInt())
    number = root["nChannelIdx"].asInt();
  else
    number = Number(root, "uiChnIndex");
  *key = method + "_" + std::to_string(number);
  if (number_out)
    *number_out = number;
  return true;
}

bool StartsTheSdk(const std::string& method) {
  return method == "StartEngine" || method == "InitSDK";
}

bool StopsTheSdk(const std::string& method) {
  return method == "DestroyEngine" || method == "UninitSDK";
}

void RecoveryRows::Seed(const std::vector<std::pair<std::string, std::string>>& records) {
  for (const auto& record : records) {
    auto row = rows_.find(record.first);
    if (row != rows_.end())
      bytes_ -= row->first.size() + row->second.size();
    rows_[record.first] = record.second;
    bytes_ += record.first.size() + record.second.size();
  }
}

void RecoveryRows::Clear() {
  rows_.clear();
  bytes_ = 0;
}

void RecoveryRows::Remove(const std::string& key, std::vector<StoreStep>* steps) {
  auto row = rows_.find(key);
  if (row == rows_.end())
    return;
  bytes_ -= row->first.size() + row->second.size();
  rows_.erase(row);
  steps->push_back({StoreStep::Kind::kRemove, key, std::string()});
}

bool NeverSaved(const std::string& method) {
  return method == "IsStreamAudioMuted" || method == "IsStreamVideoMuted";
}

std::vector<StoreStep> RecoveryRows::Apply(const std::string& method,
                                           const std::string& params,
                                           std::string* note) {
  note->clear();
  std::vector<StoreStep> steps;
  if (NeverSaved(method))
    return steps;
  if (method == "StopPlayStream") {
    // The stop is saved as the absence of what it stopped: the rows of the
    // plays of its stream go (the SDK stops it on every channel), and the
    // activation rows of the one channel whose settings the engine forgets
    // with the stream: the lowest that played it without "rtmp".
    Json::Value root;
    if (!platform::base::ParseJson(params, &root) || !root.isObject() ||
        !root["pszStreamID"].isString())
      return steps;
    const std::string stream = root["pszStreamID"].asString();
    const std::string play_prefix = std::string(kKeyPrefix) + "PlayStream_";
    std::vector<std::string> gone;
    long long forgotten = -1;  // the channel whose activations go, if any
    for (const auto& row : rows_) {
      if (row.first.compare(0, play_prefix.size(), play_prefix) != 0)
        continue;
      Json::Value play;
      if (!platform::base::ParseJson(row.second, &play) || !play.isObject() ||
          !play["pszStreamID"].isString() || play["pszStreamID"].asString() != stream)
        continue;
      gone.push_back(row.first);
      const long long channel = std::atoll(row.first.c_str() + play_prefix.size());
      if (!play.isMember("rtmp") && (forgotten < 0 || channel < forgotten))
        forgotten = channel;
    }
    if (forgotten >= 0) {
      gone.push_back(kKeyPrefix + std::string("ActivateAudioPlayStream_") +
                     std::to_string(forgotten));
      gone.push_back(kKeyPrefix + std::string("ActivateVideoPlayStream_") +
                     std::to_string(forgotten));
    }
    for (const std::string& key : gone)
      Remove(key, &steps);
    return steps;
  }
  if (method == "StopPublish") {
    // Likewise: the channel's publish goes, and no row stands for the stop.
    Json::Value root;
    if (platform::base::ParseJson(params, &root))
      Remove(kKeyPrefix + std::string("StartPublish2_") + std::to_string(Number(root, "idx")),
             &steps);
    return steps;
  }
  std::string key;
  long long number = 0;
  if (!BackupKey(method, params, &key, &number)) {
    *note = "ExtensionRecoveryProc backupinfo parse error " + platform::base::ShownText(params);
    return steps;
  }
  // A channel the SDK does not serve holds no state: no row per number a
  // page makes up.
  if (!ServedNumber(method, number))
    return steps;
  key = kKeyPrefix + key;
  auto row = rows_.find(key);
  // A getter changes nothing, so an unchanged repeat need not be saved
  // again; a setter's repeat moves its row to where the call stands.
  if (row != rows_.end() && method.compare(0, 3, "Get") == 0 && row->second == params)
    return steps;
  if (params.find(extension_recovery::kRecordClose) != std::string::npos) {
    // The store could not frame it; the key's earlier row stays.
    *note = "zego_ext recovery record refused by the store, key=" + key;
    return steps;
  }
  if (row == rows_.end() && rows_.size() >= kMaxRecoveryKeys) {
    *note = "zego_ext recovery record of a key past " + std::to_string(kMaxRecoveryKeys) +
            " keys not saved, key=" + key;
    return steps;
  }
  const size_t before = row == rows_.end() ? 0 : key.size() + row->second.size();
  const size_t after = key.size() + params.size();
  if (bytes_ - before + after > kMaxRecoveryBytes) {
    *note = "zego_ext recovery record past " + std::to_string(kMaxRecoveryBytes) +
            " bytes of records not saved, key=" + key;
    return steps;
  }
  bytes_ = bytes_ - before + after;
  rows_[key] = params;
  steps.push_back({StoreStep::Kind::kReplace, key, params});
  return steps;
}

std::vector<StoreStep> CoalesceSteps(std::vector<StoreStep> steps) {
  std::unordered_map<std::string, size_t> last;
  for (size_t i = 0; i < steps.size(); ++i)
    last[steps[i].key] = i;
  std::vector<StoreStep> kept;
  kept.reserve(last.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    if (last[steps[i].key] == i)
      kept.push_back(std::move(steps[i]));
  }
  return kept;
}

std::vector<std::pair<std::string, std::string>> ReplayOrder(
    std::vector<std::pair<std::string, std::string>> records) {
  std::stable_partition(records.begin(), records.end(), [](const auto& record) {
    return StartsTheSdk(MethodOfKey(record.first));
  });
  return records;
}

std::vector<std::pair<std::string, std::string>> ParseRecoveryRecords(const std::string& text,
                                                                 size_t* refused_keys) {
  // The page chooses many keys (a stream ID per StopPlayStream): each repeat
  // is found by hash, and its earlier place is left empty and dropped at the
  // end, so the parse stays linear in the records.
  std::vector<std::pair<std::string, std::string>> slots;
  std::vector<bool> superseded;
  std::unordered_map<std::string, size_t> place_of_key;
  const size_t open_length = sizeof(extension_recovery::kRecordOpen) - 1;
  size_t position = 0;
  size_t refused = 0;  // records of keys past the bound
  for (;;) {
    const size_t open = text.find(extension_recovery::kRecordOpen, position);
    if (open == std::string::npos)
      break;
    const size_t key_start = open + open_length;
    const size_t separator = text.find(':', key_start);
    const size_t close = text.find(extension_recovery::kRecordClose, key_start);
    if (separator == std::string::npos || close == std::string::npos || separator > close)
      break;
    position = close + sizeof(extension_recovery::kRecordClose) - 1;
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
