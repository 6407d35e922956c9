// Turns the recovery text the host keeps for the plug-in into the calls that
// restore playback after a crash.
#ifndef PLUGINS_ORVATH_RECOVERY_INFO_H_
#define PLUGINS_ORVATH_RECOVERY_INFO_H_

#include <functional>
#include <string>
#include <vector>

struct RecoveryAction {
  std::string key;
  std::string data;
  bool operator==(const RecoveryAction& other) const {
    return key == other.key && data == other.data;
  }
};

struct RecoveryInfo {
  std::vector<RecoveryAction> actions;
  std::string login;  // the Init data, opened
  std::string cache;
  std::string user;
  // 0 actions to replay; 1 nothing but the login, cache and user data;
  // 2 no login data; 3 no cache data (2 and 3 replay nothing).
  int error_code = 0;
  std::vector<std::string> log_lines;
};

// |open_login| turns the stored Init data into its plain text; false when it
// cannot (the record then counts as missing). Records that are cut, lack ":"
// or their end tag, or are not UTF-8 are skipped; nothing is read past the
// text.
RecoveryInfo PlayerExt_GetRecoveryInfo(
    const std::string& text,
    const std::function<bool(const std::string& stored, std::string* plain)>& open_login);

#endif  // PLUGINS_ORVATH_RECOVERY_INFO_H_
