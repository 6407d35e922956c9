// Where an upgrade may download, decided by the free space of the install
// volume, the download folder and the other fixed volumes, all of them
// stood in for by the free-space provider.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "pc_update_exe/app/main_application.h"
#include "pc_update_exe/app/update_info_manager.h"
#include "pc_update_exe/report/run_data_reporter.h"
#include "pc_update_exe/runner/install_files.h"
#include "pc_update_exe/runner/package_folder_stage.h"
#include "pc_update_exe/tests/prandel_install_fixture.h"
#include "platform/os/fixed_volumes.h"
#include "platform/os/mount_point.h"
#include "testing/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// The package folder stage with the interactive run's disk-full dialog, which
// answers as the case says and counts its questions.
struct DiskFullDialog {
  bool continue_dialog = false;
  int dialogs = 0;
  // The returned stage calls back through this, so the dialog has to outlive it.
  runner::PackageFolderStage Stage() {
    return runner::PackageFolderStage([](int64_t) {}, [this](const std::string& disk, int64_t) {
      ++dialogs;
      EXPECT_EQ(disk, "/");
      return continue_dialog;
    });
  }
};

// Reads from the one record the reporter singleton holds at the moment. A row therefore sets a
// known status before it runs, or it would see what an earlier row left.
std::string LastRecord(const char* field) {
  return prandel_test::Parse(
             RunDataReporter::GetInstance()->CurrentRecordText())["lc"]["event_content"][field]
      .asString();
}

TEST(DiskSpace, TheDownloadGoesWhereThereIsRoom) {
  zarn_testing::TempFolder temp;
  const std::string install = temp.Path("install/root/1.0.0.1");
  const std::string download = temp.Path("download/tmp/edu");
  const std::string volume_a = temp.Path("vol_a");
  const std::string volume_b = temp.Path("vol_b");
  const std::string existing = temp.Path("existing/pkg");
  for (const std::string& folder : {install, volume_a, volume_b, existing})
    fs::create_directories(folder);
  app::MainApplication* application = app::MainApplication::GetInstance();
  application->program_folder_ = install;

  struct Case {
    const char* name;
    // Megabytes: install and download free for the caller, then the total free
    // of the system volume and of volumes a and b.
    int64_t install_free, download_free, system_free, a_free, b_free;
    bool silent, only_download, package_exists, continue_dialog;
    bool expected;
    std::string expected_dir;  // local_package_dir afterwards
    const char* code;          // recorded code, or "" when none is expected
    const char* desc_start;
  };
  const int64_t kNeed = 100;
  // The download folder is kept when it has the 100 megabytes. Otherwise the volume with the most
  // room is taken, the first listed on a tie, and 50 free is too little. When only the system
  // volume has room, the run stays with the download folder.
  const Case kCases[] = {
      {"enough everywhere", 500, 500, 500, 0, 0, false, false, false, false, true, download, "",
       ""},
      {"install volume short", 10, 500, 500, 0, 0, true, false, false, false, false, download,
       "no_disk", "install disk space error,remain size: 10M"},
      {"install volume plays no part in a download-only run", 10, 500, 500, 0, 0, true, true, false,
       false, true, download, "", ""},
      {"package already there", 500, 0, 0, 0, 0, true, false, true, false, true, existing, "", ""},
      {"download short, silent, volume a has room", 500, 10, 500, 300, 50, true, false, false,
       false, true, volume_a + "/saasstudentupdatetmp", "", ""},
      {"two equal alternatives: the first listed wins", 500, 10, 500, 300, 300, true, false, false,
       false, true, volume_a + "/saasstudentupdatetmp", "", ""},
      {"the larger alternative wins", 500, 10, 500, 200, 300, true, false, false, false, true,
       volume_b + "/saasstudentupdatetmp", "", ""},
      {"only the system volume has room", 500, 10, 500, 50, 50, true, false, false, false, true,
       download, "", ""},
      {"no room anywhere", 500, 10, 50, 50, 50, true, false, false, false, false, download,
       "no_disk", "runner::UpgradeCommonRunner::CheckAndFindPackageDir disk no enough space"},
      {"interactive, the user continues", 500, 10, 500, 300, 0, false, false, false, true, true,
       volume_a + "/saasstudentupdatetmp", "", ""},
      {"interactive, the user cancels", 500, 10, 500, 300, 0, false, false, false, false, false,
       download, "no_disk",
       "runner::UpgradeCommonRunner::CheckAndFindPackageDir disk full dialog click cancel "},
  };
  const std::vector<std::string> volumes = {volume_a, volume_b};
  platform::os::SetFixedVolumesOverride(&volumes);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // An earlier row may have made these folders, so they go and each row starts from the same
    // tree.
    fs::remove_all(volume_a + "/saasstudentupdatetmp");
    fs::remove_all(volume_b + "/saasstudentupdatetmp");
    fs::remove_all(temp.Path("download"));
    const std::map<std::string, int64_t> sizes = {
        {install, c.install_free}, {download, c.download_free}, {"/", c.system_free},
        {volume_a, c.a_free},      {volume_b, c.b_free},        {existing, 500}};
    platform::os::SetFreeSpaceProviderForTesting(
        [&sizes](const std::string& path, platform::os::FreeSpace* space) {
          for (const auto& size : sizes) {
            // A path gets the figure of the entry it equals or lies under, while "/" speaks only
            // for itself. The added slash keeps a neighbour such as vol_ab from matching vol_a.
            // Any other path ends in ENOENT, so a query the table does not foresee fails instead
            // of finding room.
            if (path == size.first || (size.first != "/" && path.rfind(size.first + "/", 0) == 0)) {
              // The table is in megabytes and the provider answers in bytes: 10 becomes 10485760.
              space->available_to_caller = static_cast<uint64_t>(size.second) << 20;
              space->total_free = space->available_to_caller;
              return 0;
            }
          }
          return ENOENT;
        });
    // Seeds the record with "wip" and "before". A row that expects no code checks for exactly
    // these, which shows that Prepare reported nothing.
    RunDataReporter::GetInstance()->SetStatus(kWorkWip, kPhaseDownload, kCodeWip, "before", "");
    DiskFullDialog dialog;
    dialog.continue_dialog = c.continue_dialog;
    const runner::PackageFolderStage stage = dialog.Stage();
    runner::UpgradeRun run;
    run.local_package_dir = download;
    run.existing_package_dir = c.package_exists ? existing : std::string();
    run.silent = c.silent;
    run.only_download = c.only_download;
    run.package_exists = c.package_exists;
    PackageInfo package;
    package.decompress = kNeed;
    package.replace = 50;
    package.download_url = "https://h/p/full.zip";
    EXPECT_EQ(stage.Prepare(package, &run), c.expected);
    EXPECT_EQ(run.local_package_dir, c.expected_dir);
    // Both folders have to follow the final choice: when the download moves to another volume,
    // they move with it.
    EXPECT_EQ(run.package_dir, c.expected_dir + "/package_dir");
    EXPECT_EQ(run.unzip_dir, c.expected_dir + "/unzip_dir");
    EXPECT_EQ(LastRecord("code"), *c.code ? c.code : "wip");
    EXPECT_EQ(LastRecord("desc").rfind(*c.desc_start ? c.desc_start : "before", 0), 0u)
        << LastRecord("desc");
    // Only the row stopped by the install volume's check leaves the updater's path here. The
    // others, passing or failing, leave the download folder.
    EXPECT_EQ(run.install_disk_path, std::string(c.desc_start).rfind("install disk", 0) == 0
                                         ? install + "/Prandel"
                                         : download);
    if (c.expected) {
      stage.CreateFolders(run);
      EXPECT_TRUE(fs::is_directory(run.package_dir));
      EXPECT_TRUE(fs::is_directory(run.unzip_dir));
    }
    // One question at most, and only in an interactive run whose download folder is short after
    // the install volume passed. The 50 is the package's replace figure, which is what the install
    // volume needs.
    EXPECT_EQ(dialog.dialogs, !c.silent && c.download_free < kNeed && c.install_free >= 50 ? 1 : 0);
  }
  // These settings and the application singleton outlive the test, so they are put back for the
  // next one.
  platform::os::SetFixedVolumesOverride(nullptr);
  platform::os::SetFreeSpaceProviderForTesting(nullptr);
  application->program_folder_.clear();
}

// A folder of the alternative's name that another user made, or that anyone
// may write to, is never taken: its owner could change the package between
// its check and its install.
TEST(DiskSpace, AnAlternativeFolderOfAnotherUserIsRefused) {
  zarn_testing::TempFolder temp;
  const std::string volume_a = temp.Path("vol_a");
  const std::string volume_b = temp.Path("vol_b");
  const std::string planted = volume_a + "/saasstudentupdatetmp";
  for (const std::string& folder : {volume_a, volume_b})
    fs::create_directories(folder);
  const std::vector<std::string> volumes = {volume_a, volume_b};
  platform::os::SetFixedVolumesOverride(&volumes);
  // The figures make volume a the first choice in each row, so an answer on volume b can only come
  // from volume a's folder being turned down.
  platform::os::SetFreeSpaceProviderForTesting(
      [&](const std::string& path, platform::os::FreeSpace* space) {
        // Volume a has the most room.
        const uint64_t megabytes = path.rfind(volume_a, 0) == 0 ? 500 : path == "/" ? 10 : 300;
        space->available_to_caller = megabytes << 20;
        space->total_free = space->available_to_caller;
        return 0;
      });
  // In a directory with the sticky bit (01777) an entry can be renamed only by its own owner, the
  // directory's owner or root. So a root open to everyone is acceptable with the bit and refused
  // without it, and the bit does not help when the root itself belongs to someone else.
  struct Case {
    const char* name;
    mode_t mode;
    bool foreign;
    // The mode of volume a's root.
    mode_t root_mode;
    std::string expected;
    // Whether volume a's root belongs to another user, who may rename what
    // it holds, sticky or not.
    bool foreign_root = false;
  } const kCases[] = {
      {"the user's own private folder", 0700, false, 0755, planted},
      {"made by another user", 0700, true, 0755, volume_b + "/saasstudentupdatetmp"},
      {"writable by everyone", 0777, false, 0755, volume_b + "/saasstudentupdatetmp"},
      {"in a root where anyone may rename it", 0700, false, 0777,
       volume_b + "/saasstudentupdatetmp"},
      {"in a sticky root everyone may write to", 0700, false, 01777, planted},
      {"in a root of another user", 0700, false, 0755, volume_b + "/saasstudentupdatetmp", true},
      {"in a sticky root of another user", 0700, false, 01777,
       volume_b + "/saasstudentupdatetmp", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    chmod(volume_a.c_str(), c.root_mode);
    fs::remove_all(planted);
    // Volume b's folder is removed as well, so when a row expects it, the stat below succeeds only
    // if this call made it.
    fs::remove_all(volume_b + "/saasstudentupdatetmp");
    fs::create_directories(planted);
    // Set explicitly, because the mode that create_directories gives depends on the umask.
    chmod(planted.c_str(), c.mode);
    // Pretends another owner for the chosen paths, since giving a file away for real takes root.
    // The other paths keep their real owner.
    runner::SetFolderOwnerReaderForTesting([&](const std::string& path, uid_t real) {
      return (c.foreign && path == planted) || (c.foreign_root && path == volume_a)
                 ? prandel_test::AnotherUser()
                 : real;
    });
    DiskFullDialog dialog;
    runner::UpgradeRun run;
    // FindFreeDiskPackageDir is called without Prepare, so the need is filled in by hand. It is
    // far below the free space of both volumes, which leaves owner and mode to decide.
    run.download_need_bytes = 100;
    EXPECT_EQ(dialog.Stage().FindFreeDiskPackageDir(run), c.expected);
    struct stat info;
    ASSERT_EQ(0, stat(c.expected.c_str(), &info));
    // Whether the folder was found or newly made, it has to be closed to everyone but its owner.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }
  runner::SetFolderOwnerReaderForTesting(nullptr);
  platform::os::SetFixedVolumesOverride(nullptr);
  platform::os::SetFreeSpaceProviderForTesting(nullptr);
}

}  // namespace
