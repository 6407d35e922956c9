/*
 * Wraps each event in a JSON envelope and passes its text to the host's report delegate. One
 * shared reporter keeps the host pointers, user fields and counter under its mutex; SetHost and
 * SetUserInfo fill them, and DoDataReport reads them. Without a context, its host or a delegate, a
 * report is dropped.
 */
#include "plugins/gimbrel/data_reporter.h"

#include <chrono>

#include "plugins/gimbrel/zari_extension_engine.h"
#include "plugins/scaffold/extension_context.h"

namespace ems {
namespace {

// Uses the system clock because the result counts from the epoch. A difference of -200 turns 1000
// into 800.
uint64_t ServerTimeMs(int64_t server_time_diff) {
  const int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  return static_cast<uint64_t>(now_ms + server_time_diff);
}

}  // namespace

data_reporter& data_reporter::Instance() {
  static data_reporter reporter;
  return reporter;
}

void data_reporter::SetHost(ExtensionContext* context,
                            zarn::extension::IExtensionReportDelegate* report,
                            const std::string& device_id,
                            int64_t server_time_diff) {
  std::lock_guard<std::mutex> guard(mutex_);
  context_ = context;
  report_ = report;
  device_id_ = device_id;
  server_time_diff_ = server_time_diff;
}

void data_reporter::SetUserInfo(const std::string& uid, const std::string& tid) {
  std::lock_guard<std::mutex> guard(mutex_);
  uid_ = uid;
  tid_ = tid;
}

void data_reporter::DoDataReport(int ft,
                                 const std::string& event_name,
                                 const Json::Value& event_content) {
  ExtensionContext* context = nullptr;
  {
    // Released again before the context lock is taken; waiting for that lock while holding this
    // one would reverse the lock order and could deadlock.
    std::lock_guard<std::mutex> guard(mutex_);
    context = context_;
  }
  // The context lock first, then the reporter's: the event path holds the
  // context lock when it reports, so this order is the only one.
  std::unique_lock<std::recursive_mutex> context_guard;
  if (context)
    context_guard = std::unique_lock<std::recursive_mutex>(context->lock());
  std::lock_guard<std::mutex> guard(mutex_);
  // Counts dropped reports too, so "lid" can skip numbers.
  ++counter_;
  Json::Value record(Json::objectValue);
  record["event_name"] = event_name;
  record["event_content"] = event_content;
  Json::Value object(Json::objectValue);
  object["bl"] = "1";
  object["bt"] = "11";
  object["ft"] = std::to_string(ft);
  object["st"] = "2";
  object["lid"] = std::to_string(counter_);
  object["tid"] = tid_;
  object["uid"] = uid_;
  object["pid"] = "-";
  object["guid"] = device_id_;
  object["stime"] = std::to_string(ServerTimeMs(server_time_diff_));
  object["log_ver"] = "1";
  object["lc"] = record;
  // SetHost may have changed context_ between the two locks. The lock held would then belong to
  // the earlier context, so the report is dropped.
  if (!context || context != context_ || !context->host() || !report_)
    return;
  report_->Report("zari_log", ZariStyledText(object).c_str());
}

}  // namespace ems
