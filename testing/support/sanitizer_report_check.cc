// zarn_sanitizer_reports [--ours-only] <folder>: prints every sanitizer
// report in <folder> (files named report*, as log_path writes them) and exits
// 1 when one of them is ours by the rules of AppendReportsAndFindOurs, 0
// otherwise; 2 on a usage error. --ours-only prints only the reports judged
// ours, for a folder that holds a whole test run's (most of them lists of the
// suppressions a process used). For runners outside GoogleTest
// (scripts/run-demo.sh) that start a sanitizer build of the client with
// exitcode=0 and judge its reports after, and for the sanitizer builds' check
// after all tests.
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "testing/support/sanitizer_reports.h"

int main(int argc, char** argv) {
  const bool ours_only = argc == 3 && std::strcmp(argv[1], "--ours-only") == 0;
  if (argc != 2 && !ours_only) {
    std::cerr << "usage: zarn_sanitizer_reports [--ours-only] <folder>\n";
    return 2;
  }
  const std::string folder = argv[argc - 1];
  std::ostringstream all;
  const bool ours =
      zarn_testing::AppendReportsAndFindOurs(folder, zarn_testing::AcceptedLibraries(), all);
  const std::string text = all.str();
  if (!ours_only) {
    std::cout << text;
  } else if (ours) {
    std::cout << "Sanitizer reports of ours in " << folder << ":\n"
              << text.substr(text.find("--- reports with a frame of ours"));
  }
  return ours ? 1 : 0;
}
