// What an ordinary user meets when an install lays down files that are not
// writable: package files of mode 0444 and 0555, a read-only config.ini, a
// read-only client. Run as root (as in CI), each test runs itself again in a
// child that has given up root for uid and gid 65534.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pc_update_exe/app/update_info_manager.h"
#include "pc_update_exe/runner/install_files.h"
#include "pc_update_exe/tests/post_install_fixture.h"
#include "pc_update_exe/tests/prandel_install_fixture.h"
#include "platform/os/ini_file.h"
#include "testing/support/child_process_runner.h"
#include "testing/support/zip_builder.h"

namespace prandel_test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOrdinaryUser = 65534;
constexpr int kChildTimeoutMs = 120000;

std::string OwnProgram() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

class OrdinaryUserInstallTest : public PostInstallTest {
 protected:
  // As root: runs this test in a child as the ordinary user, checks that it
  // ran and passed there, and answers true (the body ends). As an ordinary
  // user: false, and the body runs here.
  bool RanAsOrdinaryUser() {
    if (geteuid() != 0)
      return false;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string output = temp_.Path("child_output.txt");
    // The child makes its own tree in the temporary folder it is given: one
    // of its user's inside this test's, whatever the runner's TMPDIR lets an
    // ordinary user do (a root-owned 0755 one lets it make nothing).
    const std::string child_temp = temp_.Path("ordinary_user_tmp");
    const uid_t user = kOrdinaryUser;
    EXPECT_TRUE(fs::create_directory(child_temp));
    EXPECT_EQ(0, chown(child_temp.c_str(), user, user));
    EXPECT_EQ(0, chmod(child_temp.c_str(), 0700));
    // This test's folder is only passed through.
    EXPECT_EQ(0, chmod(temp_.path().c_str(), 0711));
    platform::os::SpawnOptions options;
    options.argv = {OwnProgram(),
                    std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()};
    RunAsUser(user, &options);
    // The shell opens the output file as root; the child only inherits it.
    options.argv.insert(options.argv.begin(), {"/bin/sh", "-c", "exec \"$@\" >\"$OUTPUT\" 2>&1", "sh"});
    options.environment_additions = {
        {"OUTPUT", output}, {"XDG_RUNTIME_DIR", ""}, {"TMPDIR", child_temp}};
    int exit_code = -1;
    EXPECT_EQ(0, zarn_testing::RunChildProcess(options, kChildTimeoutMs, &exit_code));
    const std::string text = temp_.ReadFile("child_output.txt");
    EXPECT_EQ(0, exit_code) << text;
    EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
    EXPECT_EQ(text.find("[  SKIPPED ]"), std::string::npos) << text;
    return true;
  }

  // Unpacks |entries| (name, bytes, mode) into the run's unzip_dir as a
  // package's zip carries them.
  void Unpack(const std::vector<zarn_testing::ZipEntry>& entries) {
    ASSERT_TRUE(zarn_testing::MakeZipEntries(temp_.Path("package.zip"), entries));
    fs::remove_all(run_.unzip_dir);
    ASSERT_TRUE(unpack_.Unzip(temp_.Path("package.zip"), run_.unzip_dir));
  }

  std::string Ver() {
    return platform::os::ReadIniString(root_ + "/config.ini", "version", "ver", "", 259);
  }

  // No staged copy is left beside the files the install replaced.
  void ExpectNoStagedCopies() {
    EXPECT_EQ(EntriesStartingWith(root_, "launcher."), std::vector<std::string>{});
    EXPECT_EQ(EntriesStartingWith(root_, "config.ini."), std::vector<std::string>{});
    for (const char* name : {"zarnclient.", "data.txt.", "a.txt.", "keep.txt."})
      EXPECT_EQ(EntriesStartingWith(dest_, name), std::vector<std::string>{}) << name;
  }
};

// A full package of read-only files and programs fills the version folder,
// twice over (a second attempt replaces the first one's read-only files),
// and its read-only config.ini goes in over the root's read-only one, which
// keeps its mode.
TEST_F(OrdinaryUserInstallTest, AFullPackageOfReadOnlyFilesInstalls) {
  if (RanAsOrdinaryUser())
    return;
  const std::string program = ProgramBytes();
  const std::string config = "[version]\nver=1.0.0.1\nname=zarnclient\n; 1.0.0.2\n";
  temp_.WriteFile("root/launcher", "old launcher");
  ASSERT_EQ(0, chmod((root_ + "/launcher").c_str(), 0555));
  ASSERT_EQ(0, chmod((root_ + "/config.ini").c_str(), 0444));
  fs::remove(dest_ + "/zarnclient");
  ASSERT_NO_FATAL_FAILURE(Unpack({{"zarnclient", program, false, 0555},
                                  {"data.txt", "data", false, 0444},
                                  {"launcher", program, false, 0555},
                                  {"config.ini", config, false, 0444}}));
  PackageInfo package;
  package.file_group = {Item("zarnclient", "add", program), Item("data.txt", "add", "data"),
                        Item("launcher", "add", program), Item("config.ini", "add", config)};
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    std::string reason;
    ASSERT_TRUE(fill_.FillFull(package, run_, &reason)) << reason << " " << LastField("desc");
    EXPECT_EQ(ModeOf(dest_ + "/zarnclient"), 0555u);
    EXPECT_EQ(ModeOf(dest_ + "/data.txt"), 0444u);
    EXPECT_EQ(temp_.ReadFile("root/launcher"), program);
    run_.staged_config = fill_.TakeStagedConfig();
    ASSERT_FALSE(run_.staged_config.empty());
    EXPECT_TRUE(post_install_.SaveLauncherConfig(run_.staged_config)) << LastField("desc");
    runner::DiscardStagedFile(run_.staged_config);
    EXPECT_EQ(Ver(), "1.0.0.2");
    EXPECT_NE(temp_.ReadFile("root/config.ini").find("; 1.0.0.2"), std::string::npos);
    EXPECT_EQ(ModeOf(root_ + "/config.ini"), 0444u);
    ExpectNoStagedCopies();
  }
}

// A patch copies the running version's read-only files and programs and
// merges read-only ones, also into a folder an earlier attempt filled; the
// read-only launcher is merged and replaced.
TEST_F(OrdinaryUserInstallTest, APatchOfReadOnlyFilesInstalls) {
  if (RanAsOrdinaryUser())
    return;
  const std::string old_a = "line one\nline two\n" + std::string(3000, 'a');
  const std::string new_a = "line one\nline 2\n" + std::string(3000, 'a') + "tail";
  const std::string running = root_ + "/1.0.0.1";
  temp_.WriteFile("root/1.0.0.1/a.txt", old_a);
  temp_.WriteFile("root/1.0.0.1/keep.txt", "kept");
  temp_.WriteFile("root/1.0.0.1/tool", ProgramBytes());
  temp_.WriteFile("root/launcher", "old launcher bytes");
  temp_.WriteFile("new/a.txt", new_a);
  temp_.WriteFile("new/launcher", "new launcher bytes!");
  const std::string unzip = run_.unzip_dir;
  fs::create_directories(unzip);
  Bsdiff(running + "/a.txt", temp_.Path("new/a.txt"), unzip + "/a.txt");
  Bsdiff(root_ + "/launcher", temp_.Path("new/launcher"), unzip + "/launcher");
  for (const auto& [path, mode] : std::vector<std::pair<std::string, mode_t>>{
           {running + "/a.txt", 0444},
           {running + "/keep.txt", 0444},
           {running + "/tool", 0555},
           {root_ + "/launcher", 0555}})
    ASSERT_EQ(0, chmod(path.c_str(), mode)) << path;
  PackageInfo package;
  package.file_group = {Item("a.txt", "modified", new_a), Item("keep.txt", "unmodified", "kept"),
                        Item("tool", "unmodified", ProgramBytes()),
                        Item("launcher", "modified", "new launcher bytes!")};
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    if (attempt == 2) {
      temp_.WriteFile("root/launcher", "old launcher bytes");
      ASSERT_EQ(0, chmod((root_ + "/launcher").c_str(), 0555));
      // An earlier attempt left other bytes, read-only, under the name.
      fs::remove(dest_ + "/a.txt");
      temp_.WriteFile("root/1.0.0.2/a.txt", "left by an earlier attempt");
      ASSERT_EQ(0, chmod((dest_ + "/a.txt").c_str(), 0444));
    }
    std::string reason;
    ASSERT_TRUE(fill_.FillPatch(package, run_, &reason)) << reason << " " << LastField("desc");
    EXPECT_EQ(temp_.ReadFile("root/1.0.0.2/a.txt"), new_a);
    EXPECT_EQ(ModeOf(dest_ + "/a.txt"), 0444u);
    EXPECT_EQ(ModeOf(dest_ + "/keep.txt"), 0444u);
    EXPECT_EQ(ModeOf(dest_ + "/tool"), 0555u);
    EXPECT_EQ(temp_.ReadFile("root/launcher"), "new launcher bytes!");
    ExpectNoStagedCopies();
  }
}

// The client swap of a read-only client and updater, and config.ini when
// read-only, without a package's own.
TEST_F(OrdinaryUserInstallTest, AReadOnlyClientIsSwappedAndAReadOnlyConfigRewritten) {
  if (RanAsOrdinaryUser())
    return;
  const std::string master = root_ + "/1.0.0.1/zarnclient";
  temp_.WriteFile("root/1.0.0.1/zarnclient", "old client");
  ASSERT_EQ(0, chmod(master.c_str(), 0555));
  ASSERT_EQ(0, chmod((root_ + "/1.0.0.1/Prandel").c_str(), 0555));
  ASSERT_TRUE(swap_.Enable(run_)) << LastField("desc");
  EXPECT_EQ(temp_.ReadFile("root/1.0.0.1/zarnclient"), "running updater");
  EXPECT_EQ(ModeOf(master), 0755u);
  ASSERT_TRUE(swap_.Disable(run_)) << LastField("desc");
  EXPECT_EQ(temp_.ReadFile("root/1.0.0.1/zarnclient"), "old client");
  EXPECT_EQ(EntriesStartingWith(root_ + "/1.0.0.1", "zarnclient."), std::vector<std::string>{});

  ASSERT_EQ(0, chmod((root_ + "/config.ini").c_str(), 0444));
  EXPECT_TRUE(post_install_.SaveLauncherConfig()) << LastField("desc");
  EXPECT_EQ(Ver(), "1.0.0.2");
  EXPECT_EQ(ModeOf(root_ + "/config.ini"), 0444u);
  EXPECT_EQ(EntriesStartingWith(root_, "config.ini."), std::vector<std::string>{});
}

}  // namespace
}  // namespace prandel_test
