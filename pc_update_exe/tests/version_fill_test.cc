// The fill of the new version folder and the client swap around it: what a
// full or patch package installs, with which modes, what is staged at the
// root until the fill decides, and what a failed step leaves.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pc_update_exe/runner/install_files.h"
#include "pc_update_exe/runner/staged_file_record.h"
#include "pc_update_exe/runner/swapped_client_record.h"
#include "pc_update_exe/tests/post_install_fixture.h"
#include "pc_update_exe/tests/test_file_systems.h"
#include "pc_update_exe/util/updater_utils.h"
#include "platform/base/md5.h"
#include "testing/support/zip_builder.h"

namespace prandel_test {
namespace {

namespace fs = std::filesystem;

TEST_F(PostInstallTest, ClientSwapIsCheckedAndUndoneOnEveryFailure) {
  const std::string master = root_ + "/1.0.0.1/zarnclient";
  auto reset = [&] {
    fs::remove(master + ".old");
    temp_.WriteFile("root/1.0.0.1/zarnclient", "old client");
    temp_.WriteFile("root/1.0.0.1/Prandel", "running updater");
  };
  reset();
  ASSERT_TRUE(swap_.Enable(run_));
  EXPECT_EQ(temp_.ReadFile("root/1.0.0.1/zarnclient"), "running updater");
  EXPECT_EQ(temp_.ReadFile("root/1.0.0.1/zarnclient.old"), "old client");
  ASSERT_TRUE(swap_.Disable(run_));
  EXPECT_EQ(temp_.ReadFile("root/1.0.0.1/zarnclient"), "old client");
  EXPECT_FALSE(fs::exists(master + ".old"));

  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* code;
    const char* client_after;
  } const kCases[] = {
      {"no client to swap", [&] { fs::remove(master); }, "no_file_dir", ""},
      {"the copy fails: the client goes back", [&] { fs::remove(root_ + "/1.0.0.1/Prandel"); },
       "repfile_f", "old client"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    reset();
    c.arrange();
    const std::string old_before = temp_.ReadFile("root/1.0.0.1/zarnclient.old");
    EXPECT_FALSE(swap_.Enable(run_));
    EXPECT_EQ(LastCode(), c.code);
    EXPECT_EQ(temp_.ReadFile("root/1.0.0.1/zarnclient"), c.client_after);
    EXPECT_EQ(temp_.ReadFile("root/1.0.0.1/zarnclient.old"), old_before);
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(root_ + "/1.0.0.1"))
      entries += entry.path().filename().string().rfind("zarnclient.", 0) == 0 &&
                 entry.path().filename() != "zarnclient.old";
    EXPECT_EQ(entries, 0u) << "no temporary copy is left";
  }
}

// A "<client>.old" the swap's record does not name (a user's file or
// folder, or what a swap whose record was lost left) is in the way of no
// update: each swap keeps it under a new name of its own and goes ahead. One
// the record names holds the real client of a swap never undone: the swap
// refuses, and the next start puts it back.
TEST_F(PostInstallTest, ANameInTheSwapsWayIsKeptAsideUnlessTheSwapRecordedIt) {
  const std::string master = root_ + "/1.0.0.1/zarnclient";
  const std::string old = master + ".old";
  const std::string record = runner::SwappedClientRecordPath("edu");
  ASSERT_FALSE(record.empty());
  const auto kept_aside = [&] {
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(root_ + "/1.0.0.1")) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("zarnclient.old.kept.", 0) == 0)
        kept.push_back(entry.path().string());
    }
    return kept;
  };
  struct Case {
    const char* name;
    std::function<void()> arrange;
  } const kCases[] = {
      {"a user's file", [&] { temp_.WriteFile("root/1.0.0.1/zarnclient.old", "foreign"); }},
      {"a user's folder",
       [&] { temp_.WriteFile("root/1.0.0.1/zarnclient.old/notes", "foreign"); }},
      {"a file a record of another file does not name",
       [&] {
         temp_.WriteFile("root/1.0.0.1/zarnclient.old", "foreign");
         struct stat info;
         ASSERT_EQ(0, stat(master.c_str(), &info));
         ASSERT_EQ(0, runner::RecordSwappedClient(record, old, info.st_dev, info.st_ino));
       }},
  };
  // Every run finds a new one in its way: each is kept, and every swap goes
  // in and is undone.
  size_t runs = 0;
  for (int round = 0; round < 3; ++round) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(c.name);
      temp_.WriteFile("root/1.0.0.1/zarnclient", "old client");
      temp_.WriteFile("root/1.0.0.1/Prandel", "running updater");
      c.arrange();
      ASSERT_TRUE(swap_.Enable(run_)) << LastField("desc");
      ++runs;
      EXPECT_EQ(temp_.ReadFile("root/1.0.0.1/zarnclient"), "running updater");
      EXPECT_EQ(temp_.ReadFile("root/1.0.0.1/zarnclient.old"), "old client");
      ASSERT_TRUE(swap_.Disable(run_));
      EXPECT_EQ(temp_.ReadFile("root/1.0.0.1/zarnclient"), "old client");
      EXPECT_FALSE(fs::exists(old));
      EXPECT_FALSE(fs::exists(record));
      EXPECT_EQ(kept_aside().size(), runs);
    }
  }
  for (const std::string& kept : kept_aside()) {
    const std::string text = fs::is_directory(kept) ? temp_.ReadFile(kept + "/notes")
                                                    : temp_.ReadFile(kept);
    EXPECT_EQ(text, "foreign") << kept;
  }

  // The record names the very file: the real client of a swap not undone.
  temp_.WriteFile("root/1.0.0.1/zarnclient.old", "real client");
  struct stat info;
  ASSERT_EQ(0, stat(old.c_str(), &info));
  ASSERT_EQ(0, runner::RecordSwappedClient(record, old, info.st_dev, info.st_ino));
  EXPECT_FALSE(swap_.Enable(run_));
  EXPECT_EQ(LastCode(), "repfile_f");
  EXPECT_EQ(temp_.ReadFile("root/1.0.0.1/zarnclient.old"), "real client");
  EXPECT_EQ(kept_aside().size(), runs);
  runner::ForgetSwappedClient(record);
}

TEST_F(PostInstallTest, FullInstallChangesTheRootOnlyWhenEveryFileIsRight) {
  for (bool tenth_wrong : {true, false}) {
    SCOPED_TRACE(tenth_wrong);
    fs::remove_all(dest_);
    temp_.WriteFile("root/launcher", "old launcher");
    temp_.WriteFile("root/config.ini", "[version]\nver=1.0.0.1\n");
    PackageInfo package;
    for (int i = 1; i <= 10; ++i) {
      const std::string name = "bin/f" + std::to_string(i);
      temp_.WriteFile("data/tmp/edu/unzip_dir/" + name, "file " + std::to_string(i));
      package.file_group.push_back(Item(name, "add", "file " + std::to_string(i)));
      if (i == 2) {
        temp_.WriteFile("data/tmp/edu/unzip_dir/launcher", "new launcher");
        package.file_group.push_back(Item("launcher", "add", "new launcher"));
        temp_.WriteFile("data/tmp/edu/unzip_dir/config.ini", "[version]\nver=1.0.0.2\n");
        package.file_group.push_back(Item("config.ini", "add", "[version]\nver=1.0.0.2\n"));
      }
    }
    if (tenth_wrong)
      package.file_group.back().new_md5 = platform::base::Md5Hex("other");
    progress_.clear();
    std::string reason;
    EXPECT_EQ(fill_.FillFull(package, run_, &reason), !tenth_wrong);
    int copied = 0;
    for (int i = 1; i <= 10; ++i)
      copied += fs::exists(dest_ + "/bin/f" + std::to_string(i));
    EXPECT_EQ(copied, tenth_wrong ? 9 : 10);
    EXPECT_EQ(temp_.ReadFile("root/launcher"), tenth_wrong ? "old launcher" : "new launcher");
    // config.ini names the version: the fill hands the package's on, and
    // only the post-install stage puts it in.
    EXPECT_EQ(temp_.ReadFile("root/config.ini"), "[version]\nver=1.0.0.1\n");
    const std::string staged_config = fill_.TakeStagedConfig();
    EXPECT_EQ(staged_config.empty(), tenth_wrong);
    if (!staged_config.empty()) {
      EXPECT_EQ(fs::path(staged_config).parent_path(), fs::path(root_));
      std::ifstream in(staged_config, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[version]\nver=1.0.0.2\n");
      fs::remove(staged_config);
    }
    size_t root_entries = 0;
    for (const auto& entry : fs::directory_iterator(root_))
      root_entries += entry.is_regular_file();
    EXPECT_EQ(root_entries, 2u) << "no staged file is left";
    if (tenth_wrong) {
      EXPECT_EQ(LastCode(), "md5_mism");
    } else {
      ASSERT_FALSE(progress_.empty());
      EXPECT_EQ(
          progress_.back(),
          std::make_pair(static_cast<int>(runner::kStageFullReplace), 99));
    }
  }
}

// A patch merges by name, then by tag; the merged launcher goes through a
// staged copy of its own, so a user's "launcher.new" at the root stays.
TEST_F(PostInstallTest, PatchInstallMergesByNameThenTagAndChecksTheLauncher) {
  temp_.WriteFile("root/launcher.new", "the user's");
  const std::string old_a = "line one\nline two\n" + std::string(3000, 'a');
  const std::string new_a = "line one\nline 2\n" + std::string(3000, 'a') + "tail";
  temp_.WriteFile("root/1.0.0.1/a.txt", old_a);
  temp_.WriteFile("root/1.0.0.1/keep.txt", "kept");
  temp_.WriteFile("root/1.0.0.1/zarnclient", "running updater copy");
  temp_.WriteFile("root/1.0.0.1/zarnclient.old", "old client bytes");
  temp_.WriteFile("root/launcher", "old launcher bytes");
  temp_.WriteFile("new/a.txt", new_a);
  temp_.WriteFile("new/zarnclient", "new client bytes!");
  temp_.WriteFile("new/launcher", "new launcher bytes!");
  const std::string unzip = temp_.Path("data/tmp/edu/unzip_dir");
  fs::create_directories(unzip);
  Bsdiff(root_ + "/1.0.0.1/a.txt", temp_.Path("new/a.txt"), unzip + "/a.txt");
  Bsdiff(root_ + "/1.0.0.1/zarnclient.old", temp_.Path("new/zarnclient"), unzip + "/zarnclient");
  Bsdiff(root_ + "/launcher", temp_.Path("new/launcher"), unzip + "/launcher");
  temp_.WriteFile("data/tmp/edu/unzip_dir/sub/added.txt", "added");

  PackageInfo package;
  package.file_group = {Item("a.txt", "modified", new_a), Item("keep.txt", "unmodified", "kept"),
                        Item("sub/added.txt", "add", "added"),
                        Item("config.ini", "modified", "never"),
                        // Names go before tags: the client is merged, not copied.
                        Item("zarnclient", "add", "new client bytes!"),
                        Item("launcher", "modified", "new launcher bytes!")};
  std::string reason;
  ASSERT_TRUE(fill_.FillPatch(package, run_, &reason)) << reason;
  EXPECT_EQ(temp_.ReadFile("root/1.0.0.2/a.txt"), new_a);
  EXPECT_EQ(temp_.ReadFile("root/1.0.0.2/keep.txt"), "kept");
  EXPECT_EQ(temp_.ReadFile("root/1.0.0.2/sub/added.txt"), "added");
  EXPECT_EQ(temp_.ReadFile("root/1.0.0.2/zarnclient"), "new client bytes!");
  EXPECT_FALSE(fs::exists(dest_ + "/config.ini"));
  EXPECT_EQ(temp_.ReadFile("root/launcher"), "new launcher bytes!");
  EXPECT_EQ(temp_.ReadFile("root/launcher.new"), "the user's");
  EXPECT_EQ(EntriesStartingWith(root_, "launcher.", "launcher.new"), std::vector<std::string>{});
  EXPECT_EQ(EntriesStartingWith(dest_, "a.txt."), std::vector<std::string>{});
  ASSERT_FALSE(progress_.empty());
  EXPECT_EQ(progress_.back().first, runner::kStagePatchMerge);

  // A launcher that merges to other bytes keeps the old one and fails.
  temp_.WriteFile("root/launcher", "old launcher bytes");
  Bsdiff(root_ + "/launcher", temp_.Path("new/launcher"), unzip + "/launcher");
  package.file_group.back().new_md5 = platform::base::Md5Hex("something else");
  EXPECT_FALSE(fill_.FillPatch(package, run_, &reason));
  EXPECT_EQ(LastCode(), "merge_f");
  EXPECT_EQ(temp_.ReadFile("root/launcher"), "old launcher bytes");
  EXPECT_EQ(temp_.ReadFile("root/launcher.new"), "the user's");
  EXPECT_EQ(EntriesStartingWith(root_, "launcher.", "launcher.new"), std::vector<std::string>{});

  // The tool's exit code does not decide for an ordinary item: the MD5 does.
  temp_.WriteFile("bin/bspatch_exit3", "#!/bin/sh\n/usr/bin/bspatch \"$@\"\nexit 3\n");
  fs::permissions(temp_.Path("bin/bspatch_exit3"), fs::perms::owner_all);
  SetBspatchPathForTesting(temp_.Path("bin/bspatch_exit3"));
  PackageInfo one;
  one.file_group = {Item("a.txt", "modified", new_a)};
  EXPECT_TRUE(fill_.FillPatch(one, run_, &reason));
  one.file_group[0].new_md5 = platform::base::Md5Hex("wrong");
  EXPECT_FALSE(fill_.FillPatch(one, run_, &reason));
  EXPECT_EQ(LastCode(), "merge_f");
  EXPECT_EQ(temp_.ReadFile("root/1.0.0.2/a.txt"), new_a) << "a failed merge keeps the file";
  EXPECT_EQ(EntriesStartingWith(dest_, "a.txt."), std::vector<std::string>{});
  SetBspatchPathForTesting("");
}

// Unix modes travel with the package's entries into the new version, never
// set-user-id or writable by others; a program that cannot run fails the
// install before the root changes, for a full package and a patch alike.
TEST_F(PostInstallTest, InstalledFilesKeepTheModesOfThePackageAndEveryProgramMustRun) {
  const std::string program = ProgramBytes();
  ASSERT_FALSE(program.empty());
  struct Entry {
    const char* name;
    std::string bytes;
    unsigned mode;
    mode_t installed;
  };
  const std::vector<Entry> entries = {
      {"zarnclient", program, 0755, 0755},       {"Dravik", program, 0755, 0755},
      {"tools/run.sh", "#!/bin/sh\n", 0755, 0755}, {"data.txt", "data", 0644, 0644},
      {"set_uid", program, 04755, 0755},           {"wide.txt", "wide", 0777, 0755},
      {"private.txt", "own", 0600, 0600},
  };
  auto unzip = [&](const std::vector<Entry>& list) {
    std::vector<zarn_testing::ZipEntry> zip;
    for (const Entry& entry : list)
      zip.push_back({entry.name, entry.bytes, false, entry.mode});
    zip.push_back({"launcher", program, false, 0755});
    zip.push_back({"config.ini", "[version]\nver=1.0.0.1\n; shipped\n", false, 0755});
    ASSERT_TRUE(zarn_testing::MakeZipEntries(temp_.Path("package.zip"), zip));
    fs::remove_all(run_.unzip_dir);
    ASSERT_TRUE(unpack_.Unzip(temp_.Path("package.zip"), run_.unzip_dir));
  };
  for (bool patch : {false, true}) {
    SCOPED_TRACE(patch ? "patch" : "full");
    fs::remove_all(dest_);
    temp_.WriteFile("root/launcher", "old launcher");
    temp_.WriteFile("root/config.ini", "[version]\nver=1.0.0.1\n");
    unzip(entries);
    PackageInfo package;
    for (const Entry& entry : entries) {
      // A patch merges the client by name; here it is added whole.
      if (!(patch && std::string(entry.name) == "zarnclient"))
        package.file_group.push_back(Item(entry.name, "add", entry.bytes));
    }
    if (!patch) {
      package.file_group.push_back(Item("launcher", "add", program));
      package.file_group.push_back(Item("config.ini", "add", "[version]\nver=1.0.0.1\n; shipped\n"));
    }
    std::string reason;
    ASSERT_TRUE(patch ? fill_.FillPatch(package, run_, &reason)
                      : fill_.FillFull(package, run_, &reason))
        << reason;
    for (const Entry& entry : entries) {
      if (patch && std::string(entry.name) == "zarnclient")
        continue;
      EXPECT_EQ(ModeOf(dest_ + "/" + entry.name), entry.installed) << entry.name;
    }
    if (!patch) {
      EXPECT_EQ(ModeOf(root_ + "/launcher"), 0755u);
      EXPECT_EQ(ModeOf(root_ + "/config.ini"), 0644u);
    }

    // A program whose entry says it may not run: the install fails and the
    // root stays as it was.
    fs::remove_all(dest_);
    temp_.WriteFile("root/launcher", "old launcher");
    temp_.WriteFile("root/config.ini", "[version]\nver=1.0.0.1\n");
    std::vector<Entry> broken = entries;
    broken[1].mode = 0644;
    unzip(broken);
    EXPECT_FALSE(patch ? fill_.FillPatch(package, run_, &reason)
                       : fill_.FillFull(package, run_, &reason));
    EXPECT_EQ(LastCode(), "repfile_f");
    EXPECT_NE(LastField("desc").find("cannot run: " + dest_ + "/Dravik"), std::string::npos)
        << LastField("desc");
    EXPECT_EQ(temp_.ReadFile("root/launcher"), "old launcher");
    EXPECT_EQ(temp_.ReadFile("root/config.ini"), "[version]\nver=1.0.0.1\n");
  }
}

// The bytes that are installed are the bytes whose MD5 was checked: a file
// of the unzipped package that is a link, or that changed after the unzip,
// is not installed.
TEST_F(PostInstallTest, OnlyTheCheckedBytesOfAPackageFileAreInstalled) {
  temp_.WriteFile("elsewhere/client", "client 2");
  fs::create_directories(run_.unzip_dir);
  fs::create_symlink(temp_.Path("elsewhere/client"), run_.unzip_dir + "/zarnclient");
  PackageInfo package;
  package.file_group = {Item("zarnclient", "add", "client 2")};
  std::string reason;
  EXPECT_FALSE(fill_.FillFull(package, run_, &reason));
  EXPECT_EQ(LastCode(), "repfile_f");
  EXPECT_EQ(temp_.ReadFile("root/1.0.0.2/zarnclient"), "new client");

  fs::remove(run_.unzip_dir + "/zarnclient");
  temp_.WriteFile("data/tmp/edu/unzip_dir/zarnclient", "client 3");
  EXPECT_FALSE(fill_.FillFull(package, run_, &reason));
  EXPECT_EQ(LastCode(), "md5_mism");
  EXPECT_EQ(temp_.ReadFile("root/1.0.0.2/zarnclient"), "new client");
  EXPECT_EQ(EntriesStartingWith(dest_, "zarnclient."), std::vector<std::string>{});
}

// A staged copy's bytes reach the disk before it takes its name: on a disk
// that cannot store them the fill fails and the file keeps its old bytes,
// instead of a launcher or a client that a power cut leaves empty. The
// version folder's copies are flushed together, and a copy that lies on
// another file system than that folder is flushed on its own.
TEST_F(PostInstallTest, AStagedCopyTakesItsNameOnlyOnceItsBytesAreOnTheDisk) {
  // More than the disk can store, still only in the cache once copied.
  std::string big(8 << 20, '\0');
  for (size_t j = 0; j < big.size(); j += 8)
    big[j] = static_cast<char>(j * 13 + 1);
  temp_.WriteFile("new/big", big);
  struct Case {
    const char* name;
    // The package item, and the folder that lies on the failing disk.
    const char* item;
    bool patch;
    std::string held;
  } const kCases[] = {
      {"a file of another disk inside the version folder", "ext/zarnclient", false,
       dest_ + "/ext"},
      {"a file of the version folder", "zarnclient", false, dest_},
      {"a merged file of the version folder", "zarnclient", true, dest_},
      {"the launcher at the root", "launcher", false, root_},
  };
  int turn = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FailingDisk disk(temp_.Path("disk" + std::to_string(turn++)));
    if (!disk.Ready())
      GTEST_SKIP() << "needs root, a loop device, tmpfs and mkfs.ext4";
    const std::string target = (c.held == root_ ? root_ : dest_) + "/" + c.item;
    fs::create_directories(fs::path(target).parent_path());
    std::ofstream(target) << "old bytes";
    disk.Hold(c.held);
    const std::string unzip = temp_.Path("data/tmp/edu/unzip_dir");
    fs::remove_all(unzip);
    fs::create_directories(fs::path(unzip + "/" + c.item).parent_path());
    if (c.patch) {
      temp_.WriteFile("root/1.0.0.1/zarnclient.old", "old client");
      Bsdiff(root_ + "/1.0.0.1/zarnclient.old", temp_.Path("new/big"), unzip + "/" + c.item);
    } else {
      fs::copy_file(temp_.Path("new/big"), unzip + "/" + c.item);
    }
    PackageInfo package;
    package.file_group = {Item(c.item, c.patch ? "modified" : "add", big)};
    std::string reason;
    EXPECT_FALSE(c.patch ? fill_.FillPatch(package, run_, &reason)
                         : fill_.FillFull(package, run_, &reason));
    EXPECT_EQ(LastCode(), "repfile_f");
    std::ifstream in(target);
    std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(now == "old bytes") << "the file was replaced";
    // A flush that fails may also leave the disk read-only: a copy that
    // cannot be removed now is one the record names, for the next start.
    const std::string folder = fs::path(target).parent_path().string();
    std::ifstream record_file(runner::StagedFileRecordPath(), std::ios::binary);
    const std::string record((std::istreambuf_iterator<char>(record_file)),
                             std::istreambuf_iterator<char>());
    for (const std::string& left :
         EntriesStartingWith(folder, fs::path(target).filename().string() + ".")) {
      EXPECT_NE(record.find(folder + "/" + left + '\0'), std::string::npos) << left;
    }
    // An ordinary folder again for the next case.
    fs::remove(c.held);
    fs::create_directories(c.held);
  }
}

}  // namespace
}  // namespace prandel_test
