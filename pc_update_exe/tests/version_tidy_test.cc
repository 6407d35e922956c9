// Tidying after a check: residue download folders, the version folders the launcher no longer
// starts, and updaters still running from a folder about to go.
#include "pc_update_exe/runner/version_tidy.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pc_update_exe/app/main_application.h"
#include "platform/os/fixed_volumes.h"
#include "testing/support/temp_folder.h"
#include "testing/support/wait_until.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

TEST(VersionTidy, ResiduePackageFoldersGoAndLinksAreNotFollowed) {
  zarn_testing::TempFolder temp;
  temp.WriteFile("outside/keep.txt", "kept");
  temp.WriteFile("run/update.json", "{}");
  temp.WriteFile("run/package_dir/p.zip", "zip");
  temp.WriteFile("run/unzip_dir/a/b.txt", "b");
  temp.WriteFile("run/other/c.txt", "c");
  temp.WriteFile("vol1/saasstudentupdatetmp/x.bin", "x");
  fs::create_directories(temp.Path("vol2"));
  fs::create_symlink(temp.Path("outside"), temp.Path("vol2/saasstudentupdatetmp"));
  const std::vector<std::string> volumes = {temp.Path("vol1"), temp.Path("vol2"),
                                            temp.Path("vol3")};
  platform::os::SetFixedVolumesOverride(&volumes);
  runner::DeleteResiduePackage(temp.Path("run/update.json"));
  platform::os::SetFixedVolumesOverride(nullptr);

  EXPECT_FALSE(fs::exists(temp.Path("run/package_dir")));
  EXPECT_FALSE(fs::exists(temp.Path("run/unzip_dir")));
  EXPECT_FALSE(fs::exists(temp.Path("vol1/saasstudentupdatetmp")));
  EXPECT_EQ(temp.ReadFile("run/other/c.txt"), "c");
  EXPECT_EQ(temp.ReadFile("run/update.json"), "{}");
  // A link in the place of the folder is neither followed nor removed with its target.
  EXPECT_TRUE(fs::is_symlink(temp.Path("vol2/saasstudentupdatetmp")));
  EXPECT_EQ(temp.ReadFile("outside/keep.txt"), "kept");
}

TEST(VersionTidy, WithoutTheUpdateFileOnlyTheVolumeFoldersGo) {
  zarn_testing::TempFolder temp;
  temp.WriteFile("run/package_dir/p.zip", "zip");
  temp.WriteFile("vol1/saasstudentupdatetmp/x.bin", "x");
  const std::vector<std::string> volumes = {temp.Path("vol1")};
  platform::os::SetFixedVolumesOverride(&volumes);
  runner::DeleteResiduePackage(temp.Path("run/update.json"));
  platform::os::SetFixedVolumesOverride(nullptr);
  EXPECT_EQ(temp.ReadFile("run/package_dir/p.zip"), "zip");
  EXPECT_FALSE(fs::exists(temp.Path("vol1/saasstudentupdatetmp")));
}

// A volume's "saasstudentupdatetmp" that another user made (on a volume
// everyone may write to) holds that user's package: it is none of this
// run's residue and stays, whoever runs the updater.
TEST(VersionTidy, AnotherUsersVolumeFolderStays) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to give the folder to another user";
  zarn_testing::TempFolder temp;
  const std::string planted = temp.Path("vol1/saasstudentupdatetmp");
  temp.WriteFile("vol1/saasstudentupdatetmp/package_dir/full.zip", "theirs");
  ASSERT_EQ(0, chmod(temp.Path("vol1").c_str(), 01777));
  for (const std::string& path :
       {planted, planted + "/package_dir", planted + "/package_dir/full.zip"})
    ASSERT_EQ(0, chown(path.c_str(), 65534, 65534)) << path;
  const std::vector<std::string> volumes = {temp.Path("vol1")};
  platform::os::SetFixedVolumesOverride(&volumes);
  runner::DeleteResiduePackage(temp.Path("run/update.json"));
  platform::os::SetFixedVolumesOverride(nullptr);
  EXPECT_EQ(temp.ReadFile("vol1/saasstudentupdatetmp/package_dir/full.zip"), "theirs");
}

// An install root: the launcher, config.ini naming 1.0.0.3, the running 1.0.0.2 and siblings,
// one of them a link with a version name.
struct InstallRoot {
  InstallRoot() {
    temp.WriteFile("root/launcher", "launcher");
    temp.WriteFile("root/config.ini", "[version]\nver=1.0.0.3\n");
    for (const char* version : {"1.0.0.1", "1.0.0.2", "1.0.0.3", "0.9.0.0"})
      temp.WriteFile(std::string("root/") + version + "/Prandel", "updater");
    temp.WriteFile("root/notes/readme.txt", "not a version");
    temp.WriteFile("elsewhere/1.0.0.0/keep.txt", "kept");
    fs::create_symlink(temp.Path("elsewhere/1.0.0.0"), temp.Path("root/1.0.0.0"));
    application->program_folder_ = temp.Path("root/1.0.0.2");
  }
  ~InstallRoot() { application->program_folder_.clear(); }

  bool Has(const std::string& relative) const { return fs::exists(temp.Path(relative)); }
  // Every sibling as the constructor made it.
  void ExpectNothingRemoved(const std::string& label) const {
    for (const char* version : {"1.0.0.1", "1.0.0.2", "1.0.0.3", "0.9.0.0"})
      EXPECT_TRUE(Has(std::string("root/") + version + "/Prandel")) << label << " " << version;
    EXPECT_TRUE(Has("root/notes/readme.txt")) << label;
    EXPECT_TRUE(fs::is_symlink(temp.Path("root/1.0.0.0"))) << label;
    EXPECT_EQ(temp.ReadFile("elsewhere/1.0.0.0/keep.txt"), "kept") << label;
  }

  zarn_testing::TempFolder temp;
  app::MainApplication* application = app::MainApplication::GetInstance();
};

TEST(VersionTidy, OnlyOtherDottedQuadFoldersGo) {
  InstallRoot install;
  runner::DeleteOldVersionFile(false);
  EXPECT_FALSE(install.Has("root/1.0.0.1"));
  EXPECT_FALSE(install.Has("root/0.9.0.0"));
  EXPECT_TRUE(install.Has("root/1.0.0.2/Prandel"));  // running
  EXPECT_TRUE(install.Has("root/1.0.0.3/Prandel"));  // the launcher's version
  EXPECT_TRUE(install.Has("root/notes/readme.txt"));
  // A symbolic link with a version name is no version folder: neither it nor its target goes.
  EXPECT_TRUE(fs::is_symlink(install.temp.Path("root/1.0.0.0")));
  EXPECT_EQ(install.temp.ReadFile("elsewhere/1.0.0.0/keep.txt"), "kept");
}

TEST(VersionTidy, NoMultiVersionInstallRemovesNothing) {
  struct Case {
    const char* name;
    std::function<void(InstallRoot&)> change;
  } const kCases[] = {
      {"root without the launcher",
       [](InstallRoot& r) { fs::remove(r.temp.Path("root/launcher")); }},
      {"root without config.ini",
       [](InstallRoot& r) { fs::remove(r.temp.Path("root/config.ini")); }},
      {"launcher only a link",
       [](InstallRoot& r) {
         fs::remove(r.temp.Path("root/launcher"));
         fs::create_symlink(r.temp.Path("elsewhere/1.0.0.0/keep.txt"),
                            r.temp.Path("root/launcher"));
       }},
      {"running folder not a version",
       [](InstallRoot& r) { r.application->program_folder_ = r.temp.Path("root/notes"); }},
  };
  for (const Case& c : kCases) {
    InstallRoot install;
    c.change(install);
    runner::DeleteOldVersionFile(false);
    install.ExpectNothingRemoved(c.name);
  }
}

// A child running `folder`/Prandel (a copy of sleep) for up to a minute.
pid_t StartUpdaterIn(const std::string& folder, const std::string& name = "Prandel") {
  fs::create_directories(folder);
  const std::string program = folder + "/" + name;
  fs::copy_file("/bin/sleep", program, fs::copy_options::overwrite_existing);
  fs::permissions(program, fs::perms::owner_all);
  std::string seconds = "60";
  char* argv[] = {const_cast<char*>(program.c_str()), seconds.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
    return -1;
  // The process list shows the new program once exec has happened.
  zarn_testing::WaitUntil([&] {
    std::error_code error;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string() == program;
  });
  return pid;
}

bool Exited(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == pid;
}

TEST(VersionTidy, KillSameUpdateProcessEndsOnlyUpdatersOfThatFolder) {
  zarn_testing::TempFolder temp;
  const pid_t doomed = StartUpdaterIn(temp.Path("root/1.0.0.1"));
  const pid_t other_folder = StartUpdaterIn(temp.Path("root/1.0.0.2"));
  const pid_t other_name = StartUpdaterIn(temp.Path("root/1.0.0.1"), "launcher");
  const pid_t prefix_only = StartUpdaterIn(temp.Path("root/1.0.0.10"));
  for (pid_t pid : {doomed, other_folder, other_name, prefix_only})
    ASSERT_GT(pid, 0);

  EXPECT_TRUE(runner::KillSameUpdateProcess(temp.Path("root/1.0.0.1")));
  EXPECT_TRUE(zarn_testing::WaitUntil([&] { return Exited(doomed); }));
  // The others end by the test's own signal: one sent to them earlier would show instead.
  for (pid_t pid : {other_folder, other_name, prefix_only}) {
    kill(pid, SIGUSR1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGUSR1) << pid;
  }
}

}  // namespace
