// history.json: what the updater offered and installed before.
#ifndef PC_UPDATE_EXE_APP_HISTORY_CONFIG_H_
#define PC_UPDATE_EXE_APP_HISTORY_CONFIG_H_

#include <mutex>
#include <string>

class HistoryConfig {
 public:
  HistoryConfig();

  // A missing, unreadable or invalid file (a date that is no date included)
  // leaves the defaults and loaded() false.
  void Load(const std::string& path);
  // Writes the four keys, replacing the file through a rename. false on failure.
  bool Save();

  void SetNotified(bool notified);
  void SetCancelled(bool cancelled);
  // Dates as "YYYY-MM-DD".
  void SetLastNotifyTime(const std::string& date);
  void SetLastUpgradeTime(const std::string& date);

  bool notified() const;
  bool cancelled() const;
  bool loaded() const;
  std::string last_notify_time() const;
  std::string last_upgrade_time() const;
  std::string path() const;

  // Today's local date as "YYYY-MM-DD".
  static std::string Today();
  // Reads year, month and day (separated by '-', '/', '.', ',' or ' ') into
  // "YYYY-MM-DD"; false for anything that is not a real date.
  static bool ParseDate(const std::string& text, std::string* date);

 private:
  // Guards every field: the main and worker threads of a run both use it.
  mutable std::mutex mutex_;
  std::string last_notify_time_;
  std::string last_upgrade_time_;
  bool notified_ = false;
  bool cancelled_ = false;
  bool loaded_ = false;
  std::string path_;
};

#endif  // PC_UPDATE_EXE_APP_HISTORY_CONFIG_H_
