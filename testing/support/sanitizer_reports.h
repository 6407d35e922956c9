#ifndef TESTING_SUPPORT_SANITIZER_REPORTS_H_
#define TESTING_SUPPORT_SANITIZER_REPORTS_H_

#include <ostream>
#include <string>
#include <vector>

namespace testing {

// For a program a test starts through a shell: environment assignments (each
// followed by a space) that make an AddressSanitizer build of it write its
// reports into |folder| and leave its exit code alone for leaks. Empty in
// other builds.
std::string SanitizerReportEnvironment(const std::string& folder);

// Appends every report in |folder| to |out|; true when one of them is a leak
// of ours: a direct leak with any frame outside the libraries in
// |accepted_libraries| (file name starts, see
// testing/sanitizers/lsan_suppressions.txt), or an indirect leak whose
// allocating frame (the one after the sanitizer's) lies outside them.
bool AppendReportsAndFindLeaksOfOurs(const std::string& folder,
                                     const std::vector<std::string>& accepted_libraries,
                                     std::ostream& out);

// The library names of testing/sanitizers/lsan_suppressions.txt.
std::vector<std::string> AcceptedLeakLibraries();

}  // namespace testing

#endif  // TESTING_SUPPORT_SANITIZER_REPORTS_H_
