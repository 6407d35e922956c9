#ifndef INSTALLER_SORBEL_INSTALL_EVENT_REPORT_H_
#define INSTALLER_SORBEL_INSTALL_EVENT_REPORT_H_

#include <cstdint>
#include <string>

#include "installer/sorbel/sorbel_state.h"

namespace platform {
namespace base {
class Clock;
}
}  // namespace platform

namespace sorbel {

// The install event record as compact JSON with sorted keys and a final line feed; `lc` holds
// the event fields, `event_content.log_file_url` only when `log_file_url` is not empty.
std::string BuildInstallReport(const InstallReport& report, const std::string& log_file_url);

// Builds the record and hands it to the log service's "vorla_log" when its environment starts.
void SendInstallReport(const InstallReport& report, const std::string& log_file_url);

// Epoch milliseconds from the module's clock.
uint64_t GetLocalTimeMs();
// "%.2fG/%.2fG, %.2f%%" of used and total memory and the used share, from `meminfo_path`;
// empty when it cannot be read or a value is 0.
std::string GetMemoryUsageText(const std::string& meminfo_path = "/proc/meminfo");

// Seams for tests that link the static library.
void SetClockForTesting(platform::base::Clock* clock);
void SetMeminfoPathForTesting(const std::string& path);
// Records go to `sender` instead of the log service (null restores it).
void SetRecordSenderForTesting(void (*sender)(const std::string& record));

}  // namespace sorbel

#endif  // INSTALLER_SORBEL_INSTALL_EVENT_REPORT_H_
