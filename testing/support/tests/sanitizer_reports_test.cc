// The end-to-end tests' judgement of a client's sanitizer reports: which
// races and leaks are the system libraries' own and which are ours.
#include "testing/support/sanitizer_reports.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "testing/support/temp_folder.h"

namespace zarn_testing {
namespace {

// As the lists of each build have them: the race list names only libraries
// built without the sanitizer; the leak list also the sanitizer's own and the
// C library.
const std::vector<std::string> kRaceList = {"libQt5Core.so", "libQt5WebEngineCore.so"};
const std::vector<std::string> kLeakList = {"libasan.so", "libc.so", "ld-linux-x86-64.so",
                                            "libQt5Core.so", "libQt5WebEngineCore.so"};

std::string Race(const std::string& first_stack, const std::string& second_stack) {
  return "WARNING: ThreadSanitizer: data race (pid=7)\n"
         "  Write of size 8 at 0x7b0400015e60 by main thread:\n" +
         first_stack + "\n  Previous write of size 8 at 0x7b0400015e60 by thread T19:\n" +
         second_stack + "\nSUMMARY: ThreadSanitizer: data race\n";
}

const char kQtStack[] =
    "    #0 strcmp sanitizer_common_interceptors.inc:457 (libtsan.so.2+0x62cc8)\n"
    "    #1 <null> <null> (libQt5WebEngineCore.so.5+0x2bba760)\n";
const char kStrdupForQt[] =
    "    #0 malloc tsan_interceptors_posix.cpp:647 (libtsan.so.2+0x3ebb8)\n"
    "    #1 __GI___strdup string/strdup.c:42 (libc.so.6+0x9e9a9)\n"
    "    #2 <null> <null> (libQt5WebEngineCore.so.5+0x2bba83f)\n";
const char kStreamForUs[] =
    "    #0 free tsan_interceptors_posix.cpp:706 (libtsan.so.2+0x47e82)\n"
    "    #1 __GI__IO_setb libio/genops.c:331 (libc.so.6+0x83044)\n"
    "    #2 logging::WriteLog(int) logging.cc:55 (libCorvane.so+0x35caac)\n";

std::string Leak(const std::string& frames) {
  return "==8853==ERROR: LeakSanitizer: detected memory leaks\n\n"
         "Direct leak of 56 byte(s) in 1 object(s) allocated from:\n"
         "    #0 0x7f11d4cb89cf  (/lib/x86_64-linux-gnu/libasan.so.8+0xb89cf)\n" +
         frames + "\n";
}

std::string IndirectLeak(const std::string& frames) {
  return "==8853==ERROR: LeakSanitizer: detected memory leaks\n\n"
         "Indirect leak of 36 byte(s) in 1 object(s) allocated from:\n"
         "    #0 0x7f11d4cb94c8  (/lib/x86_64-linux-gnu/libasan.so.8+0xb94c8)\n" +
         frames + "\n";
}

const char kStringAssign[] = "    #1 0x7f11d3e3fc29  (/lib/x86_64-linux-gnu/libstdc++.so.6+0x13fc29)\n";

TEST(SanitizerReports, SystemLibrariesOwnRacesAndLeaksAreAcceptedOursAreNot) {
  struct Case {
    const char* name;
    std::string report;
    const std::vector<std::string>& accepted;
    bool ours;
  } const kCases[] = {
      {"race inside the engine", Race(kQtStack, kQtStack), kRaceList, false},
      {"strdup allocating for the engine", Race(kQtStack, kStrdupForQt), kRaceList, false},
      {"a stream of ours freeing its buffer", Race(kQtStack, kStreamForUs), kRaceList, true},
      {"the loader's own allocation, unwound into a heap address",
       Leak("    #1 0x7f11d54918ff  (/lib64/ld-linux-x86-64.so.2+0x28ff)\n"
            "    #2 0x7f11d549aabc  (/lib64/ld-linux-x86-64.so.2+0xbabc)\n"
            "    #3 0x7f1180000001  (<unknown module>)\n"),
       kLeakList, false},
      {"an allocation of ours",
       Leak("    #1 0x7f11d1000010  (/build/bin/libCorvane.so+0x10)\n"), kLeakList, true},
      {"the engine's own allocation below a call of ours",
       Leak("    #1 0x7f11d5000010  (/lib/x86_64-linux-gnu/libQt5WebEngineCore.so.5+0x10)\n"
            "    #2 0x7f11d5000020  (/lib/x86_64-linux-gnu/libQt5WebEngineCore.so.5+0x20)\n"
            "    #3 0x7f11d1000010  (/build/bin/libCorvane.so+0x10)\n"
            "    #4 0x7f11d1000020  (/build/bin/libCorvane.so+0x20)\n"),
       kLeakList, false},
      {"the engine calling back into our code, which allocates",
       Leak("    #1 0x7f11d1000010  (/build/bin/libCorvane.so+0x10)\n"
            "    #2 0x7f11d5000010  (/lib/x86_64-linux-gnu/libQt5WebEngineCore.so.5+0x10)\n"),
       kLeakList, true},
      {"another accepted library allocating below a call of ours",
       Leak("    #1 0x7f11d2000010  (/lib/x86_64-linux-gnu/libQt5Core.so.5+0x10)\n"
            "    #2 0x7f11d1000010  (/build/bin/libCorvane.so+0x10)\n"),
       kLeakList, true},
      {"the engine below another library that a call of ours reached",
       Leak("    #1 0x7f11d5000010  (/lib/x86_64-linux-gnu/libQt5WebEngineCore.so.5+0x10)\n"
            "    #2 0x7f11d2000010  (/lib/x86_64-linux-gnu/libQt5Core.so.5+0x10)\n"
            "    #3 0x7f11d1000010  (/build/bin/libCorvane.so+0x10)\n"),
       kLeakList, true},
      {"a library called from an unloaded module",
       Leak("    #1 0x7f11d2000010  (/lib/x86_64-linux-gnu/libQt5Core.so.5+0x10)\n"
            "    #2 0x7f11d3000010  (<unknown module>)\n"),
       kLeakList, true},
      {"held memory of ours", IndirectLeak("    #1 0x7f11d1000010  (/build/bin/libCorvane.so+0x10)\n"),
       kLeakList, true},
      {"held memory the engine allocated below a call of ours",
       IndirectLeak("    #1 0x7f11d5000010  (/lib/x86_64-linux-gnu/libQt5WebEngineCore.so.5+0x10)\n"
                    "    #2 0x7f11d1000010  (/build/bin/libCorvane.so+0x10)\n"),
       kLeakList, false},
      {"a held string the C++ library made for a call of ours",
       IndirectLeak(std::string(kStringAssign) +
                    "    #2 0x7f11d1000010  (/build/bin/libCorvane.so+0x10)\n"),
       kLeakList, true},
      {"a held string the C++ library made for a caller without frame pointers",
       IndirectLeak(kStringAssign), kLeakList, false},
      {"a held string the C++ library made for the engine",
       IndirectLeak(std::string(kStringAssign) +
                    "    #2 0x7f11d5000010  (/lib/x86_64-linux-gnu/libQt5WebEngineCore.so.5+0x10)\n"),
       kLeakList, false},
      {"a bad access, even inside an accepted library",
       "==9==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000010\n"
       "READ of size 4 at 0x602000000010 thread T0\n"
       "    #0 0x7f11d2000010  (/lib/x86_64-linux-gnu/libQt5Core.so.5+0x10)\n"
       "SUMMARY: AddressSanitizer: heap-use-after-free\n",
       kLeakList, true},
      {"undefined behaviour",
       "a.cc:3:52: runtime error: signed integer overflow: 2147483647 + 1 cannot be "
       "represented in type 'int'\n",
       kLeakList, true},
      {"only the suppressions a process used",
       "ThreadSanitizer: Matched 2 suppressions (pid=7):\n"
       "2 race:QWaitCondition::~QWaitCondition\n",
       kRaceList, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    folder.WriteFile("report.1", c.report);
    std::ostringstream out;
    EXPECT_EQ(c.ours, AppendReportsAndFindOurs(folder.path(), c.accepted, out)) << out.str();
  }
}

}  // namespace
}  // namespace zarn_testing
