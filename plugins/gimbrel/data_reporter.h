// The "zari_log" records of the chat plug-in: one per important page call or
// event, numbered from 1, sent through the host's report delegate.
#ifndef PLUGINS_GIMBREL_DATA_REPORTER_H_
#define PLUGINS_GIMBREL_DATA_REPORTER_H_

#include <json/value.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "zarn/extension/extension_report_delegate.h"

class ExtensionContext;

namespace ems {

class data_reporter {
 public:
  // The one reporter of this loaded library; destroyed when it unloads.
  static data_reporter& Instance();

  // The host links of the engine's Init; context and report may be null.
  void SetHost(ExtensionContext* context,
               zarn::extension::IExtensionReportDelegate* report,
               const std::string& device_id,
               int64_t server_time_diff);
  void SetUserInfo(const std::string& uid, const std::string& tid);

  // Numbers and sends one record {"event_name", "event_content"} of type
  // |ft|. Takes the context lock before its own, as the event path does, so
  // the two are always taken in that order. Dropped while the context has no
  // host or the host gave no report delegate.
  void DoDataReport(int ft, const std::string& event_name, const Json::Value& event_content);

 private:
  data_reporter() = default;

  std::mutex mutex_;
  ExtensionContext* context_ = nullptr;
  zarn::extension::IExtensionReportDelegate* report_ = nullptr;
  int32_t counter_ = 0;
  std::string uid_ = "-";
  std::string tid_ = "-";
  std::string device_id_;
  int64_t server_time_diff_ = 0;
};

}  // namespace ems

#endif  // PLUGINS_GIMBREL_DATA_REPORTER_H_
