#ifndef SRC_VORLA_EXTENSION_SYSTEM_HOST_VORLA_EXTENSION_REPORTS_H_
#define SRC_VORLA_EXTENSION_SYSTEM_HOST_VORLA_EXTENSION_REPORTS_H_

#include <json/value.h>

#include <functional>
#include <string>

namespace vorla_extension {

// The report events of the browser side of the extension system go to the
// process's report manager, when it exists. A test installs a sink to see them
// instead; a process start arrives there as the event "process_start" with
// {"process_type", "start_type"}.
using ExtensionReportSink = std::function<void(const std::string& name, const Json::Value& content)>;
void SetExtensionReportSink(ExtensionReportSink sink);

void ReportExtensionEvent(const std::string& name, const Json::Value& content);
void ReportExtensionProcessStart(const std::string& process_type, const std::string& start_type);

}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_HOST_VORLA_EXTENSION_REPORTS_H_
