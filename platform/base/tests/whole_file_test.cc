#include "platform/base/whole_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/jpeg_codec.h"
#include "platform/base/md5.h"
#include "platform/base/wav_file.h"
#include "testing/support/killed_write.h"
#include "testing/support/small_disk.h"
#include "testing/support/temp_folder.h"

namespace {

TEST(WholeFile, ReadsEveryByteAndFailsOnWhatIsNoFile) {
  zarn_testing::TempFolder folder;
  std::string body(200000, 'x');
  body[7] = '\0';
  const std::string path = folder.WriteFile("big.bin", body);
  const std::string empty = folder.WriteFile("empty", "");
  std::string contents = "old";
  ASSERT_TRUE(platform::base::ReadWholeFile(path, &contents));
  EXPECT_EQ(contents, body);
  ASSERT_TRUE(platform::base::ReadWholeFile(empty, &contents));
  EXPECT_TRUE(contents.empty());
  for (const std::string& bad : {folder.Path("missing"), folder.path()}) {
    contents = "old";
    EXPECT_FALSE(platform::base::ReadWholeFile(bad, &contents)) << bad;
    EXPECT_TRUE(contents.empty()) << bad;
  }
}

}  // namespace

namespace whole_file_writer {

using platform::base::WholeFileCheck;
using platform::base::WholeFileWriter;

// The names in |folder|, sorted, each followed by ';'.
std::string Entries(const std::string& folder) {
  std::vector<std::string> sorted;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    sorted.push_back(entry.path().filename().string());
  std::sort(sorted.begin(), sorted.end());
  std::string names;
  for (const std::string& name : sorted)
    names += name + ";";
  return names;
}

// Each failed check leaves the old copy as it was and nothing beside it; only bytes that pass
// every check take the name.
TEST(WholeFileWriter, TakesTheNameOnlyWhenStatusLengthAndDigestHold) {
  const std::string body = "new bytes";
  const std::string md5 = platform::base::Md5Hex(body);
  std::string upper = md5;
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    long status;
    int64_t length;
    std::string md5;
    int result;
  } const cases[] = {
      {"no answer, no checks", 0, -1, "", platform::base::kWholeFileOk},
      {"200 with length and digest", 200, 9, upper, platform::base::kWholeFileOk},
      {"206", 206, -1, md5, platform::base::kWholeFileOk},
      {"503", 503, 9, "", platform::base::kWholeFileBadStatus},
      {"302", 302, -1, "", platform::base::kWholeFileBadStatus},
      {"404", 404, -1, "", platform::base::kWholeFileBadStatus},
      {"199", 199, -1, "", platform::base::kWholeFileBadStatus},
      {"shorter than announced", 200, 10, "", platform::base::kWholeFileWrongLength},
      {"longer than announced", 200, 8, "", platform::base::kWholeFileWrongLength},
      {"wrong digest", 200, 9, platform::base::Md5Hex("other"),
       platform::base::kWholeFileWrongDigest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zarn_testing::TempFolder folder;
    const std::string target = folder.WriteFile("r.bin", "old");
    WholeFileWriter writer(target);
    ASSERT_EQ(writer.Open(), platform::base::kWholeFileOk);
    ASSERT_TRUE(writer.Write(body.data(), body.size()));
    EXPECT_EQ(folder.ReadFile("r.bin"), "old") << "the old copy stays while bytes arrive";
    WholeFileCheck check;
    check.status = c.status;
    check.length = c.length;
    check.md5 = c.md5;
    EXPECT_EQ(writer.Commit(check), c.result);
    EXPECT_EQ(folder.ReadFile("r.bin"), c.result == 0 ? body : "old");
    EXPECT_EQ(Entries(folder.path()), "r.bin;");
  }
}

// A writer given up (or destroyed) uncommitted leaves the target as it was and nothing beside
// it, and an empty answer with a success status is an empty file.
TEST(WholeFileWriter, AnUncommittedWriterLeavesNothing) {
  zarn_testing::TempFolder folder;
  const std::string target = folder.Path("r.bin");
  {
    WholeFileWriter writer(target);
    ASSERT_EQ(writer.Open(), platform::base::kWholeFileOk);
    writer.Write("x", 1);
  }
  EXPECT_EQ(Entries(folder.path()), "");
  WholeFileWriter writer(target, ".part");
  ASSERT_EQ(writer.Open(), platform::base::kWholeFileOk);
  WholeFileCheck check;
  check.status = 204;
  check.length = 0;
  EXPECT_EQ(writer.Commit(check), platform::base::kWholeFileOk);
  EXPECT_EQ(Entries(folder.path()), "r.bin;");
  EXPECT_EQ(writer.Commit(check), platform::base::kWholeFileNotOpen);
}

// A name that stands for something other than a file (a link, a folder, a device) is refused
// before any byte is written, and what it stands for is left as it was.
TEST(WholeFileWriter, ANameThatIsNoFileIsNeverReplaced) {
  zarn_testing::TempFolder folder;
  const std::string linked = folder.WriteFile("real.txt", "real");
  ASSERT_EQ(symlink(linked.c_str(), folder.Path("link.txt").c_str()), 0);
  std::filesystem::create_directories(folder.Path("dir"));
  for (const std::string& path : {folder.Path("link.txt"), folder.Path("dir"),
                                  std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(platform::base::WriteWholeFile(path, "new"), platform::base::kWholeFileOpenFailed);
    for (const char* suffix : {"", ".part"}) {
      WholeFileWriter writer(path, suffix);
      EXPECT_EQ(writer.Open(), platform::base::kWholeFileOpenFailed);
    }
  }
  EXPECT_TRUE(std::filesystem::is_symlink(folder.Path("link.txt")));
  EXPECT_EQ(folder.ReadFile("real.txt"), "real");
  EXPECT_TRUE(std::filesystem::is_directory(folder.Path("dir")));
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
  EXPECT_EQ(Entries(folder.path()), "dir;link.txt;real.txt;");
}

// Two writers of one fixed temporary name: the second is refused while the first writes, and
// one that opened the name just before the first renamed it into place never empties the
// finished file.
TEST(WholeFileWriter, AFixedNameIsHeldByOneWriter) {
  zarn_testing::TempFolder folder;
  const std::string target = folder.Path("r.bin");
  WholeFileWriter first(target, ".part");
  ASSERT_EQ(first.Open(), platform::base::kWholeFileOk);
  WholeFileWriter second(target, ".part");
  EXPECT_EQ(second.Open(), platform::base::kWholeFileBusy);
  ASSERT_TRUE(first.Write("whole", 5));

  // The late writer opens the name just before the first renames it into place and closes it:
  // its lock then holds the very file that became the target.
  WholeFileWriter::SetBeforeLockHookForTesting(
      [](void* data) {
        static_cast<WholeFileWriter*>(data)->Commit(WholeFileCheck());
        WholeFileWriter::SetBeforeLockHookForTesting(nullptr, nullptr);
      },
      &first);
  WholeFileWriter late(target, ".part");
  ASSERT_EQ(late.Open(), platform::base::kWholeFileOk);
  EXPECT_EQ(folder.ReadFile("r.bin"), "whole") << "the finished file was emptied";
  EXPECT_TRUE(late.Write("next", 4));
  EXPECT_EQ(late.Commit(WholeFileCheck()), platform::base::kWholeFileOk);
  EXPECT_EQ(folder.ReadFile("r.bin"), "next");
}

// Whatever stands at a fixed temporary name (a killed writer's file, or something planted there
// by whoever can write to the folder) is only a name: the writer never waits on it, never writes
// through it into another file, and still gets a file of its own.
TEST(WholeFileWriter, WhatStandsAtAFixedNameIsNeverWrittenThrough) {
  zarn_testing::TempFolder folder;
  const std::string precious = folder.WriteFile("precious.txt", "precious");
  const std::string temporary = folder.Path("r.bin.part");
  struct Case {
    const char* what;
    int (*plant)(const std::string& precious, const std::string& temporary);
  };
  const Case kCases[] = {
      {"a pipe nobody reads",
       [](const std::string&, const std::string& at) { return mkfifo(at.c_str(), 0600); }},
      {"a link to another file",
       [](const std::string& to, const std::string& at) {
         return symlink(to.c_str(), at.c_str());
       }},
      {"a second name of another file",
       [](const std::string& to, const std::string& at) { return link(to.c_str(), at.c_str()); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.plant(precious, temporary), 0);
    WholeFileWriter writer(folder.Path("r.bin"), ".part");
    ASSERT_EQ(writer.Open(), platform::base::kWholeFileOk);
    EXPECT_TRUE(writer.Write("new", 3));
    EXPECT_EQ(writer.Commit(WholeFileCheck()), platform::base::kWholeFileOk);
    EXPECT_EQ(folder.ReadFile("r.bin"), "new");
    EXPECT_EQ(folder.ReadFile("precious.txt"), "precious");
    EXPECT_EQ(Entries(folder.path()), "precious.txt;r.bin;");
    std::filesystem::remove(folder.Path("r.bin"));
  }
}

// A disk that cannot hold the bytes: the write fails, the old copy stays whole.
TEST(WholeFileWriter, AFullDiskKeepsTheOldCopy) {
  zarn_testing::TempFolder folder;
  const std::string disk = folder.Path("disk");
  std::filesystem::create_directories(disk);
  const std::string outcome =
      zarn_testing::OnAOneMebibyteDisk(disk, folder.Path("report"), [&] {
        const std::string target = disk + "/r.bin";
        std::string wrong;
        if (platform::base::WriteWholeFile(target, std::string(600000, 'o')) != 0)
          wrong += "the old copy does not fit; ";
        const int result = platform::base::WriteWholeFile(target, std::string(600000, 'n'));
        if (result != platform::base::kWholeFileWriteFailed)
          wrong += "a file the disk cannot hold gave " + std::to_string(result) + "; ";
        std::string kept;
        platform::base::ReadWholeFile(target, &kept);
        if (kept != std::string(600000, 'o'))
          wrong += "the old copy is gone; ";
        if (Entries(disk) != "r.bin;")
          wrong += "left " + Entries(disk) + "; ";
        // A recording that does not fit is not left cut under its name.
        std::string error;
        if (platform::base::WriteWav(disk + "/rec.wav", std::vector<int16_t>(300000, 7), &error))
          wrong += "a recording the disk cannot hold was written; ";
        if (Entries(disk) != "r.bin;")
          wrong += "left " + Entries(disk) + "; ";
        // Nor is a picture: noise does not compress below the room left.
        std::vector<std::uint8_t> noise(640 * 480 * 3);
        uint32_t seed = 12345;
        for (auto& byte : noise) {
          seed = seed * 1103515245u + 12345u;
          byte = static_cast<std::uint8_t>(seed >> 24);
        }
        platform::base::RgbPicture picture;
        picture.pixels = noise.data();
        picture.width = 640;
        picture.height = 480;
        picture.stride = 640 * 3;
        if (platform::base::WriteJpegFile(disk + "/shot.jpg", picture, 100) ==
            platform::base::kJpegOk)
          wrong += "a picture the disk cannot hold was written; ";
        if (Entries(disk) != "r.bin;")
          wrong += "left " + Entries(disk);
        return wrong;
      });
  if (outcome == "skip")
    GTEST_SKIP() << "no mount namespace or tmpfs here";
  EXPECT_EQ(outcome, "");
}

// The new folder takes the name in one step; the old one stays until then, and a fresh folder
// that cannot take the name leaves the old one in place.
TEST(WholeFileWriter, ReplaceFolderKeepsTheOldOneUntilTheNewStands) {
  zarn_testing::TempFolder folder;
  folder.WriteFile("lesson/old.txt", "old");
  folder.WriteFile("fresh/new.txt", "new");
  ASSERT_EQ(platform::base::ReplaceFolder(folder.Path("fresh"), folder.Path("lesson")), 0);
  EXPECT_EQ(folder.ReadFile("lesson/new.txt"), "new");
  EXPECT_FALSE(std::filesystem::exists(folder.Path("lesson/old.txt")));
  EXPECT_EQ(Entries(folder.path()), "lesson;");
  EXPECT_NE(platform::base::ReplaceFolder(folder.Path("missing"), folder.Path("lesson")), 0);
  EXPECT_EQ(folder.ReadFile("lesson/new.txt"), "new");
  folder.WriteFile("first/a.txt", "a");
  ASSERT_EQ(platform::base::ReplaceFolder(folder.Path("first"), folder.Path("none")), 0);
  EXPECT_EQ(folder.ReadFile("none/a.txt"), "a");
}


// A child process writes a new copy over "old" and is killed at |step|. True when it died so.
bool KillWriterAt(const std::string& target, const std::string& suffix, WholeFileWriter::Step step) {
  return zarn_testing::KillWriteAt(step, [&] {
    WholeFileWriter writer(target, suffix);
    if (writer.Open() != platform::base::kWholeFileOk)
      return;
    for (int i = 0; i < 4; ++i)
      writer.Write("new-", 4);
    writer.Commit(WholeFileCheck());
  });
}

// A writer killed at each step of a write leaves at most its temporary file, never a cut target;
// the next start of its owner (a sweep of the folder) or the next write there removes what it
// left, and a listing of the folder then shows only whole files. Run over many kills in one
// folder: what stays is what one write leaves, whatever the length of the name.
TEST(WholeFileWriter, AKillAtEachStepLeavesNothingAfterTheNextStart) {
  using Step = WholeFileWriter::Step;
  const Step kSteps[] = {WholeFileWriter::kStepOpened, WholeFileWriter::kStepWritten,
                         WholeFileWriter::kStepSynced, WholeFileWriter::kStepClosed,
                         WholeFileWriter::kStepRenamed};
  for (const size_t length : {size_t{5}, size_t{255}}) {
    SCOPED_TRACE(length);
    zarn_testing::TempFolder folder;
    const std::string name = "r" + std::string(length - 5, 'x') + ".bin";
    const std::string target = folder.WriteFile(name, "old");
    folder.WriteFile("kept/notes.backup.part", "a user's own file");
    std::string expected = "old";
    for (int round = 0; round < 3; ++round) {
      for (const Step step : kSteps) {
        SCOPED_TRACE(static_cast<int>(step));
        ASSERT_TRUE(KillWriterAt(target, "", step));
        if (step == WholeFileWriter::kStepRenamed)
          expected = "new-new-new-new-";
        std::string held;
        ASSERT_TRUE(platform::base::ReadWholeFile(target, &held));
        EXPECT_EQ(held, expected) << "a kill left a cut or lost copy";
        // Each write's open swept the one killed before it: one leftover at most, ever.
        int leftovers = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
          leftovers += platform::base::IsWholeFileTemporaryName(entry.path().filename()) ? 1 : 0;
        EXPECT_LE(leftovers, 1);
      }
    }
    // The owner's next start.
    platform::base::RemoveWholeFileLeftovers(folder.path(), true);
    EXPECT_EQ(Entries(folder.path()), "kept;" + name + ";");
    EXPECT_EQ(folder.ReadFile("kept/notes.backup.part"), "a user's own file");
    // And a write there afterwards is served.
    EXPECT_EQ(platform::base::WriteWholeFile(target, "after"), platform::base::kWholeFileOk);
    EXPECT_EQ(folder.ReadFile(name), "after");
    EXPECT_EQ(Entries(folder.path()), "kept;" + name + ";");
  }
}

// A writer with a fixed name killed at any step: the next write of the target takes the name
// over and leaves only the target.
TEST(WholeFileWriter, AKilledFixedNameIsTakenOverByTheNextWrite) {
  zarn_testing::TempFolder folder;
  const std::string target = folder.WriteFile("r.bin", "old");
  for (const auto step : {WholeFileWriter::kStepOpened, WholeFileWriter::kStepWritten,
                          WholeFileWriter::kStepSynced, WholeFileWriter::kStepClosed}) {
    SCOPED_TRACE(static_cast<int>(step));
    ASSERT_TRUE(KillWriterAt(target, ".part", step));
    EXPECT_EQ(folder.ReadFile("r.bin"), "old");
    WholeFileWriter writer(target, ".part");
    ASSERT_EQ(writer.Open(), platform::base::kWholeFileOk);
    writer.Write("old", 3);
    EXPECT_EQ(writer.Commit(WholeFileCheck()), platform::base::kWholeFileOk);
    EXPECT_EQ(Entries(folder.path()), "r.bin;");
  }
}

// A sweep passes by what a living writer holds (its bytes go on to take the name) and by what
// is no writer's: a folder with a temporary name, a link, a name without the writer's mark.
TEST(WholeFileWriter, ASweepTakesOnlyWhatNoWriterHolds) {
  zarn_testing::TempFolder folder;
  const std::string target = folder.Path("r.bin");
  WholeFileWriter living(target);
  ASSERT_EQ(living.Open(), platform::base::kWholeFileOk);
  ASSERT_TRUE(living.Write("alive", 5));
  std::filesystem::create_directories(folder.Path("d.~abcdef.part"));
  folder.WriteFile("d.~abcdef.part/inside", "kept");
  folder.WriteFile("report.backup.part", "kept");
  folder.WriteFile("real", "kept");
  ASSERT_EQ(symlink(folder.Path("real").c_str(), folder.Path("l.~abcdef.part").c_str()), 0);
  EXPECT_EQ(platform::base::RemoveWholeFileLeftovers(folder.path()), 0);
  // Another writer's open in the folder sweeps too.
  EXPECT_EQ(platform::base::WriteWholeFile(folder.Path("other"), "o"), platform::base::kWholeFileOk);
  EXPECT_EQ(living.Commit(WholeFileCheck()), platform::base::kWholeFileOk);
  EXPECT_EQ(folder.ReadFile("r.bin"), "alive");
  EXPECT_EQ(Entries(folder.path()), "d.~abcdef.part;l.~abcdef.part;other;r.bin;real;report.backup.part;");

  struct Case {
    const char* name;
    bool temporary;
  } const kNames[] = {
      {"list.txt.~IUtxwn.part", true},   {"x.~000000.part", true},
      {"list.txt.IUtxwn.part", false},   {"x.~00000.part", false},
      {"x.~00-000.part", false},         {".~abcdef.part", false},
      {"x.~abcdef.partx", false},        {"x.~abcdef.par", false},
  };
  for (const Case& c : kNames)
    EXPECT_EQ(platform::base::IsWholeFileTemporaryName(c.name), c.temporary) << c.name;
}

// A target name up to the longest one entry may have is written, by every kind of writer; its
// temporary name fits too, and two long names that differ only past the cut keep apart.
TEST(WholeFileWriter, NamesUpToTheLengthLimitAreWritten) {
  zarn_testing::TempFolder folder;
  for (const size_t length : {size_t{1}, size_t{243}, size_t{244}, size_t{250}, size_t{251},
                              size_t{254}, size_t{255}}) {
    for (const char* suffix : {"", ".part", ".new"}) {
      SCOPED_TRACE(std::to_string(length) + suffix);
      const std::string name(length, 'n');
      EXPECT_EQ(platform::base::FixedTemporaryPath(name, suffix).size() <=
                    platform::base::kMaxFileNameBytes,
                true);
      WholeFileWriter writer(folder.Path(name), suffix);
      ASSERT_EQ(writer.Open(), platform::base::kWholeFileOk);
      EXPECT_LE(writer.temporary_path().size() - folder.path().size() - 1,
                platform::base::kMaxFileNameBytes);
      writer.Write(suffix, 1);
      ASSERT_EQ(writer.Commit(WholeFileCheck()), platform::base::kWholeFileOk);
      EXPECT_EQ(folder.ReadFile(name), std::string(suffix, 1));
      std::filesystem::remove(folder.Path(name));
    }
  }
  // A cut never splits a character: the temporary name of a name of three-byte characters is
  // still text.
  std::string wide;
  while (wide.size() + 3 <= platform::base::kMaxFileNameBytes)
    wide += "\xe5\xad\x97";
  EXPECT_EQ(platform::base::WriteWholeFile(folder.Path(wide), "w"), platform::base::kWholeFileOk);
  const std::string cut = platform::base::FixedTemporaryPath(wide, ".part");
  EXPECT_EQ((cut.size() - 16 - 5 - 1) % 3, 0u) << cut;

  const std::string first(250, 'a');
  const std::string second = std::string(249, 'a') + "b";
  WholeFileWriter one(folder.Path(first), ".part");
  WholeFileWriter two(folder.Path(second), ".part");
  ASSERT_EQ(one.Open(), platform::base::kWholeFileOk);
  EXPECT_EQ(two.Open(), platform::base::kWholeFileOk) << "two targets share a temporary name";
  EXPECT_NE(one.temporary_path(), two.temporary_path());
}

// A folder at a writer's fixed temporary name (someone made it, and may keep files in it) is
// left as it is, and the target is written anyway, every time.
TEST(WholeFileWriter, AFolderAtAFixedNameNeverBlocksTheTarget) {
  zarn_testing::TempFolder folder;
  folder.WriteFile("r.bin.part/theirs", "theirs");
  for (const char* body : {"one", "two"}) {
    WholeFileWriter writer(folder.Path("r.bin"), ".part");
    ASSERT_EQ(writer.Open(), platform::base::kWholeFileOk) << body;
    writer.Write(body, 3);
    ASSERT_EQ(writer.Commit(WholeFileCheck()), platform::base::kWholeFileOk) << body;
    EXPECT_EQ(folder.ReadFile("r.bin"), body);
  }
  EXPECT_EQ(folder.ReadFile("r.bin.part/theirs"), "theirs");
  EXPECT_EQ(Entries(folder.path()), "r.bin;r.bin.part;");
}

// The file is closed (and its close checked) before it takes the target's name: when the file
// is closed the old copy is still there, and a temporary file that goes to another folder of
// the same disk takes the name all the same.
TEST(WholeFileWriter, TheFileIsClosedBeforeItTakesTheName) {
  zarn_testing::TempFolder folder;
  const std::string target = folder.WriteFile("pack/r.bin", "old");
  static std::string seen_at_close;
  static std::string target_path;
  target_path = target;
  WholeFileWriter::SetStepHookForTesting(
      [](WholeFileWriter::Step step, void*) {
        if (step == WholeFileWriter::kStepClosed)
          platform::base::ReadWholeFile(target_path, &seen_at_close);
      },
      nullptr);
  {
    WholeFileWriter writer(target);
    ASSERT_EQ(writer.Open(), platform::base::kWholeFileOk);
    writer.Write("mid", 3);
    EXPECT_EQ(writer.Commit(WholeFileCheck()), platform::base::kWholeFileOk);
  }
  WholeFileWriter::SetStepHookForTesting(nullptr, nullptr);
  EXPECT_EQ(seen_at_close, "old");
  EXPECT_EQ(folder.ReadFile("pack/r.bin"), "mid");

  std::filesystem::create_directories(folder.Path("aside"));
  WholeFileWriter writer(target);
  writer.SetTemporaryFolder(folder.Path("aside"));
  ASSERT_EQ(writer.Open(), platform::base::kWholeFileOk);
  EXPECT_EQ(writer.temporary_path().rfind(folder.Path("aside/"), 0), 0u);
  writer.Write("new", 3);
  ASSERT_EQ(writer.Verify(WholeFileCheck()), platform::base::kWholeFileOk);
  // The target's folder is replaced meanwhile; the temporary file is not in it.
  std::filesystem::remove_all(folder.Path("pack"));
  std::filesystem::create_directories(folder.Path("pack"));
  EXPECT_EQ(writer.Commit(WholeFileCheck()), platform::base::kWholeFileOk);
  EXPECT_EQ(folder.ReadFile("pack/r.bin"), "new");
  EXPECT_EQ(Entries(folder.Path("aside")), "");
}

}  // namespace whole_file_writer
