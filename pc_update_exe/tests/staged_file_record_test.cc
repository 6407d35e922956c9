// The record of staged copies: what a run leaves staged is removed by the
// next start, exactly that and nothing of the user's, on a file system that
// keeps extended attributes and on one that keeps none (ramfs).
#include "pc_update_exe/runner/staged_file_record.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pc_update_exe/app/main_application.h"
#include "pc_update_exe/runner/install_files.h"
#include "pc_update_exe/runner/swapped_client_record.h"
#include "pc_update_exe/runner/upgrade_paths.h"
#include "pc_update_exe/tests/test_file_systems.h"
#include "testing/support/temp_folder.h"

namespace prandel_test {
namespace {

namespace fs = std::filesystem;

class StagedFileRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    record_ = temp_.Path("data/") + runner::kStagedFileRecordName;
    fs::create_directories(temp_.Path("data"));
    runner::SetStagedFileRecordForTesting(record_);
  }
  void TearDown() override { runner::SetStagedFileRecordForTesting(std::string()); }

  std::vector<std::string> Cleanup() {
    std::string note;
    std::vector<std::string> removed = runner::RemoveRecordedStagedFiles(record_, &note);
    note_ = note;
    std::sort(removed.begin(), removed.end());
    return removed;
  }

  zarn_testing::TempFolder temp_;
  std::string record_;
  std::string note_;
};

// Every way a copy is staged, left as a kill leaves it, in a folder of the
// temporary tree's own file system and in a ramfs one.
TEST_F(StagedFileRecordTest, TheNextStartRemovesExactlyWhatARunLeftStaged) {
  MemoryFolder ramfs(temp_.Path("ramfs"), "ramfs");
  // Mounting needs root, which the tests have in CI.
  if (geteuid() == 0) {
    ASSERT_TRUE(ramfs.Ready());
  }
  std::vector<std::string> folders = {temp_.Path("disk")};
  if (ramfs.Ready())
    folders.push_back(ramfs.path());
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    fs::create_directories(folder + "/bin");
    runner::SetStagedFileRecordForTesting(record_);
    const std::string source = temp_.WriteFile("source", "new bytes");
    // The user's files, with names of the shape staged copies have.
    const std::vector<std::string> users = {"launcher.new", "launcher.orig01", "config.ini.backup",
                                            "bin/tool.Ab12Cd"};
    for (const std::string& name : users)
      std::ofstream(folder + "/" + name) << "the user's";

    std::vector<std::string> left;
    std::string path;
    int fd = runner::CreateStagedFile(folder + "/launcher", &path);
    ASSERT_GE(fd, 0);
    close(fd);
    left.push_back(path);
    ASSERT_EQ(0, runner::StageCheckedCopy(source, folder + "/bin/tool", "", 0555, nullptr, &path));
    left.push_back(path);
    ASSERT_EQ(0, runner::StageContents("[version]\n", folder + "/config.ini", 0444, &path));
    left.push_back(path);
    // Gone before the kill: put in place, or dropped.
    ASSERT_EQ(0, runner::CopyCheckedFile(source, folder + "/bin/other", "", 0444, nullptr));
    ASSERT_EQ(0, runner::StageContents("x", folder + "/dropped", 0644, &path));
    runner::DiscardStagedFile(path);
    // The process ends here as a kill would end it.
    runner::SetStagedFileRecordForTesting(std::string());

    std::sort(left.begin(), left.end());
    EXPECT_EQ(Cleanup(), left);
    EXPECT_EQ(note_, "");
    for (const std::string& name : users)
      EXPECT_TRUE(fs::exists(folder + "/" + name)) << name;
    EXPECT_EQ(temp_.ReadFile(fs::path(folder).filename().string() + "/bin/other"), "new bytes");
    EXPECT_FALSE(fs::exists(record_));
    EXPECT_EQ(Cleanup(), std::vector<std::string>{}) << "a second start finds nothing";
  }
}

// The record is emptied whenever no copy is outstanding, and rewritten when
// the names of gone copies gather, so a whole package's files never make it
// grow past what a start reads.
TEST_F(StagedFileRecordTest, TheRecordHoldsOnlyWhatMayBeOutstanding) {
  const std::string source = temp_.WriteFile("source", "bytes");
  const std::string folder = temp_.Path("many");
  fs::create_directories(folder);
  ASSERT_EQ(0, runner::CopyCheckedFile(source, folder + "/first", "", 0, nullptr));
  EXPECT_EQ(fs::file_size(record_), 0u);
  std::string launcher;
  int fd = runner::CreateStagedFile(folder + "/launcher", &launcher);
  ASSERT_GE(fd, 0);
  close(fd);
  // Several times the gone names the record gathers before a rewrite.
  for (int i = 0; i < 300; ++i)
    ASSERT_EQ(0, runner::CopyCheckedFile(source, folder + "/f" + std::to_string(i), "", 0, nullptr));
  EXPECT_LT(fs::file_size(record_), 100u * launcher.size());
  runner::SetStagedFileRecordForTesting(std::string());
  EXPECT_EQ(Cleanup(), std::vector<std::string>{launcher});
  EXPECT_TRUE(fs::exists(folder + "/f299"));
}

// A rewrite of the record killed at its start, in its middle and near its
// end, in a real child process: the next start still removes every copy
// staged before it, of many enough that the record spans several pages.
TEST_F(StagedFileRecordTest, ARewriteKilledAtEachStepLosesNoStagedCopy) {
  const std::string source = temp_.WriteFile("source", "bytes");
  for (const char* step :
       {"record-rewrite-opened", "record-rewrite-written", "record-rewrite-renamed"}) {
    SCOPED_TRACE(step);
    const std::string folder = temp_.Path(std::string("tree-") + step);
    fs::create_directories(folder);
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      runner::SetInstallStepHook([&](const char* reached) {
        if (strcmp(reached, step) != 0)
          return;
        const char byte = 1;
        if (write(ready[1], &byte, 1) != 1)
          _exit(3);
        for (;;)
          pause();
      });
      for (int i = 0; i < 200; ++i) {
        std::string staged;
        int fd = runner::CreateStagedFile(folder + "/outstanding" + std::to_string(i), &staged);
        if (fd < 0)
          _exit(4);
        close(fd);
      }
      // Copies that go in until their gone names make the record be
      // rewritten.
      for (int i = 0; i < 1000; ++i)
        runner::CopyCheckedFile(source, folder + "/f" + std::to_string(i), "", 0, nullptr);
      _exit(5);
    }
    close(ready[1]);
    pollfd wait = {ready[0], POLLIN, 0};
    // A bound far above what the steps take, so that a step never reached
    // fails the test instead of hanging it.
    const bool reached = poll(&wait, 1, 60000) == 1;
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(ready[0]);
    ASSERT_TRUE(reached) << "the child never reached the step, status " << status;

    EXPECT_EQ(Cleanup().size(), 200u);
    EXPECT_EQ(note_, "");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename().string().find('.') != std::string::npos)
        left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(record_ + ".new"));
  }
}

// A batch of copies keeps its names in the record until they go in: a batch
// larger than the record may hold goes in in parts, so the record stays
// what a start reads, and a start after a kill removes every copy of it.
TEST_F(StagedFileRecordTest, ABatchOfCopiesKeepsTheRecordWithinItsBound) {
  const std::string source = temp_.WriteFile("source", "bytes");
  // Names of about 2 KiB, so that a few hundred pass a batch's bound.
  std::string folder = temp_.Path("long");
  for (int i = 0; i < 8; ++i)
    folder += "/" + std::string(250, 'd');
  fs::create_directories(folder);
  const size_t count = 3 * runner::kMaxBatchNameBytes / folder.size();
  {
    runner::StagedCopyBatch batch(folder);
    // Their names are recorded ahead, as many at once as the bound allows;
    // the last part's copies come unplanned, each named on its own.
    std::vector<std::string> targets;
    for (size_t i = 0; i < count; ++i)
      targets.push_back(folder + "/f" + std::to_string(i));
    batch.Plan(targets);
    for (size_t i = 0; i < count; ++i) {
      ASSERT_EQ(0, batch.Copy(source, folder + "/f" + std::to_string(i), "", 0, nullptr));
      ASSERT_LE(fs::file_size(record_), runner::kMaxBatchNameBytes + 64 * 4096) << i;
    }
    // Copies of the first parts are in place already; the last part's are not.
    EXPECT_TRUE(fs::exists(folder + "/f0"));
    EXPECT_FALSE(fs::exists(folder + "/f" + std::to_string(count - 1)));
    ASSERT_EQ(0, batch.Commit());
    EXPECT_EQ(temp_.ReadFile(folder.substr(temp_.path().size() + 1) + "/f" +
                             std::to_string(count - 1)),
              "bytes");
    // A part left staged, as a kill leaves it.
    for (size_t i = 0; i < count / 6; ++i)
      ASSERT_EQ(0, batch.Copy(source, folder + "/g" + std::to_string(i), "", 0, nullptr));
    runner::SetStagedFileRecordForTesting(std::string());
    EXPECT_EQ(Cleanup().size(), count / 6);
  }
  size_t staged = 0;
  for (const auto& entry : fs::directory_iterator(folder))
    staged += entry.path().filename().string().find('.') != std::string::npos;
  EXPECT_EQ(staged, 0u);
}

// A record the start cannot trust removes nothing; an entry that names no
// file of this user's, no name of a staged copy's shape, or that a power cut
// cut short, is passed over.
TEST_F(StagedFileRecordTest, OnlyWholeEntriesOfTheUpdatersOwnRecordAreActedOn) {
  const std::string kept = temp_.WriteFile("kept.Ab12Cd", "the user's");
  const std::string document = temp_.WriteFile("document.txt", "the user's");
  const std::string staged = temp_.WriteFile("launcher.Zz99Yy", "staged");
  fs::create_directories(temp_.Path("folder.Qq11Ww"));
  fs::create_symlink(kept, temp_.Path("link.Aa00Bb"));
  auto write_record = [&](const std::string& contents) {
    fs::remove(record_);
    std::ofstream(record_, std::ios::binary) << contents;
  };
  const std::string entries = staged + '\0' + temp_.Path("folder.Qq11Ww") + '\0' +
                              temp_.Path("link.Aa00Bb") + '\0' + "relative.Aa00Bb" + '\0' +
                              document + '\0';

  // Too large to be a record of ours: dropped, nothing removed.
  write_record(entries + std::string(1 << 20, 'x') + '\0');
  EXPECT_EQ(Cleanup(), std::vector<std::string>{});
  EXPECT_NE(note_.find("too large"), std::string::npos) << note_;
  EXPECT_FALSE(fs::exists(record_));

  // A link in the record's place is not followed.
  const std::string elsewhere = temp_.WriteFile("elsewhere", staged + '\0');
  fs::create_symlink(elsewhere, record_);
  EXPECT_EQ(Cleanup(), std::vector<std::string>{});
  EXPECT_NE(note_, "");
  EXPECT_TRUE(fs::exists(staged));
  fs::remove(record_);

  // A last entry without its end was being written when the power went: no
  // file of it was made, and the file of that name is not the updater's.
  write_record(entries + kept);
  EXPECT_EQ(Cleanup(), std::vector<std::string>{staged});
  EXPECT_EQ(temp_.ReadFile("kept.Ab12Cd"), "the user's");
  EXPECT_EQ(temp_.ReadFile("document.txt"), "the user's") << "not a staged copy's name";
  EXPECT_TRUE(fs::is_directory(temp_.Path("folder.Qq11Ww")));
  EXPECT_TRUE(fs::is_symlink(temp_.Path("link.Aa00Bb")));
}

// A full disk takes only part of a name: the record ends after the last
// whole one, so the name written next is still known to the next start.
TEST_F(StagedFileRecordTest, ANameAFullDiskCutShortHidesNoLaterName) {
  // A memory file system of a few pages holds the record; mounting needs
  // root, which the tests have in CI.
  MemoryFolder small(temp_.Path("small"), "tmpfs", "16k");
  if (!small.Ready())
    GTEST_SKIP() << "needs root to mount a small file system";
  const std::string record = small.path() + "/" + runner::kStagedFileRecordName;
  runner::SetStagedFileRecordForTesting(record);
  // Names long enough that the second one reaches into a page the full disk
  // cannot give.
  std::string folder = temp_.Path("deep");
  for (int i = 0; i < 12; ++i)
    folder += "/" + std::string(200, 'd');
  fs::create_directories(folder);
  const std::string target = folder + "/launcher";
  std::vector<std::string> left(2);
  int fd = runner::CreateStagedFile(target, &left[0]);
  ASSERT_GE(fd, 0);
  close(fd);

  const std::string filler = small.path() + "/filler";
  {
    std::ofstream fill(filler, std::ios::binary);
    const std::string page(4096, 'x');
    for (int i = 0; i < 16 && fill; ++i)
      fill.write(page.data(), page.size()) << std::flush;
  }
  std::string refused;
  EXPECT_EQ(-ENOSPC, runner::CreateStagedFile(target, &refused));
  EXPECT_EQ(refused, "");
  fs::remove(filler);

  fd = runner::CreateStagedFile(target, &left[1]);
  ASSERT_GE(fd, 0);
  close(fd);
  // The process ends here as a kill would end it.
  runner::SetStagedFileRecordForTesting(std::string());
  EXPECT_EQ(runner::RemoveRecordedStagedFiles(record, &note_).size(), 2u);
  for (const std::string& path : left)
    EXPECT_FALSE(fs::exists(path)) << path;
  EXPECT_EQ(note_, "");
}

// A pipe in the place of a record the start reads or an install writes is
// refused at once: every start of the updater, the client's stand-in too,
// goes through these, and none may wait for a writer that never comes.
TEST_F(StagedFileRecordTest, APipeInARecordsPlaceHoldsNoStart) {
  const std::string swapped = temp_.Path("data/") + runner::kSwappedClientRecordName;
  const std::string old = temp_.WriteFile("client.old", "the client");
  struct Case {
    const char* name;
    std::string record;
    std::function<void()> call;
  } const kCases[] = {
      {"the start's clean-up", record_,
       [&] {
         std::string note;
         runner::RemoveRecordedStagedFiles(record_, &note);
       }},
      {"a staged copy's name", record_,
       [&] {
         std::string staged;
         if (runner::CreateStagedFile(temp_.Path("launcher"), &staged) >= 0)
           _exit(2);
       }},
      {"the swap's repair", swapped,
       [&] {
         if (runner::ReadSwappedClientRecord(swapped, old) != runner::SwappedClientRecord::kNone)
           _exit(2);
       }},
      {"the swap", swapped,
       [&] {
         if (runner::RecordSwappedClient(swapped, old, 1, 1) == 0)
           _exit(2);
       }},
      // Planted where a rewrite writes the new record, after the start removed what was there.
      {"the record's rewrite", record_ + ".new",
       [&] {
         fs::remove(record_);
         std::string staged;
         const int fd = runner::CreateStagedFile(temp_.Path("launcher"), &staged);
         if (fd < 0)
           _exit(2);
         close(fd);
         runner::ForgetStagedName(staged, true);
         if (fs::file_size(record_) != 0 || fs::exists(record_ + ".new"))
           _exit(3);
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove(c.record);
    ASSERT_EQ(0, mkfifo(c.record.c_str(), 0600));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      c.call();
      _exit(0);
    }
    // A bound far above what a refusal takes, so that a wait fails the test
    // instead of hanging it.
    int status = 0;
    pid_t ended = 0;
    for (int waited_ms = 0; waited_ms < 20000 && ended == 0; waited_ms += 10) {
      ended = waitpid(child, &status, WNOHANG);
      if (ended == 0)
        usleep(10000);
    }
    if (ended == 0) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      ADD_FAILURE() << "waited on the pipe";
      continue;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  fs::remove(record_);
}

// A file of another user that the record names stays (the record lies in
// the user's private folder, but the start trusts no more than it must).
TEST_F(StagedFileRecordTest, AFileOfAnotherUserStays) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to give a file to another user";
  const std::string foreign = temp_.WriteFile("launcher.Ab12Cd", "another's");
  ASSERT_EQ(0, chown(foreign.c_str(), 65534, 65534));
  std::ofstream(record_, std::ios::binary) << foreign << '\0';
  EXPECT_EQ(Cleanup(), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(foreign));
}

// The application's record lies beside its update.json.
TEST_F(StagedFileRecordTest, TheApplicationsRecordLiesBesideUpdateJson) {
  app::MainApplication* application = app::MainApplication::GetInstance();
  application->update_info_file_ = temp_.Path("data/update.json");
  runner::SetStagedFileRecordForTesting(std::string());
  EXPECT_EQ(runner::StagedFileRecordPath(), record_);
  std::string staged;
  int fd = runner::CreateStagedFile(temp_.Path("launcher"), &staged);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(Cleanup(), std::vector<std::string>{staged});
  application->update_info_file_.clear();
}

// Without a record nothing is staged: a copy the next start could not know
// is never made.
TEST_F(StagedFileRecordTest, NoCopyIsStagedWithoutARecord) {
  const std::string source = temp_.WriteFile("source", "bytes");
  struct Case {
    const char* name;
    std::string record;
  } const kCases[] = {
      {"none known", ""},
      {"its folder missing", temp_.Path("missing/") + runner::kStagedFileRecordName},
  };
  // The application knows no update.json either.
  app::MainApplication::GetInstance()->update_info_file_.clear();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    runner::SetStagedFileRecordForTesting(c.record);
    EXPECT_NE(0, runner::CopyCheckedFile(source, temp_.Path("target"), "", 0, nullptr));
    EXPECT_FALSE(fs::exists(temp_.Path("target")));
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(temp_.path()))
      entries += entry.path().filename().string().rfind("target.", 0) == 0;
    EXPECT_EQ(entries, 0u);
  }
}

// A folder being removed leaves its name at once for a recorded one; a kill
// before it is gone leaves it there, and the next start removes it, each of
// many times, and never a user's folder of a like name nor what a link of
// such a name points to. Removals that end leave the record to its bound.
TEST_F(StagedFileRecordTest, AFolderWhoseRemovalWasKilledGoesAtTheNextStart) {
  const std::string users = temp_.WriteFile("disk/unzip_dir.deleting.Ab12Cd/keep", "the user's");
  const std::string linked = temp_.WriteFile("elsewhere/keep", "linked");
  fs::create_directory_symlink(temp_.Path("elsewhere"), temp_.Path("disk/cache.deleting.Zz9Yy8"));
  const std::string folder = temp_.Path("disk/unzip_dir");
  for (int kill = 0; kill < 20; ++kill) {
    SCOPED_TRACE(kill);
    temp_.WriteFile("disk/unzip_dir/package/a.txt", "a");
    temp_.WriteFile("disk/unzip_dir/b.txt", "b");
    // The recorded link names no folder of the updater's: it stays.
    std::ofstream(record_, std::ios::binary | std::ios::app)
        << temp_.Path("disk/cache.deleting.Zz9Yy8") << '\0';
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      runner::SetInstallStepHook([](const char* step) {
        if (std::string(step) == "delete-moved")
          _exit(0);
      });
      runner::DeletePath(folder);
      _exit(1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the removal never moved it";
    EXPECT_FALSE(fs::exists(folder));
    const std::vector<std::string> removed = Cleanup();
    ASSERT_EQ(1u, removed.size()) << note_;
    EXPECT_EQ(0u, removed[0].rfind(folder + runner::kDeletingInfix, 0)) << removed[0];
    EXPECT_FALSE(fs::exists(removed[0]));
    EXPECT_FALSE(fs::exists(record_));
  }
  EXPECT_EQ(temp_.ReadFile("disk/unzip_dir.deleting.Ab12Cd/keep"), "the user's");
  EXPECT_EQ(temp_.ReadFile("elsewhere/keep"), "linked");
  EXPECT_TRUE(fs::is_symlink(temp_.Path("disk/cache.deleting.Zz9Yy8")));

  // Removals that end: nothing is left, and the record stays small.
  for (int i = 0; i < 300; ++i) {
    temp_.WriteFile("disk/unzip_dir/c.txt", "c");
    ASSERT_EQ(0, runner::DeletePath(folder));
    ASSERT_FALSE(fs::exists(folder));
  }
  EXPECT_LT(fs::file_size(record_), 80u * 4096u);
  EXPECT_EQ(std::vector<std::string>{}, Cleanup()) << note_;
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(temp_.Path("disk")))
    entries += entry.path().filename().string().find(".deleting.") != std::string::npos;
  EXPECT_EQ(2u, entries) << "only the user's folder and link";
}

}  // namespace
}  // namespace prandel_test
