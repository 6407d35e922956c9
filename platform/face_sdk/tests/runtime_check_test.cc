/*
 * Runs the runtime_check program as a child process and compares its printed answer with the
 * compiler's own processor detection. A helper starts the child, collects its output and returns
 * its exit code; the tests cover the two known features and arguments that must be refused.
 */
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "platform/os/process_control.h"
#include "platform/os/process_spawn.h"

namespace {

// Runs runtime_check with |argument|; returns its exit code and output.
int RunCheck(const std::vector<std::string>& arguments, std::string* output) {
  platform::os::SpawnOptions options;
  options.argv = {RUNTIME_CHECK_PATH};
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  int fd = -1;
  options.output_read_fd = &fd;
  pid_t pid = -1;
  if (platform::os::SpawnProcess(options, &pid) != 0)
    return -1;
  char buffer[64];
  ssize_t got;
  // Read to the end before waiting, so a child with much to print cannot block on a full pipe.
  while ((got = read(fd, buffer, sizeof(buffer))) > 0)
    output->append(buffer, static_cast<size_t>(got));
  close(fd);
  int exit_code = -1;
  // A failed start or wait gives -1, which no normal exit code equals.
  if (platform::os::WaitForProcessExit(pid, 10000, &exit_code) != 0)
    return -1;
  return exit_code;
}

TEST(RuntimeCheck, AgreesWithTheCompilersCpuDetection) {
  __builtin_cpu_init();
  struct Case {
    const char* feature;
    bool supported;
  } const kCases[] = {{"FMA", static_cast<bool>(__builtin_cpu_supports("fma"))},
                      {"AVX", static_cast<bool>(__builtin_cpu_supports("avx"))}};
  for (const auto& c : kCases) {
    std::string output;
    EXPECT_EQ(0, RunCheck({c.feature}, &output));
    EXPECT_EQ(std::string(c.feature) + ": " + (c.supported ? "true" : "false") + "\n", output);
  }
}

// The usage text goes to stderr, so the collected output must include that stream. Checking the
// text also keeps a failed start, -1 with no output, from passing as a refusal.
TEST(RuntimeCheck, OtherArgumentsPrintUsageAndFail) {
  for (const auto& arguments :
       std::vector<std::vector<std::string>>{{}, {"SSE"}, {"FMA", "AVX"}}) {
    std::string output;
    EXPECT_NE(0, RunCheck(arguments, &output));
    EXPECT_EQ(0u, output.find("usage:")) << output;
  }
}

}  // namespace
