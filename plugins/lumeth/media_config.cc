/*
 * Loads config.json into a JSON tree behind a shared pointer and answers typed look-ups from it. A
 * read parses first and then swaps the pointer under the mutex; a getter copies the pointer under
 * the same mutex and reads its snapshot without the lock. Until a read succeeds, the getters give
 * their defaults.
 */
#include "plugins/lumeth/media_config.h"

#include <cmath>
#include <limits>

#include "platform/base/json.h"
#include "platform/base/whole_file.h"
#include "plugins/lumeth/base_helpers.h"
#include "plugins/lumeth/lumeth_settings.h"

namespace lumeth {

MediaConfig& MediaConfig::Instance() {
  static MediaConfig config;
  return config;
}

std::string MediaConfig::ReadConfigFile(const std::string& folder) {
  std::string text;
  if (!platform::base::ReadWholeFile(folder + "config.json", &text))
    text.clear();
  auto value = std::make_shared<Json::Value>();
  const bool valid = !text.empty() && platform::base::ParseJsonObject(text, value.get());
  std::lock_guard<std::mutex> lock(mutex_);
  // An invalid text drops the previous configuration too, so the getters go back to their
  // defaults; the raw text is still returned.
  value_ = valid ? std::move(value) : nullptr;
  return text;
}

std::string MediaConfig::ReadConfigFile() {
  return ReadConfigFile(FolderOf(GetModulePathA()));
}

std::string MediaConfig::appId() const {
  return Text("appId", kDefaultAppId);
}

std::string MediaConfig::reportSrvUrl() const {
  return Text("reportSrvUrl", kDefaultReportServerUrl);
}

std::shared_ptr<const Json::Value> MediaConfig::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return value_;
}

int MediaConfig::Int(const char* key, int fallback) const {
  const std::shared_ptr<const Json::Value> value = Snapshot();
  if (!value)
    return fallback;
  const Json::Value& member = (*value)[key];
  if (member.isInt())
    return member.asInt();
  if (member.isDouble()) {
    const double number = member.asDouble();
    // 15.5 fails the trunc test and 3000000000.0 the range test; converting a double outside the
    // int range would be undefined behaviour.
    if (std::trunc(number) == number && number >= std::numeric_limits<int>::min() &&
        number <= std::numeric_limits<int>::max()) {
      return static_cast<int>(number);
    }
  }
  return fallback;
}

std::string MediaConfig::Text(const char* key, const std::string& fallback) const {
  const std::shared_ptr<const Json::Value> value = Snapshot();
  if (!value)
    return fallback;
  const Json::Value& member = (*value)[key];
  return member.isString() ? member.asString() : fallback;
}

}  // namespace lumeth
