// The shared recording stand-in, as the updater's and the launcher's tests
// rely on it: every start is recorded whole, argv byte for byte.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pc_update_exe/tests/prandel_install_fixture.h"
#include "testing/support/child_process_runner.h"
#include "testing/support/temp_folder.h"

namespace {

// Runs are looked up by argv instead of by position, since each record is named after a process id
// and a folder lists in no fixed order.
TEST(RecordingStandIn, RecordsArgvAndWorkingFolderOfEachStart) {
  zarn_testing::TempFolder temp;
  // The space and the quote in the program's own path must come back too, as the script records $0
  // ahead of its arguments.
  const std::string program = temp.Path("bin it's/systemctl");
  const std::string records = temp.Path("records");
  temp.WriteFile("bin it's/.keep", "");
  temp.WriteFile("work dir/.keep", "");
  ASSERT_TRUE(prandel_test::WriteRecordingStandIn(program, records, 3));

  // The second case holds what a line-based or unquoted record would damage: an empty argument,
  // both kinds of quote, a newline and a literal $HOME.
  const std::vector<std::vector<std::string>> kArgvs = {
      {program, "--user", "stop", "unit name.service"},
      {program, "", "a'b\"c", "two\nlines", "$HOME"},
  };
  for (const auto& argv : kArgvs) {
    platform::os::SpawnOptions options;
    options.argv = argv;
    options.working_folder = temp.Path("work dir");
    int exit_code = -1;
    ASSERT_EQ(0, zarn_testing::RunChildProcess(options, 10000, &exit_code));
    EXPECT_EQ(3, exit_code);
  }
  std::vector<prandel_test::RecordedRun> runs =
      prandel_test::WaitForRecordedRuns(records, 2, std::chrono::milliseconds(10000));
  ASSERT_EQ(2u, runs.size());
  for (const auto& argv : kArgvs) {
    bool found = false;
    for (const auto& run : runs) {
      if (run.argv == argv) {
        found = true;
        EXPECT_EQ(temp.Path("work dir"), run.working_folder);
      }
    }
    EXPECT_TRUE(found) << argv.back();
  }
}

}  // namespace
