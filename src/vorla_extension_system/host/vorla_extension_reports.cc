/*
 * Sends report events to the installed sink if there is one, otherwise to the existing report
 * manager, and drops them when neither exists.
 */
#include "src/vorla_extension_system/host/vorla_extension_reports.h"

#include <mutex>

#include "src/report/report_manager.h"

namespace vorla_extension {
namespace {

std::mutex& SinkLock() {
  static std::mutex lock;
  return lock;
}

ExtensionReportSink& Sink() {
  static ExtensionReportSink sink;
  return sink;
}

// Returns a copy so that the sink runs after the lock is released: a sink may itself report or
// install another sink without a deadlock.
ExtensionReportSink CurrentSink() {
  std::lock_guard<std::mutex> guard(SinkLock());
  return Sink();
}

}  // namespace

// An empty function removes the sink, and events go to the report manager again.
void SetExtensionReportSink(ExtensionReportSink sink) {
  std::lock_guard<std::mutex> guard(SinkLock());
  Sink() = std::move(sink);
}

void ReportExtensionEvent(const std::string& name, const Json::Value& content) {
  if (ExtensionReportSink sink = CurrentSink()) {
    sink(name, content);
    return;
  }
  if (::ReportManager* reports = ::ReportManager::ExistingInstance())
    reports->ReportEvent(name, content);
}

void ReportExtensionProcessStart(const std::string& process_type, const std::string& start_type) {
  if (ExtensionReportSink sink = CurrentSink()) {
    Json::Value content(Json::objectValue);
    content["process_type"] = process_type;
    content["start_type"] = start_type;
    sink("process_start", content);
    return;
  }
  if (::ReportManager* reports = ::ReportManager::ExistingInstance())
    reports->ReportProcessStart(process_type, start_type);
}

}  // namespace vorla_extension
