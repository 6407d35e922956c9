// Crash reports of the client's own processes. The embedded browser as this
// platform builds it writes none, so each process that wants them installs
// this writer: a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) then
// leaves one report "<id>.dmp" in the reports folder, which the client's next
// start moves into its dump folder and the uploader sends as it sends a dump.
//
// A report is plain text: the process type, the client version, the pid, the
// signal with its code and faulting address, the crashing thread's backtrace
// (return addresses) and the loaded modules (a copy of /proc/self/maps), which
// place each address in its module.
//
// The handler runs on an alternate stack, allocates nothing and takes no lock.
// After writing it puts back the action that was there before and lets the
// signal act again, so the process still ends with its signal (or a
// sanitizer's handler still reports).
#ifndef PLATFORM_CEF_CRASH_REPORT_WRITER_H_
#define PLATFORM_CEF_CRASH_REPORT_WRITER_H_

#include <string>

namespace platform {
namespace cef {

struct CrashReportInfo {
  // Made (0700) by the first crash; its parent is made at the install.
  std::string reports_folder;
  std::string process_type;
  std::string version;
};

// Installs the handlers for this process; later calls change nothing and
// answer the first call's result. 0, or an errno value when the parent of the
// reports folder could not be made or opened (no handler is installed then).
int InstallCrashReportWriter(const CrashReportInfo& info);

// The path the report of this process will have; "" before the install.
std::string CrashReportPath();

}  // namespace cef
}  // namespace platform

#endif  // PLATFORM_CEF_CRASH_REPORT_WRITER_H_
