#ifndef TESTING_SUPPORT_SANITIZER_REPORTS_H_
#define TESTING_SUPPORT_SANITIZER_REPORTS_H_

#include <ostream>
#include <string>
#include <vector>

namespace zarn_testing {

// For a program a test starts through a shell: environment assignments (each
// followed by a space) that make a sanitizer build of it write its reports
// into |folder| and leave its exit code alone for them. Empty in other
// builds.
std::string SanitizerReportEnvironment(const std::string& folder);

// The same as "NAME=value" entries, for a program that inherits them from
// this process's environment (children of an extension child fixture).
std::vector<std::string> SanitizerReportVariables(const std::string& folder);

// Appends every report in |folder| to |out|; true when one of them is ours:
// - a leak (AddressSanitizer): a direct leak with any frame outside
//   |accepted_libraries| (file name starts), or an indirect leak whose
//   allocating frame, the one after the sanitizer's, lies outside them; a
//   direct leak allocated in frames of the browser engine alone is judged by
//   those frames (the engine's own, even when a call of ours started it);
// - a race (ThreadSanitizer): a report in which the stack of a racing access
//   (or the creation of a thread never joined) starts, below the
//   sanitizer's frames, outside them, or a report of another kind;
// - any AddressSanitizer error other than a leak, and any undefined
//   behaviour reported.
// The reports judged ours are appended again at the end, after the line
// "--- reports with a frame of ours (or of a library not accepted)", each
// group after a line "--- in <file name>".
bool AppendReportsAndFindOurs(const std::string& folder,
                              const std::vector<std::string>& accepted_libraries,
                              std::ostream& out);

// The library names of this build's list: testing/sanitizers/
// lsan_suppressions.txt, or tsan_suppressions.txt under ThreadSanitizer.
std::vector<std::string> AcceptedLibraries();

}  // namespace zarn_testing

#endif  // TESTING_SUPPORT_SANITIZER_REPORTS_H_
