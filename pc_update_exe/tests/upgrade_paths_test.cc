/*
 * Checks how an install root is worked out and how paths are deleted, using a temporary tree. The
 * path functions take little or nothing as arguments: they read the MainApplication singleton, the
 * environment and the registry, so the fixture fills these before each test. A stored InstallPath
 * wins over the parent of the running program's folder, and the legacy rule is then applied to it.
 */
#include "pc_update_exe/runner/upgrade_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "pc_update_exe/app/main_application.h"
#include "platform/os/registry_store.h"
#include "testing/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

TEST(UpgradePaths, LegacyRuleMatchesOnlyTheOldFolderWrittenExactly) {
  struct Case {
    const char* path;
    bool is_student;
    const char* expected;
  } const kCases[] = {
      {"C:/Program Files (x86)/pellorin_sk/2.0.0.1", false, "/lad/pellorin_sk/2.0.0.1"},
      {"C:\\Program Files (x86)\\pellorin_sk", false, "/lad/pellorin_sk/2.0.0.1"},
      {"C:/Program Files (x86)/pellorin_sk/2.0.0.1", true,
       "C:/Program Files (x86)/pellorin_sk/2.0.0.1"},
      {"c:/program files (x86)/pellorin_sk", false, "c:/program files (x86)/pellorin_sk"},
      {"D:/Program Files (x86)/pellorin_sk", false, "D:/Program Files (x86)/pellorin_sk"},
      {"/opt/zarn/2.0.0.1", false, "/opt/zarn/2.0.0.1"},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(runner::ApplyLegacyInstallRule(c.path, c.is_student, "/lad", "2.0.0.1"), c.expected)
        << c.path;
}

// The application object is a singleton that outlives each test, so SetUp assigns every field
// these tests rely on, including is_student_, which one test changes midway.
class UpgradePathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    environment_.Set("XDG_CONFIG_HOME", temp_.Path("config"));
    // The legacy rule moves the old folder below this one, as the last check of the install root
    // test shows.
    environment_.Set("LOCALAPPDATA", temp_.Path("appdata"));
    application_->program_folder_ = temp_.Path("opt/client/1.0.0.1");
    application_->product_reg_ = "Zarn";
    application_->product_tn_ = "edu";
    application_->product_inst_name_ = "zarn";
    application_->cache_dir_ = temp_.Path("cache");
    application_->is_student_ = true;
  }
  void TearDown() override {
    application_->program_folder_.clear();
    application_->product_reg_.clear();
    application_->cache_dir_.clear();
  }

  zarn_testing::TempFolder temp_;
  zarn_testing::ScopedEnvironment environment_;
  app::MainApplication* application_ = app::MainApplication::GetInstance();
};

TEST_F(UpgradePathsTest, InstallRootComesFromTheUninstallEntryOrTheRunningFolder) {
  EXPECT_EQ(runner::GetInstallPath(), temp_.Path("opt/client/"));
  EXPECT_EQ(runner::GetDestVersionDir("1.0.0.2"), temp_.Path("opt/client/1.0.0.2"));

  platform::os::RegistryStore store;
  const std::string key = std::string(runner::kUninstallKeyPrefix) + "Zarn";
  ASSERT_EQ(store.SetString("HKEY_CURRENT_USER", key, "InstallPath", "/srv/zarn"), 0);
  EXPECT_EQ(runner::GetInstallPath(), "/srv/zarn/");
  // A stored path that already ends in a slash must not gain a second one.
  ASSERT_EQ(store.SetString("HKEY_CURRENT_USER", key, "InstallPath", "/srv/zarn/"), 0);
  EXPECT_EQ(runner::GetInstallPath(), "/srv/zarn/");
  ASSERT_EQ(store.SetString("HKEY_CURRENT_USER", key, "InstallPath",
                            "C:/Program Files (x86)/pellorin_sk"),
            0);
  EXPECT_EQ(runner::GetInstallPath(), "C:/Program Files (x86)/pellorin_sk/");
  // Only the flag changes here, not the stored path, so the different result comes from the legacy
  // rule alone.
  application_->is_student_ = false;
  EXPECT_EQ(runner::GetInstallPath(), temp_.Path("appdata") + "/pellorin_sk/");
}

TEST_F(UpgradePathsTest, DeletePathRemovesFoldersWithoutFollowingLinks) {
  const std::string sentinel = temp_.WriteFile("outside/keep.txt", "keep");
  temp_.WriteFile("pkg/unzip_dir/a/b.txt", "b");
  // One link lies inside the removed tree and the other is itself the path to delete; following
  // either would destroy keep.txt.
  fs::create_directory_symlink(temp_.Path("outside"), temp_.Path("pkg/unzip_dir/a/link"));
  fs::create_directory_symlink(temp_.Path("outside"), temp_.Path("pkg/folder_link"));
  temp_.WriteFile("pkg/file.zip", "z");
  // A same-named folder in the shared temp folder is no one's business here.
  environment_.Set("TMPDIR", temp_.Path("systmp"));
  temp_.WriteFile("systmp/unzip_dir/other.txt", "other");

  EXPECT_EQ(runner::DeletePath(temp_.Path("pkg/unzip_dir/")), 0);
  EXPECT_EQ(runner::DeletePath(temp_.Path("pkg/folder_link")), 0);
  EXPECT_EQ(runner::DeletePath(temp_.Path("pkg/file.zip")), 0);
  // A missing path and an empty one both count as success, so callers need not test for existence
  // first.
  EXPECT_EQ(runner::DeletePath(temp_.Path("pkg/missing")), 0);
  EXPECT_EQ(runner::DeletePath(""), 0);
  EXPECT_EQ(temp_.ReadFile("outside/keep.txt"), "keep");
  EXPECT_TRUE(fs::is_empty(temp_.Path("pkg"))) << "nothing is left beside the removed folder";
  ASSERT_TRUE(fs::exists(sentinel));
  EXPECT_EQ(temp_.ReadFile("systmp/unzip_dir/other.txt"), "other");

  // The history file of the running product goes; a second call finds none.
  temp_.WriteFile("cache/history_dir/edu/history.json", "{}");
  runner::DeleteHistoryFile();
  EXPECT_FALSE(fs::exists(temp_.Path("cache/history_dir/edu/history.json")));
  runner::DeleteHistoryFile();
}

}  // namespace
