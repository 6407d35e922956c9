/*
 * Folds the stored records, in text order, into a RecoveryInfo: a later record replaces or cancels
 * the earlier ones it outdates, so the list holds what is still to be replayed, not a history.
 * Login, cache and user data stay out of that list during the scan, where a clearing record cannot
 * touch them, and go in front of it at the end.
 */
#include "plugins/orvath/recovery_info.h"

#include <algorithm>

#include "platform/base/json.h"

namespace {

constexpr const char kStartTag[] = "<extensiion_recovery>";
constexpr const char kEndTag[] = "</extensiion_recovery>";

// Decodes each sequence to refuse overlong forms, surrogates and codes past 0x10FFFF as well as
// bad bytes: C0 AF gives 0x2F in two bytes, below 0x80, so it fails. Empty text passes.
bool IsUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    unsigned int code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2;
      code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3;
      code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4;
      code = c & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size())
      return false;
    for (size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80)
        return false;
      code = (code << 6) | (next & 0x3F);
    }
    if ((length == 2 && code < 0x80) || (length == 3 && code < 0x800) ||
        (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
}

bool HasFileId(const std::string& data) {
  Json::Value root;
  return platform::base::ParseJsonObject(data, &root) && root["fileId"].isString() &&
         !root["fileId"].asString().empty();
}

void RemoveKey(std::vector<RecoveryAction>* actions, const std::string& key) {
  actions->erase(std::remove_if(actions->begin(), actions->end(),
                                [&](const RecoveryAction& a) { return a.key == key; }),
                 actions->end());
}

// The replaced call moves to the end, so the list follows the order of the latest calls.
void Add(std::vector<RecoveryAction>* actions, const std::string& key, const std::string& data) {
  RemoveKey(actions, key);
  actions->push_back(RecoveryAction{key, data});
}

}  // namespace

RecoveryInfo PlayerExt_GetRecoveryInfo(
    const std::string& text,
    const std::function<bool(const std::string& stored, std::string* plain)>& open_login) {
  RecoveryInfo info;
  const size_t start_length = sizeof(kStartTag) - 1;
  const size_t end_length = sizeof(kEndTag) - 1;
  size_t position = 0;
  while (true) {
    const size_t start = text.find(kStartTag, position);
    if (start == std::string::npos)
      break;
    const size_t body = start + start_length;
    const size_t end = text.find(kEndTag, body);
    if (end == std::string::npos)
      break;  // a cut last record
    // Set before the checks below, so that each "continue" goes on after this record.
    position = end + end_length;
    // A record inside which another one starts lost its own end: skip to the
    // inner one.
    const size_t inner = text.find(kStartTag, body);
    if (inner != std::string::npos && inner < end) {
      position = inner;
      continue;
    }
    // Only the first colon splits, so JSON data keeps its own; one found past the end tag belongs
    // to later text.
    const size_t colon = text.find(':', body);
    if (colon == std::string::npos || colon > end)
      continue;
    const std::string key = text.substr(body, colon - body);
    const std::string data = text.substr(colon + 1, end - colon - 1);
    if (key.empty() || !IsUtf8(key) || !IsUtf8(data))
      continue;

    if (key == "Init") {
      std::string plain;
      // An Init that cannot be opened also wipes the login of an earlier one.
      info.login = open_login && open_login(data, &plain) ? plain : std::string();
    } else if (key == "SetCacheInfo") {
      info.cache = data;
    } else if (key == "SetUserInfo") {
      info.user = data;
    } else if (key == "Stop" || key == "PlayFiles" || key == "PrePlayFile") {
      // These start playback afresh or end it: PlayFiles, Pause, Stop leaves an empty list.
      info.actions.clear();
      info.log_lines.push_back("PlayerExt_GetRecoveryInfo clear actionlist key:" + key);
      if (key != "Stop")
        info.actions.push_back(RecoveryAction{key, data});
    } else if (key == "play_file_index" || (key == "SeekTo" && HasFileId(data))) {
      // Choosing a file outdates all but the list it is chosen from: PlayFiles, Pause,
      // play_file_index becomes PlayFiles, play_file_index. Without a PlayFiles that has data, the
      // other actions stay.
      auto play_files =
          std::find_if(info.actions.begin(), info.actions.end(), [](const RecoveryAction& a) {
            return a.key == "PlayFiles" && !a.data.empty();
          });
      if (play_files != info.actions.end()) {
        // A copy, because assign() must not be given a reference into its own vector.
        const RecoveryAction kept = *play_files;
        info.actions.assign(1, kept);
        info.log_lines.push_back("PlayerExt_GetRecoveryInfo  clear actionlist key:" + key);
      }
      Add(&info.actions, key, data);
    } else if (key == "SeekTo") {
      // Both kinds of seek share one key, so adding a plain one would remove the seek that names
      // its file; the plain one is dropped instead.
      const bool targeted =
          std::any_of(info.actions.begin(), info.actions.end(), [](const RecoveryAction& a) {
            return a.key == "SeekTo" && HasFileId(a.data);
          });
      if (!targeted)
        Add(&info.actions, key, data);
    } else if (key == "Pause" || key == "Resume") {
      // The two cancel each other: only the later one is replayed.
      RemoveKey(&info.actions, key == "Pause" ? "Resume" : "Pause");
      Add(&info.actions, key, data);
    } else {
      Add(&info.actions, key, data);
    }
  }

  // With both missing, the login decides the code: 2.
  if (info.login.empty() || info.cache.empty()) {
    info.actions.clear();
    info.error_code = info.login.empty() ? 2 : 3;
    info.log_lines.push_back("PlayerExt_GetRecoveryInfo loginInfo or cacheInfo empty");
    return info;
  }
  // Tested before the insertion below, after which the list is never empty.
  if (info.actions.empty())
    info.error_code = 1;
  std::vector<RecoveryAction> front;
  front.push_back(RecoveryAction{"Init", info.login});
  front.push_back(RecoveryAction{"SetCacheInfo", info.cache});
  if (!info.user.empty())
    front.push_back(RecoveryAction{"SetUserInfo", info.user});
  info.actions.insert(info.actions.begin(), front.begin(), front.end());
  return info;
}
