// The roles of a client process, run through the real host program from a
// program folder of its own (copies of zarnclient and libCorvane.so).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "testing/support/child_process_runner.h"
#include "testing/support/temp_folder.h"

namespace {

void CopyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
  ASSERT_TRUE(out.good()) << to;
  chmod(to.c_str(), 0755);
}

class ProcessRolesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CopyFile(ZARNCLIENT_PATH, program_.Path("zarnclient"));
    CopyFile(CORVANE_PATH, program_.Path("libCorvane.so"));
    program_.WriteFile("app.json",
                       R"({"server_url": "s", "tn": "ed", "pn": "p", "share_memory": "m",
                           "environment": "test"})");
  }

  // The process's exit code (Corvane's result modulo 256, as every exit code).
  int RunClient(const std::vector<std::string>& arguments) {
    platform::os::SpawnOptions options;
    options.argv = {program_.Path("zarnclient")};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.environment_additions = {{"LOCALAPPDATA", data_.path()}};
    int exit_code = -1;
    EXPECT_EQ(0, testing::RunChildProcess(options, 20000, &exit_code));
    return exit_code;
  }

  testing::TempFolder program_;
  testing::TempFolder data_;
};

TEST_F(ProcessRolesTest, BrowserHelperRolesReturnZeroAtOnce) {
  for (const char* type : {"--type=gpu-process", "--type=renderer", "--type=utility",
                           "--type=zygote", "--type=Renderer"}) {
    EXPECT_EQ(0, RunClient({type})) << type;
  }
}

TEST_F(ProcessRolesTest, ExtensionRoleWithoutItsProcessEndsPromptly) {
  EXPECT_EQ(10007 % 256, RunClient({"--type=vorla_x"}));
}

TEST_F(ProcessRolesTest, EmptyDebugUrlMeansNoStartUrl) {
  EXPECT_EQ(10005 % 256, RunClient({"--debug_url="}));
  // The start-up ran its dump step before giving up.
  struct stat info;
  EXPECT_EQ(0, stat(data_.Path("zarnclient/User Data/Crashpad/ed").c_str(), &info));
}

TEST_F(ProcessRolesTest, HostExplainsAMissingLibraryOrExport) {
  std::remove(program_.Path("libCorvane.so").c_str());
  EXPECT_EQ(2, RunClient({}));
  CopyFile(ECHO_PLUGIN_PATH, program_.Path("libCorvane.so"));
  EXPECT_EQ(3, RunClient({}));
}

}  // namespace
