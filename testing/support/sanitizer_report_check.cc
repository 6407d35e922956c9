// zarn_sanitizer_reports <folder>: prints every sanitizer report in <folder>
// (files named report*, as log_path writes them) and exits 1 when one of them
// is ours by the rules of AppendReportsAndFindOurs, 0 otherwise; 2 on a usage
// error. For runners outside GoogleTest (scripts/run-demo.sh) that start a
// sanitizer build of the client with exitcode=0 and judge its reports after.
#include <iostream>

#include "testing/support/sanitizer_reports.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: zarn_sanitizer_reports <folder>\n";
    return 2;
  }
  return zarn_testing::AppendReportsAndFindOurs(argv[1], zarn_testing::AcceptedLibraries(),
                                                std::cout)
             ? 1
             : 0;
}
