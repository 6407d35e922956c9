/*
 * Checks the file and text helpers one by one on real files in temporary folders: text replacement
 * and decoding, folder creation, MD5 and unpacking. The helpers signal failure by value, as an
 * empty string, -1 or a numbered unzip code, so the tests pin those values as well as the results.
 * The unzip tests also look at the disk afterwards, because a refused archive must leave nothing
 * behind.
 */
#include "plugins/hollin/downloader_helpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/base/md5.h"
#include "testing/support/temp_folder.h"
#include "testing/support/zip_builder.h"

namespace {

namespace fs = std::filesystem;

// The text is changed in place. The cases cover a search that finds nothing, several hits, a
// replacement that contains the search text, and empty input.
TEST(HollinHelpers, StringReplaceAll) {
  struct Case {
    std::string text, search, replacement, expected;
  } const kCases[] = {
      {"a/b/c", "\\", "/", "a/b/c"},
      {"a\\b\\c", "\\", "/", "a/b/c"},
      // The search goes on after the replacement, so this ends.
      {"xax", "a", "aa", "xaax"},
      {"", "a", "b", ""},
  };
  for (const Case& c : kCases) {
    std::string text = c.text;
    StringReplaceAll(text, c.search, c.replacement);
    EXPECT_EQ(text, c.expected) << c.text;
  }
}

// Valid text comes back byte for byte. One bad byte empties the whole result, not just the bad
// part, and so does a three-byte character cut after its second byte. The unchecked variant passes
// the same bad byte through.
TEST(HollinHelpers, Utf8ToAnsiPassesValidTextAndEmptiesInvalid) {
  EXPECT_EQ(Utf8ToAnsi("course/\xe8\xaf\xbe.zip"), "course/\xe8\xaf\xbe.zip");
  EXPECT_EQ(Utf8ToAnsi("bad\xff"), "");
  EXPECT_EQ(Utf8ToAnsi("\xc0\xaf"), "");  // overlong "/"
  EXPECT_EQ(Utf8ToAnsi("cut\xe8\xaf"), "");
  EXPECT_EQ(Utf8ToAnsiUnchecked("bad\xff"), "bad\xff");
}

// A failed decode gives an empty string: "2f6" has an odd length and "2g" a digit that is not hex.
// Upper-case digits are accepted, so "2F" gives "/".
TEST(HollinHelpers, HexDecodingRefusesOddAndNonHex) {
  EXPECT_EQ(hollin::HexDecode(hollin::HexEncode("/home/\xe8\xaf\xbe")), "/home/\xe8\xaf\xbe");
  EXPECT_EQ(hollin::HexDecode("2f6"), "");
  EXPECT_EQ(hollin::HexDecode("2g"), "");
  EXPECT_EQ(hollin::HexDecode("2F"), "/");
}

TEST(HollinHelpers, CreateDirsKeepsThe260ByteLimit) {
  zarn_testing::TempFolder temp;
  // Pads one component with x so that the whole path, its final slash included, has the wanted
  // length. The length must exceed that of the temporary path plus "/a/", or the unsigned
  // subtraction wraps around.
  auto path_of_length = [&](size_t length) {
    std::string path = temp.path() + "/a/";
    path += std::string(length - path.size() - 1, 'x');
    return path + "/";
  };
  const std::string fits = path_of_length(260);
  ASSERT_EQ(fits.size(), 260u);
  EXPECT_EQ(CreateDirs(fits), 0);
  EXPECT_TRUE(fs::is_directory(fits));

  fs::remove_all(temp.Path("a"));
  const std::string too_long = path_of_length(261);
  EXPECT_EQ(CreateDirs(too_long), -1);
  // Not even the short parent "a" exists, so the length is checked before the first folder is
  // made.
  EXPECT_FALSE(fs::exists(temp.Path("a")));

  // Without a trailing separator the last component is a file name.
  EXPECT_EQ(CreateDirs(temp.Path("b/c/file.zip")), 0);
  EXPECT_TRUE(fs::is_directory(temp.Path("b/c")));
  EXPECT_FALSE(fs::exists(temp.Path("b/c/file.zip")));
  temp.WriteFile("blocker", "x");
  // A regular file stands where a parent folder is needed, so creation fails with -1.
  EXPECT_EQ(CreateDirs(temp.Path("blocker/d/")), -1);
}

// An empty file has a digest of its own while a missing one gives an empty string, so callers can
// tell the two apart. The large file has 3 MiB + 17 bytes, 3145745 in all, so reading it in
// power-of-two blocks larger than one byte ends with a partly filled block.
TEST(HollinHelpers, GetFileMd5) {
  zarn_testing::TempFolder temp;
  const std::string big(3 * 1024 * 1024 + 17, 'q');
  struct Case {
    const char* name;
    std::string content;
    bool write;
    std::string expected;
  } const kCases[] = {
      {"empty", "", true, "d41d8cd98f00b204e9800998ecf8427e"},
      {"missing", "", false, ""},
      {"multi-block", big, true, platform::base::Md5Hex(big)},
  };
  for (const Case& c : kCases) {
    if (c.write)
      temp.WriteFile(c.name, c.content);
    EXPECT_EQ(GetFileMd5(temp.Path(c.name)), c.expected) << c.name;
  }
  temp.WriteFile("unreadable", "x");
  chmod(temp.Path("unreadable").c_str(), 0);
  // Root can read the file in spite of mode 0, so the check would fail for it and is skipped.
  if (geteuid() != 0) {
    EXPECT_EQ(GetFileMd5(temp.Path("unreadable")), "");
  }
}

// Each way to fail has its own code: 1000 when the archive cannot be opened, 1002 for a refused
// entry, 1003 when the target folder cannot be made and 1006 for damaged content.
TEST(HollinHelpers, UnzipByMinizipCodes) {
  zarn_testing::TempFolder temp;
  using zarn_testing::ZipEntry;
  ASSERT_TRUE(zarn_testing::MakeZipEntries(temp.Path("folders.zip"),
                                    std::vector<ZipEntry>{{"a/", ""}, {"a/b/", ""}}));
  ASSERT_TRUE(zarn_testing::MakeZipEntries(temp.Path("two_levels.zip"),
                                    std::vector<ZipEntry>{{"x/y/z.txt", "zz"}}));
  // The harmless ok.txt comes first on purpose: an unpacker that checked each name only on
  // reaching it would already have written this file.
  ASSERT_TRUE(zarn_testing::MakeZipEntries(
      temp.Path("link.zip"), std::vector<ZipEntry>{{"ok.txt", "1"}, {"l", "/etc", true}}));
  ASSERT_TRUE(zarn_testing::MakeZipEntries(temp.Path("climb.zip"),
                                    std::vector<ZipEntry>{{"ok.txt", "1"}, {"../escape", "e"}}));
  ASSERT_TRUE(zarn_testing::MakeZipEntries(temp.Path("absolute.zip"),
                                    std::vector<ZipEntry>{{"/tmp/absolute", "e"}}));
  ASSERT_TRUE(zarn_testing::MakeZipEntries(temp.Path("empty.zip"), std::vector<ZipEntry>{}));
  temp.WriteFile("garbage.zip", "this is not a zip archive at all");
  std::string damaged = zarn_testing::ZipBytes({{"d.txt", std::string(4000, 'd')}});
  // A local header has 30 fixed bytes and the name "d.txt" five more, so index 39 lies in the
  // entry's data. The directory at the end of the archive stays intact, so the archive still opens
  // and fails only when the entry is read.
  damaged[30 + 5 + 4] ^= 0x5A;
  temp.WriteFile("damaged.zip", damaged);
  std::string truncated = zarn_testing::ZipBytes({{"t.txt", std::string(4000, 't')}});
  // The first half lacks the central directory at the end of a zip, so this archive already fails
  // at open.
  temp.WriteFile("truncated.zip", truncated.substr(0, truncated.size() / 2));
  temp.WriteFile("blocker", "a file where the target folder must go");

  struct Case {
    const char* zip;
    const char* target;
    bool ok;
    int code;
  } const kCases[] = {
      {"folders.zip", "out_folders", true, 0},
      {"two_levels.zip", "out_levels", true, 0},
      // minizip refuses an archive without entries at open.
      {"empty.zip", "out_empty", false, 1000},
      {"missing.zip", "out_missing", false, 1000},
      {"garbage.zip", "out_garbage", false, 1000},
      {"truncated.zip", "out_truncated", false, 1000},
      {"link.zip", "out_link", false, 1002},
      {"climb.zip", "out_climb", false, 1002},
      {"absolute.zip", "out_absolute", false, 1002},
      {"two_levels.zip", "blocker/out", false, 1003},
      {"damaged.zip", "out_damaged", false, 1006},
  };
  for (const Case& c : kCases) {
    // Starts at -1 so that the expected 0 must have been written by the call.
    int code = -1;
    EXPECT_EQ(UnzipByMinizip(temp.Path(c.zip), temp.Path(c.target), &code), c.ok) << c.zip;
    EXPECT_EQ(code, c.code) << c.zip;
  }
  EXPECT_TRUE(fs::is_directory(temp.Path("out_folders/a/b")));
  EXPECT_EQ(temp.ReadFile("out_levels/x/y/z.txt"), "zz");
  // Refused names are found before anything is written.
  EXPECT_FALSE(fs::exists(temp.Path("out_link/ok.txt")));
  EXPECT_FALSE(fs::exists(temp.Path("out_climb/ok.txt")));
  EXPECT_FALSE(fs::exists(temp.Path("escape")));
  EXPECT_FALSE(fs::exists("/tmp/absolute"));
}

// Here the target folder exists and only the file in it cannot be opened, which gives 1004 and not
// the 1003 of a blocked target folder.
TEST(HollinHelpers, UnzipByMinizipOutputFileFailure) {
  zarn_testing::TempFolder temp;
  ASSERT_TRUE(zarn_testing::MakeZipEntries(temp.Path("p.zip"),
                                    std::vector<zarn_testing::ZipEntry>{{"f.txt", "f"}}));
  // A folder stands where the output file must go.
  fs::create_directories(temp.Path("out/f.txt"));
  int code = 0;
  EXPECT_FALSE(UnzipByMinizip(temp.Path("p.zip"), temp.Path("out"), &code));
  EXPECT_EQ(code, 1004);
}

// The archive lists only files, so the ten folders must be made from their names. The last entry,
// i = 2999, lies in d9 because 2999 % 10 is 9; reading it shows that unpacking reached the end.
TEST(HollinHelpers, UnzipByMinizipManyEntries) {
  zarn_testing::TempFolder temp;
  std::vector<zarn_testing::ZipEntry> entries;
  for (int i = 0; i < 3000; ++i)
    entries.push_back({"d" + std::to_string(i % 10) + "/f" + std::to_string(i), "x"});
  ASSERT_TRUE(zarn_testing::MakeZipEntries(temp.Path("many.zip"), entries));
  int code = -1;
  EXPECT_TRUE(UnzipByMinizip(temp.Path("many.zip"), temp.Path("out"), &code));
  EXPECT_EQ(temp.ReadFile("out/d9/f2999"), "x");
}

}  // namespace
