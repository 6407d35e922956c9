/*
 * Keeps the update history in memory behind one mutex and moves it to and from a JSON file. Load
 * remembers the path that Save writes to, so Save answers false until a Load has given a path that
 * is not empty. Load takes the four values over together or not at all, once both dates pass
 * ParseDate. The setters change memory only; a Save must follow for a change to reach the file.
 */
#include "pc_update_exe/app/history_config.h"

#include <json/value.h>
#include <time.h>

#include <cstdio>

#include "pc_update_exe/app/json_file.h"
#include "pc_update_exe/util/updater_clock.h"
#include "platform/base/clock.h"

namespace {

bool IsLeap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

}  // namespace

// Both dates start as today, so a run without a usable file still has valid dates to save.
HistoryConfig::HistoryConfig() : last_notify_time_(Today()), last_upgrade_time_(Today()) {}

std::string HistoryConfig::Today() {
  // The clock counts milliseconds and time_t seconds. Below, tm_year counts from 1900 and tm_mon
  // from 0, hence the two corrections.
  time_t now = static_cast<time_t>(UpdaterClock()->NowMs() / 1000);
  struct tm local {};
  localtime_r(&now, &local);
  char text[48];
  snprintf(text, sizeof(text), "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
           local.tm_mday);
  return text;
}

// Walks the text once, part by part, and writes *date only on success: "2024/2/9" becomes
// "2024-02-09".
bool HistoryConfig::ParseDate(const std::string& text, std::string* date) {
  int numbers[3] = {0, 0, 0};
  size_t position = 0;
  for (int part = 0; part < 3; ++part) {
    if (part > 0) {
      // Exactly one separator stands between two parts, but the two may differ: "2024-1/5" passes
      // and "2024--1-5" does not.
      if (position >= text.size() || std::string("-/., ").find(text[position]) == std::string::npos)
        return false;
      ++position;
    }
    size_t start = position;
    // Four digits at most keep the number far from overflow. A fifth digit stays unread and then
    // fails the separator or end check, as in "20245-1-1".
    while (position < text.size() && text[position] >= '0' && text[position] <= '9' &&
           position - start < 4) {
      numbers[part] = numbers[part] * 10 + (text[position] - '0');
      ++position;
    }
    if (position == start)
      return false;
  }
  // Text after the day is refused, so "2024-01-05 10:00" is no date here.
  if (position != text.size())
    return false;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int year = numbers[0], month = numbers[1], day = numbers[2];
  // The month must be checked before it indexes kDays below.
  if (year < 1400 || year > 9999 || month < 1 || month > 12 || day < 1)
    return false;
  // February has 29 days in 2024 and 2000 but 28 in 1900.
  int limit = kDays[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0);
  if (day > limit)
    return false;
  char out[48];
  snprintf(out, sizeof(out), "%04d-%02d-%02d", year, month, day);
  *date = out;
  return true;
}

void HistoryConfig::Load(const std::string& path) {
  Json::Value root;
  // The file is read before the lock is taken, so other threads do not wait for the disk.
  JsonFileResult result = ReadJsonObjectFile(path, &root);
  std::lock_guard<std::mutex> hold(mutex_);
  // The path is kept even when the load fails, so a later Save can create the file. A failed load
  // leaves the values already held and only clears loaded_.
  path_ = path;
  loaded_ = false;
  if (result != JsonFileResult::kOk)
    return;
  std::string notify_date;
  std::string upgrade_date;
  // A missing member reads as null, which is neither text nor bool, so all four keys must be
  // present.
  if (!ParseDate(JsonText(root, "LastNotifyTime"), &notify_date) ||
      !ParseDate(JsonText(root, "LastUpgradeTime"), &upgrade_date) ||
      !root["Notified"].isBool() || !root["Cancelled"].isBool())
    return;
  last_notify_time_ = notify_date;
  last_upgrade_time_ = upgrade_date;
  notified_ = root["Notified"].asBool();
  cancelled_ = root["Cancelled"].asBool();
  loaded_ = true;
}

bool HistoryConfig::Save() {
  // The write stays under the lock: two saves that snapshot and write apart could rename the
  // older snapshot over the newer one.
  std::lock_guard<std::mutex> hold(mutex_);
  if (path_.empty())
    return false;
  // The object is built afresh, so other keys in an existing file are not carried over.
  Json::Value root(Json::objectValue);
  root["LastNotifyTime"] = last_notify_time_;
  root["LastUpgradeTime"] = last_upgrade_time_;
  root["Notified"] = notified_;
  root["Cancelled"] = cancelled_;
  return WriteJsonFileAtomically(path_, root);
}

void HistoryConfig::SetNotified(bool notified) {
  std::lock_guard<std::mutex> hold(mutex_);
  notified_ = notified;
}

void HistoryConfig::SetCancelled(bool cancelled) {
  std::lock_guard<std::mutex> hold(mutex_);
  cancelled_ = cancelled;
}

void HistoryConfig::SetLastNotifyTime(const std::string& date) {
  std::lock_guard<std::mutex> hold(mutex_);
  last_notify_time_ = date;
}

void HistoryConfig::SetLastUpgradeTime(const std::string& date) {
  std::lock_guard<std::mutex> hold(mutex_);
  last_upgrade_time_ = date;
}

bool HistoryConfig::notified() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return notified_;
}

bool HistoryConfig::cancelled() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return cancelled_;
}

bool HistoryConfig::loaded() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return loaded_;
}

std::string HistoryConfig::last_notify_time() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return last_notify_time_;
}

std::string HistoryConfig::last_upgrade_time() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return last_upgrade_time_;
}

std::string HistoryConfig::path() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return path_;
}
