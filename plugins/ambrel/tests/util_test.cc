// Zip extraction with its confinement, digests, text helpers and the path
// checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "plugins/ambrel/ambrel_util.h"
#include "plugins/ambrel/doodle_file_store.h"
#include "testing/support/zip_builder.h"
#include "plugins/ambrel/unzip/unzip_to_dir.h"
#include "testing/support/temp_folder.h"

namespace fs = std::filesystem;

namespace ambrel_test {

using ::zarn_testing::MakeZip;
using ::zarn_testing::ZipBytes;
namespace {

// The archive lists three files and no folder entries, so out, out/a and out/a/b have to be made
// from the file names alone.
TEST(UnzipToDir, CreatesTheFoldersOfNamesWithoutFolderEntries) {
  zarn_testing::TempFolder temp;
  std::string zip = temp.Path("three.zip");
  ASSERT_TRUE(MakeZip(zip, {{"a/b/c.txt", "deep"}, {"a/x.txt", "mid"}, {"top.txt", "top"}}));
  ASSERT_TRUE(unzip::UnzipToDir(zip, temp.Path("out")));
  EXPECT_EQ(temp.ReadFile("out/a/b/c.txt"), "deep");
  EXPECT_EQ(temp.ReadFile("out/a/x.txt"), "mid");
  EXPECT_EQ(temp.ReadFile("out/top.txt"), "top");
}

TEST(UnzipToDir, KeepsNameBytesAsStored) {
  zarn_testing::TempFolder temp;
  std::string zip = temp.Path("gbk.zip");
  // Converting the name to UTF-8 would change its bytes, and the file would then not be found
  // under the name checked below.
  std::string gbk_name = "\xD6\xD0\xCE\xC4.txt";  // GBK bytes, not UTF-8
  ASSERT_TRUE(MakeZip(zip, {{gbk_name, "x"}}));
  ASSERT_TRUE(unzip::UnzipToDir(zip, temp.Path("out")));
  EXPECT_TRUE(fs::exists(temp.Path("out/" + gbk_name)));
}

TEST(UnzipToDir, RefusesEscapingNamesBeforeWritingAnything) {
  // Counting depth shows the escape: "a/../../x" goes one down and two up, ending one level above
  // the target. The list also covers an absolute path and names that end on the parent folder
  // itself.
  for (const char* hostile : {"../x", "/abs", "a/../../x", "..", "a/../.."}) {
    zarn_testing::TempFolder temp;
    temp.WriteFile("x", "sentinel");
    std::string zip = temp.Path("evil.zip");
    // The acceptable entry comes first. If names were checked only as each entry is written,
    // first.txt would already be on disk when the second one is refused.
    ASSERT_TRUE(MakeZip(zip, {{"first.txt", "1"}, {hostile, "payload"}}));
    EXPECT_FALSE(unzip::UnzipToDir(zip, temp.Path("target/inner"))) << hostile;
    EXPECT_EQ(temp.ReadFile("x"), "sentinel") << hostile;
    EXPECT_FALSE(fs::exists(temp.Path("target/inner/first.txt"))) << hostile;
    EXPECT_FALSE(fs::exists("/abs")) << hostile;
  }
}

TEST(UnzipToDir, FailsOnACorruptOrMissingZip) {
  zarn_testing::TempFolder temp;
  std::string bytes = ZipBytes({{"a.txt", std::string(4000, 'a')}});
  // Makes sure there are enough bytes for the damage and the cut that follow.
  ASSERT_GT(bytes.size(), 100u);
  bytes[bytes.size() / 2] ^= 0x55;
  // A zip ends with a directory record of at least 22 bytes, so losing 10 breaks the part a reader
  // looks for first.
  bytes.resize(bytes.size() - 10);
  temp.WriteFile("bad.zip", bytes);
  EXPECT_FALSE(unzip::UnzipToDir(temp.Path("bad.zip"), temp.Path("out")));
  EXPECT_FALSE(unzip::UnzipToDir(temp.Path("missing.zip"), temp.Path("out")));
}

// Marks the last entry of a zip as a symbolic link made on Unix (central
// directory: "version made by" high byte 3, S_IFLNK in the external attributes).
std::string LastAsSymbolicLink(std::string bytes) {
  // Each entry has a central directory header starting with this signature, and the headers follow
  // the file data, so the last match belongs to the last entry. The offsets below count from it.
  const size_t at = bytes.rfind(std::string("PK\x01\x02", 4));
  bytes[at + 5] = 3;
  // Unix keeps the file mode in the upper 16 bits. Octal 0120777 is 0xA1FF, a link with full
  // permissions, so the field becomes 0xA1FF0000 and is stored low byte first as 00 00 FF A1.
  const uint32_t attributes = 0120777u << 16;
  for (int i = 0; i < 4; ++i)
    bytes[at + 38 + i] = static_cast<char>((attributes >> (8 * i)) & 0xFF);
  return bytes;
}

TEST(UnzipToDir, EachFailingStepHasItsKindAndEntry) {
  zarn_testing::TempFolder temp;
  temp.WriteFile("sentinel", "kept");
  ASSERT_TRUE(MakeZip(temp.Path("ok.zip"), {{"a/", ""}, {"a/b.txt", "b"}, {"c.txt", "c"}}));
  // The content of a link entry is its target, here a file outside the output folder.
  temp.WriteFile("link.zip", LastAsSymbolicLink(ZipBytes({{"first.txt", "1"}, {"l", "../sentinel"}})));
  ASSERT_TRUE(MakeZip(temp.Path("climb.zip"), {{"first.txt", "1"}, {"../sentinel", "overwritten"}}));
  std::string damaged = ZipBytes({{"d.txt", std::string(4000, 'd')}});
  // Inside the compressed data of the only entry (after its 30-byte header and name).
  damaged[30 + 5 + 4] ^= 0x5A;
  temp.WriteFile("damaged.zip", damaged);
  // A plain file where "blocker/out" needs a folder, so even the first entry, "a/", cannot be
  // created.
  temp.WriteFile("blocker", "a file where a folder must go");

  struct Case {
    const char* zip;
    const char* folder;
    unzip::UnzipResult expected;
    const char* entry;
  } const kCases[] = {
      {"missing.zip", "out1", unzip::UnzipResult::kOpenFailed, ""},
      {"link.zip", "out2", unzip::UnzipResult::kBadEntry, "l"},
      {"climb.zip", "out3", unzip::UnzipResult::kBadEntry, "../sentinel"},
      {"damaged.zip", "out4", unzip::UnzipResult::kReadFailed, "d.txt"},
      {"ok.zip", "blocker/out", unzip::UnzipResult::kCreateFailed, "a/"},
  };
  for (const Case& c : kCases) {
    // The preset shows that the entry name is written on every failure: for an archive that cannot
    // be opened it has to be cleared, not left alone.
    std::string entry = "unset";
    EXPECT_EQ(unzip::UnzipToDirChecked(temp.Path(c.zip), temp.Path(c.folder), 1024, {}, &entry),
              c.expected)
        << c.zip;
    EXPECT_EQ(entry, c.entry) << c.zip;
    EXPECT_EQ(temp.ReadFile("sentinel"), "kept");
  }
  // The link is the second entry, so this shows that entry types, like names, are checked for the
  // whole archive before unpacking.
  EXPECT_FALSE(fs::exists(temp.Path("out2/first.txt"))) << "nothing written before the check";

  std::vector<std::string> seen;
  EXPECT_EQ(unzip::UnzipToDirChecked(temp.Path("ok.zip"), temp.Path("out"), 1024,
                                     [&](size_t index, size_t count, const std::string& name) {
                                       EXPECT_EQ(count, 3u);
                                       // Since one name is added per call, this holds only if the
                                       // indexes start at 0 and run without gaps or repeats.
                                       // Folder entries are counted too.
                                       EXPECT_EQ(index, seen.size());
                                       seen.push_back(name);
                                     },
                                     nullptr),
            unzip::UnzipResult::kOk);
  EXPECT_EQ(seen, (std::vector<std::string>{"a/", "a/b.txt", "c.txt"}));
  EXPECT_EQ(temp.ReadFile("out/a/b.txt"), "b");
}

TEST(Md5, TextAndFileDigests) {
  zarn_testing::TempFolder temp;
  EXPECT_EQ(ems::Md5OfText(""), "");
  EXPECT_EQ(ems::Md5OfText("abc"), "900150983cd24fb0d6963f7d28e17f72");
  temp.WriteFile("empty", "");
  // This is the MD5 of zero bytes. An empty file thus has a digest, which tells it apart from a
  // file that cannot be read.
  EXPECT_EQ(ems::Md5OfFile(temp.Path("empty")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(ems::Md5OfFile(temp.Path("missing")), "");
}

TEST(SplitString, PiecesAfterAppendingTheDelimiter) {
  EXPECT_EQ(ems::SplitString("1.2.3.4", ".").size(), 4u);
  // With the delimiter appended the text is "1.2..", which gives "1", "2" and an empty piece. An
  // empty text is an exception to the rule and gives no pieces.
  EXPECT_EQ(ems::SplitString("1.2.", "."), (std::vector<std::string>{"1", "2", ""}));
  EXPECT_EQ(ems::SplitString("1..2", "."), (std::vector<std::string>{"1", "", "2"}));
  EXPECT_TRUE(ems::SplitString("", ".").empty());
}

TEST(DoodlePath, PatternCompilesUnderStdRegexAndAdmitsSimplePaths) {
  struct Case {
    const char* path;
    // The two columns differ for ".", ".." and "a/..". The pattern accepts dots in the last part
    // of a path, so IsValidPath has to refuse these names itself. In "../a" the dots stand in a
    // folder part, which the pattern already rejects.
    bool pattern;  // what the page's pattern alone says
    bool admitted;
  } cases[] = {
      {"a/b/c.json", true, true}, {"file.txt", true, true},   {"a_b-c/d", true, true},
      {"/a", false, false},       {"a//b", false, false},     {"a/", false, false},
      {"a\\b", false, false},     {"a b", false, false},      {"../a", false, false},
      {".", true, false},         {"..", true, false},        {"a/..", true, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ems::MatchWhole(c.path, ems::DoodleFileStore::PathPattern()), c.pattern) << c.path;
    EXPECT_EQ(ems::DoodleFileStore::IsValidPath(c.path), c.admitted) << c.path;
  }
}

TEST(PathChecks, IdentifiersFileNamesAndRoots) {
  for (const char* good : {"live", "1.0.0.2", "a_b-c"})
    EXPECT_TRUE(ems::IsIdentifier(good)) << good;
  for (const char* bad : {"", ".", "..", "a/b", "a b", "a\\b", "../x"})
    EXPECT_FALSE(ems::IsIdentifier(bad)) << bad;
  for (const char* bad : {"", ".", "..", "a/b", "a\\b"})
    EXPECT_FALSE(ems::IsSingleFileName(bad)) << bad;
  zarn_testing::TempFolder temp;
  std::string root = temp.Path("root");
  fs::create_directories(root);
  // A link inside the root that leads to the file system's top. "escape/etc" contains no dots at
  // all, so it can be refused only by following links, not by looking at the text.
  fs::create_directory_symlink("/", root + "/escape");
  // Neither a nor b.txt exists; a path has to resolve before anything is created there.
  EXPECT_NE(ems::ResolveInside(root, "a/b.txt", false), "");
  EXPECT_EQ(ems::ResolveInside(root, "", false), "");
  // The last argument decides whether the root itself counts as a valid result. The refusals below
  // use the permissive setting, so they cannot be due to that rule.
  EXPECT_NE(ems::ResolveInside(root, "", true), "");
  for (const char* hostile : {"../x", "a/../../x", "/etc", "escape/etc"})
    EXPECT_EQ(ems::ResolveInside(root, hostile, true), "") << hostile;
  EXPECT_TRUE(ems::IsStrictlyBelow(root, root + "/a"));
  EXPECT_FALSE(ems::IsStrictlyBelow(root, root));
  // The text begins with the root, yet the path leads to its sibling x. Comparing prefixes without
  // first resolving ".." would accept it.
  EXPECT_FALSE(ems::IsStrictlyBelow(root, root + "/../x"));
  EXPECT_FALSE(ems::IsStrictlyBelow(root, "relative"));
}

TEST(OpenableUrl, OnlyWebUrlsWithAHost) {
  // The scheme is matched without regard to case; port, query and fragment are allowed.
  for (const char* good : {"http://example.com", "https://h/p?q=1#f", "HTTPS://h:8080/"})
    EXPECT_TRUE(ems::IsOpenableWebUrl(good)) << good;
  // Besides other schemes, these lack a host, contain a space or a line break, or start with a
  // dash, which a command-line program could read as an option.
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "zarn://x", "http://",
                          "https:///path", "http://h/a b", "http://h/\n", "-http://h"})
    EXPECT_FALSE(ems::IsOpenableWebUrl(bad)) << bad;
}

}  // namespace
}  // namespace ambrel_test
