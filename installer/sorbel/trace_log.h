#ifndef INSTALLER_SORBEL_TRACE_LOG_H_
#define INSTALLER_SORBEL_TRACE_LOG_H_

#include <string>

namespace sorbel {

// Sorbel's diagnostic file "<temp>qeb_install_log_<uuid>.log": created at the first message
// (0600, a random name, no link followed), one message per line ending in CR LF, kept open until
// the module goes, turned over under a bound. Messages are dropped when the file cannot be
// created.
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The path of this load's trace file; empty before the first message.
std::string TraceLogPath();

}  // namespace sorbel

#endif  // INSTALLER_SORBEL_TRACE_LOG_H_
