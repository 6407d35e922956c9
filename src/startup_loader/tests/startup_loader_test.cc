/*
 * Drives a StartupLoaderWin inside the test process, over a ClientContext built from a temporary
 * program folder and data folder. Some tests turn argument lists into a start URL; the others lay
 * out crash reports and logs, run the loader's dump steps and look at what was moved or removed.
 * Where both steps run, SetDumpRootDir comes first, because the reports are then placed below the
 * crash folder it announces in BREAKPAD_DUMP_LOCATION. The drive test also changes process-wide
 * settings and puts them back at its end.
 */
#include "src/startup_loader/startup_loader.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/cef/command_line.h"
#include "platform/os/mount_point.h"
#include "src/browser/client_context.h"
#include "src/browser/resource_updater_win.h"
#include "src/file_collector/app_file_collector.h"
#include "src/logging/logging.h"
#include "src/settings/core_settings.h"
#include "src/util/log_dump_drive.h"
#include "src/startup_loader/startup_loader_win.h"
#include "testing/support/temp_folder.h"

namespace Corvane {
namespace {

class StartupLoaderTest : public ::testing::Test {
 protected:
  // Writes app.json first, then builds the context over the two folders. |extra_members| is pasted
  // in before the closing brace, so it is either empty or starts with a comma. The loader and its
  // updater receive the context as a raw pointer; each test therefore declares the context before
  // the loader, so that it is destroyed after it.
  std::unique_ptr<ClientContext> MakeContext(const std::string& extra_members = "") {
    program_.WriteFile("app.json", R"({"server_url": "s", "tn": "ed", "pn": "p",
                                       "share_memory": "m")" + extra_members + "}");
    ClientContext::Folders folders;
    folders.program_folder = program_.path();
    folders.local_app_data_folder = data_.path();
    return std::make_unique<ClientContext>(folders);
  }

  zarn_testing::TempFolder program_;
  zarn_testing::TempFolder data_;
};

// "a=1&b=2" and "q=x" in base64.
const char kQueryA[] = "YT0xJmI9Mg==";
const char kQueryQ[] = "cT14";

TEST_F(StartupLoaderTest, StartUrlFromArguments) {
  struct Case {
    std::vector<std::string> arguments;
    const char* url;
  } const kCases[] = {
      {{}, "zarn://classroom/index.html"},
      {{"--debug_url=http://a/"}, "http://a/"},
      {{"--debug_url=http://a/", "--debug_url=http://b/"}, "http://b/"},
      {{std::string("--url_command=") + kQueryA, "--debug_url=http://a/"}, "http://a/?a=1&b=2"},
      {{std::string("--url_command=") + kQueryA, std::string("--url_command=") + kQueryQ},
       "zarn://classroom/index.html?q=x"},
      {{"--debug_url="}, ""},
      {{"--debug_url"}, ""},
      // A bad url_command ends the scan: the later debug_url is not looked at.
      {{"--url_command=%%%", "--debug_url=http://a/"}, "zarn://classroom/index.html"},
      {{std::string("--url_command=") + kQueryQ, "--url_command=", "--debug_url=http://a/"},
       "zarn://classroom/index.html?q=x"},
      {{"plain", "xdebug_url:http://c/"}, "http://c/"},
  };
  // The debug_url rows need an environment other than "online", where that argument has no effect.
  auto context = MakeContext(R"(, "environment": "test")");
  for (const auto& c : kCases) {
    // Each case gets a new loader but shares the context, so the stored start URL must be
    // overwritten each time, also by an empty one.
    StartupLoaderWin loader(std::make_unique<ResourceUpdaterWin>(context.get()), context.get());
    std::vector<std::string> argv = {"zarnclient"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    EXPECT_EQ(c.url, loader.GetStartUrl(platform::cef::CommandLine::FromArgv(argv)))
        << (c.arguments.empty() ? "(none)" : c.arguments[0]);
    // GetStartUrl also records its result in the context, and both must agree.
    EXPECT_EQ(c.url, context->start_url());
  }
}

// The online environment drops debug_url but still takes the query of url_command. In the last row
// "#" has to become %23, since a bare one would end the query and begin a fragment; the two bytes
// of the accented letter become %C3%A9, while "/" and "." stay as they are.
TEST_F(StartupLoaderTest, OnlineIgnoresDebugUrlAndQueriesCannotLeaveTheQuery) {
  struct Case {
    const char* environment;
    std::vector<std::string> arguments;
    const char* url;
  } const kCases[] = {
      {"online", {"--debug_url=http://evil/"}, "zarn://classroom/index.html"},
      {"online", {std::string("--url_command=") + kQueryA}, "zarn://classroom/index.html?a=1&b=2"},
      {"test", {"--debug_url=http://a/"}, "http://a/"},
      // "x=1#frag/../../y z\t\xC3\xA9": the fragment, blank, tab and UTF-8
      // bytes are encoded; "&" and "=" stay.
      {"test", {"--url_command=eD0xI2ZyYWcvLi4vLi4veSB6CcOp"},
       "zarn://classroom/index.html?x=1%23frag/../../y%20z%09%C3%A9"},
  };
  for (const auto& c : kCases) {
    // The environment comes from app.json, so each case needs a context of its own.
    auto context = MakeContext(std::string(R"(, "environment": ")") + c.environment + "\"");
    StartupLoaderWin loader(std::make_unique<ResourceUpdaterWin>(context.get()), context.get());
    std::vector<std::string> argv = {"zarnclient"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    EXPECT_EQ(c.url, loader.GetStartUrl(platform::cef::CommandLine::FromArgv(argv)))
        << c.environment << " " << c.arguments[0];
  }
}

TEST_F(StartupLoaderTest, OnlineAddressIsTheDefaultStartUrl) {
  auto context = MakeContext(R"(, "online_address": "https://class.example/")");
  StartupLoaderWin loader(std::make_unique<ResourceUpdaterWin>(context.get()), context.get());
  EXPECT_EQ("https://class.example/",
            loader.GetStartUrl(platform::cef::CommandLine::FromArgv({"zarnclient"})));
}

TEST_F(StartupLoaderTest, DumpsMoveAndLogsGoOnlyWhenNoDumpWaits) {
  // SetDumpRootDir changes this process's real environment, so the variable is put under a scoped
  // guard.
  zarn_testing::ScopedEnv dump_location("BREAKPAD_DUMP_LOCATION", nullptr);
  auto context = MakeContext();
  StartupLoaderWin loader(std::make_unique<ResourceUpdaterWin>(context.get()), context.get());
  const std::string crash = "zarnclient/User Data/Crashpad/ed";
  const std::string logs = "zarnclient/tarvolesk/logs/ed/";
  data_.WriteFile(logs + "1_zarn_client.log", "old");
  // This process's own files are open for writing; they must survive.
  const std::string own = logs + std::to_string(getpid()) + "_zarn_client.log";
  // A second stem under the same pid shows that the pid in the name protects a file, not the rest
  // of the name.
  const std::string own_other_stem = logs + std::to_string(getpid()) + "_echo.log";
  data_.WriteFile(own, "running");
  data_.WriteFile(own_other_stem, "running too");
  // The name starts with the digits of this pid but belongs to another: for pid 123 it is
  // "1230_zarn_client.log". Comparing the digits without the underscore after them would wrongly
  // keep it.
  data_.WriteFile(logs + std::to_string(getpid()) + "0_zarn_client.log", "other pid");

  loader.SetDumpRootDir();
  EXPECT_EQ(data_.Path(crash), getenv("BREAKPAD_DUMP_LOCATION"));

  data_.WriteFile(crash + "/reports/a.dmp", "A");
  loader.MoveFileToDumpDir();
  EXPECT_EQ("A", data_.ReadFile("zarnclient/tarvolesk/dump/a.dmp"));
  // The report was moved, not copied; a missing file reads as empty here.
  EXPECT_EQ("", data_.ReadFile(crash + "/reports/a.dmp"));
  EXPECT_EQ("old", data_.ReadFile(logs + "1_zarn_client.log"));  // a dump waits: logs stay

  // With the waiting dump gone and the reports folder now empty, the second call is free to clear
  // the old logs.
  std::remove(data_.Path("zarnclient/tarvolesk/dump/a.dmp").c_str());
  loader.MoveFileToDumpDir();
  EXPECT_EQ("", data_.ReadFile(logs + "1_zarn_client.log"));
  EXPECT_EQ("", data_.ReadFile(logs + std::to_string(getpid()) + "0_zarn_client.log"));
  EXPECT_EQ("running", data_.ReadFile(own));
  EXPECT_EQ("running too", data_.ReadFile(own_other_stem));
}

// Without a reports folder the call leaves the logs alone, even though no dump waits. This differs
// from a reports folder that exists but is empty, where old logs are removed.
TEST_F(StartupLoaderTest, NoReportsFolderLeavesLogs) {
  auto context = MakeContext();
  StartupLoaderWin loader(std::make_unique<ResourceUpdaterWin>(context.get()), context.get());
  data_.WriteFile("zarnclient/tarvolesk/logs/ed/x.log", "keep");
  loader.MoveFileToDumpDir();
  EXPECT_EQ("keep", data_.ReadFile("zarnclient/tarvolesk/logs/ed/x.log"));
}

// app.json's log_dump_drive naming a mount point: the crash root, the dumps
// and the logs of every reader move below it, the rest of the data folder
// stays; a value naming no mount point moves nothing. The mount list is a
// file standing in for /proc/self/mountinfo (this machine cannot mount).
TEST_F(StartupLoaderTest, DumpsAndLogsMoveToTheConfiguredDrive) {
  zarn_testing::ScopedEnv dump_location("BREAKPAD_DUMP_LOCATION", nullptr);
  zarn_testing::TempFolder machine;
  // The mount list holds resolved paths, while the temporary folder may be reached through a
  // symbolic link. With a null buffer realpath allocates the result, which the caller must free.
  char* resolved = realpath(machine.path().c_str(), nullptr);
  const std::string drive = std::string(resolved) + "/drive";
  free(resolved);
  std::filesystem::create_directories(drive);
  // The fifth field of a mountinfo line is the mount point, so the second line is what turns
  // |drive| into one.
  const std::string mountinfo = machine.WriteFile(
      "mountinfo",
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "40 22 8:17 / " + drive + " rw,relatime shared:20 - ext4 /dev/sdb1 rw\n");
  platform::os::SetMountInfoFileForTesting(mountinfo);
  struct Case {
    std::string configured;
    std::string root;  // where the dumps and logs go
  } cases[] = {
      {drive, drive + data_.path()},
      {machine.path(), data_.path()},  // a folder, not a mount point
      {"D", data_.path()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configured);
    auto context = MakeContext(R"(, "log_dump_drive": ")" + c.configured + R"(")");
    settings::CoreSettings core;
    // AppFileCollector and the logging code are called without the context, so the case's value
    // has to reach them through the global core settings. The remembered drive choice is reset as
    // well, or the previous case's answer would remain in use.
    context->FillCoreSettings(&core);
    settings::SetCoreSettings(core);
    util::ResetLogDumpDriveForTesting();
    StartupLoaderWin loader(std::make_unique<ResourceUpdaterWin>(context.get()), context.get());

    loader.SetDumpRootDir();
    const std::string crash = c.root + "/zarnclient/User Data/Crashpad/ed";
    EXPECT_EQ(crash, getenv("BREAKPAD_DUMP_LOCATION"));
    // The crash folder must exist after SetDumpRootDir; the reports folder below it is made by the
    // test.
    ASSERT_TRUE(std::filesystem::is_directory(crash));
    std::filesystem::create_directories(crash + "/reports");
    std::ofstream(crash + "/reports/a.dmp") << "A";
    loader.MoveFileToDumpDir();
    const std::string dump = c.root + "/zarnclient/tarvolesk/dump";
    std::ifstream moved(dump + "/a.dmp");
    EXPECT_TRUE(moved.good());
    EXPECT_EQ(dump, loader.GetDumpDir());
    // The collector works out the folder separately from the loader; if the two differed, the
    // moved dumps would not be found for collection.
    EXPECT_EQ(dump, AppFileCollector::GetDumpDir());
    EXPECT_EQ(c.root + "/zarnclient/tarvolesk/logs/ed", AppFileCollector::GetLogDir());
    EXPECT_EQ(c.root + "/zarnclient/tarvolesk/logs/ed", loader.GetLogDir());
    const std::string log = logging::GetLogFilePath("zarn_client");
    // A find result of 0 means that the path begins with the expected folder.
    EXPECT_EQ(0u, log.find(c.root + "/zarnclient/tarvolesk/logs/ed/")) << log;
    EXPECT_TRUE(std::filesystem::is_directory(c.root + "/zarnclient/tarvolesk/logs/ed"));
    // The upload configuration stays in the data folder and names the moved folders.
    EXPECT_EQ(0u, AppFileCollector::GetUploadConfigPath().find(data_.path() + "/zarnclient/"));
    // The refusal text must be empty exactly when the drive was accepted, which is the case whose
    // root differs from the data folder.
    EXPECT_EQ(c.root != data_.path(), util::LogDumpDriveRefusal().empty())
        << util::LogDumpDriveRefusal();
    std::error_code ignored;
    // The last two cases use the same root, so an a.dmp left by one would satisfy the next one's
    // check without any move.
    std::filesystem::remove_all(data_.path() + "/zarnclient", ignored);
  }
  // The mount list, the core settings and the remembered drive belong to the whole process and
  // would otherwise carry over into later tests.
  platform::os::SetMountInfoFileForTesting("");
  settings::SetCoreSettings(settings::CoreSettings());
  util::ResetLogDumpDriveForTesting();
}

}  // namespace
}  // namespace Corvane
