/*
 * Tests ProbeCpu with shell scripts that are written to a temporary folder and take the place of
 * the real probe program. One test runs a table of answers through the spawning, reading and
 * parsing; the other uses a script that outlasts its time-out and checks that the child is gone
 * afterwards.
 */
#include "face_effects/cpu_probe.h"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "gtest/gtest.h"
#include "testing/support/temp_folder.h"

namespace wystan {
namespace {

// A stand-in probe: a shell script answering per feature.
std::string WriteProbe(const zarn_testing::TempFolder& folder, const std::string& body) {
  const std::string path = folder.WriteFile("runtime_check", "#!/bin/sh\n" + body);
  // The probe is run directly by its path, which needs the execute permission.
  chmod(path.c_str(), 0755);
  // The slash is needed because RunProbe joins the folder and the program name without adding one.
  return folder.path() + "/";
}

TEST(CpuProbe, ReadsTrueTwoPlacesAfterTheFirstColon) {
  const std::string long_padding(150, 'x');  // the answer spans several 64-byte reads
  struct Case {
    const char* name;
    std::string script;  // empty: no probe program
    bool completed, fma, avx;
  } const kCases[] = {
      {"both true", "echo \"$1: true\"\n", true, true, true},
      {"fma only", "if [ \"$1\" = FMA ]; then echo 'FMA: true'; else echo 'AVX: false'; fi\n",
       true, true, false},
      {"no colon", "echo true\n", true, false, false},
      {"colon at the end", "printf 'FMA:'\n", true, false, false},
      {"on stderr in pieces",
       "printf '" + long_padding + "' >&2; sleep 0.05; printf ': true\\n' >&2\n", true, true, true},
      {"missing probe", "", false, false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    zarn_testing::TempFolder folder;
    // With an empty script the folder holds no program, so the first probe fails and completed
    // stays false.
    const std::string dir = c.script.empty() ? folder.path() + "/" : WriteProbe(folder, c.script);
    const CpuFeatures features = ProbeCpu(dir, 5000);
    EXPECT_EQ(c.completed, features.completed);
    EXPECT_EQ(c.fma, features.fma);
    EXPECT_EQ(c.avx, features.avx);
  }
}

TEST(CpuProbe, AProbeThatNeverEndsIsKilledAfterTheTimeOut) {
  zarn_testing::TempFolder folder;
  // The shell notes its own pid, and exec keeps that pid for sleep, so the file names the very
  // process that must be killed.
  const std::string dir = WriteProbe(folder, "echo \"$$\" > \"$(dirname \"$0\")/pid\"\nexec sleep 60\n");
  const auto start = std::chrono::steady_clock::now();
  const CpuFeatures features = ProbeCpu(dir, 300);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(features.completed);
  EXPECT_FALSE(features.fma);
  // The probe was reaped: its pid is no child of ours any more.
  const std::string pid_text = folder.ReadFile("pid");
  ASSERT_FALSE(pid_text.empty());
  // Signal 0 only asks whether the process exists. A killed but unreaped child would still be
  // found and give 0.
  EXPECT_NE(0, kill(std::stoi(pid_text), 0));
}

}  // namespace
}  // namespace wystan
