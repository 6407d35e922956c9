// The pure helpers of the Tool object: texts, names, folders, the disk JSON,
// the probe target and the connection-type decision.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "plugins/fennick/module_config.h"
#include "plugins/fennick/path_confinement.h"
#include "plugins/fennick/tool.h"
#include "testing/support/temp_folder.h"

namespace fennick {
namespace {

namespace fs = std::filesystem;

TEST(ToolText, LocalTimeKeepsMillisecondsWithoutLeadingZeros) {
  std::tm local{};
  // tm_year counts from 1900 and tm_mon from 0, so month 4 is May.
  local.tm_year = 2024 - 1900;
  local.tm_mon = 4;
  local.tm_mday = 1;
  local.tm_hour = 9;
  local.tm_min = 7;
  local.tm_sec = 3;
  // The last field is a plain number: ":7" means 7 milliseconds, not 700.
  EXPECT_EQ(Tool::FormatLocalTime(local, 7), "2024-05-01 09:07:03:7");
  EXPECT_EQ(Tool::FormatLocalTime(local, 120), "2024-05-01 09:07:03:120");
}

TEST(ToolText, SplitAndReplaceAll) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  };
  // Empty pieces at the front and in the middle are kept, but a separator at the very end adds
  // none, and an empty text gives no pieces at all.
  const Case cases[] = {
      {"a,b,c", {"a", "b", "c"}}, {"a,,b,", {"a", "", "b"}}, {"", {}}, {",a", {"", "a"}}};
  for (const Case& c : cases) {
    std::vector<std::string> pieces;
    Tool::Split(c.text, ",", &pieces);
    EXPECT_EQ(pieces, c.pieces) << c.text;
  }
  EXPECT_EQ(Tool::ReplaceAll("a\\b\\c", "\\", "/"), "a/b/c");
  // Inserted text is not searched again: each of the three letters is doubled once, giving six.
  // Searching it again would never end.
  EXPECT_EQ(Tool::ReplaceAll("aaa", "a", "aa"), "aaaaaa");
}

TEST(ToolText, UnescapeUnicode) {
  struct Case {
    std::string text;
    bool valid;
    std::string utf8;
  };
  // The valid cases cover both hex letter cases and a surrogate pair. The refused ones are a high
  // half alone, a low half first, a digit that is not hex, and text without escapes, whose "p" is
  // no hex digit either.
  const Case cases[] = {
      {"\\u6d4b\\u8bd5", true, "测试"},
      {"\\u0078\\u002e\\u006A\\u0070\\u0067", true, "x.jpg"},
      {"\\ud83d\\ude00", true, "\xF0\x9F\x98\x80"},
      {"\\ud83d", false, ""},
      {"\\ude00\\u0041", false, ""},
      {"\\u00zz", false, ""},
      {"plain", false, ""},
      {"", true, ""},
  };
  for (const Case& c : cases) {
    std::string utf8;
    EXPECT_EQ(Tool::UnescapeUnicode(c.text, &utf8), c.valid) << c.text;
    // A refused text leaves the output unwritten, so there is nothing to compare.
    if (c.valid) {
      EXPECT_EQ(utf8, c.utf8) << c.text;
    }
  }
}

TEST(ToolText, MakeUniqueNameAndCreateDirs) {
  zarn_testing::TempFolder folder;
  folder.WriteFile("report.pdf", "");
  folder.WriteFile("x(1).jpg", "");
  folder.WriteFile("x.jpg", "");
  folder.WriteFile("noext", "");
  folder.WriteFile("a.b/name", "");
  struct Case {
    std::string name;
    std::string unique;
  };
  // For x.jpg both the name and x(1).jpg are taken, so the number goes to 2. In a.b/name the dot
  // belongs to the folder, so the number goes at the end.
  const Case cases[] = {
      {"free.pdf", "free.pdf"}, {"report.pdf", "report(1).pdf"}, {"x.jpg", "x(2).jpg"},
      {"noext", "noext(1)"},    {"a.b/name", "a.b/name(1)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Tool::MakeUniqueName(folder.Path(c.name)), folder.Path(c.unique)) << c.name;

  // Only the parts that end in a slash become folders; the last part is taken for a file name and
  // not created.
  EXPECT_EQ(Tool::CreateDirs(folder.Path("d1/d2/file.png")), 0);
  EXPECT_TRUE(fs::is_directory(folder.Path("d1/d2")));
  EXPECT_FALSE(fs::exists(folder.Path("d1/d2/file.png")));
  // A regular file stands where a folder is needed, so the step below it fails and its errno comes
  // back.
  EXPECT_EQ(Tool::CreateDirs(folder.Path("report.pdf/inside/")), ENOTDIR);
  // The path has 302 characters, over the limit of 256, and is refused before the disk is touched.
  EXPECT_EQ(Tool::CreateDirs("/" + std::string(300, 'a') + "/"), -1);
}

TEST(ToolText, DiskSpaceJsonOfADriveLetterGoesThroughTheProvider) {
  SpaceProvider provider = [](const std::string& root, uint64_t* total, uint64_t* free) {
    if (root != "D:/")
      return false;
    *total = 512ull << 30;
    *free = 100ull << 30;
    return true;
  };
  struct Case {
    std::string path;
    std::string total;
    std::string free;
  };
  // 512 GiB is 524288 MiB and 100 GiB is 102400 MiB. The others give zeros: a backslash instead of
  // ":/", a drive the provider refuses, two letters before the colon, and an empty path.
  const Case cases[] = {
      {"D:/data", "524288", "102400"},
      {"D:\\data", "0", "0"},
      {"E:/x", "0", "0"},
      {"DD:/x", "0", "0"},
      {"", "0", "0"},
  };
  for (const Case& c : cases) {
    // The JSON writer puts the members in key order, so freeAvailable comes first whatever order
    // they were set in.
    EXPECT_EQ(
        Tool::GetDiskSpaceJson(c.path, provider),
        "{\n\t\"freeAvailable\" : \"" + c.free + "\",\n\t\"totalSpace\" : \"" + c.total + "\"\n}\n")
        << c.path;
  }
}

TEST(ToolText, ProbeTargetByProvince) {
  settings::FennickSettings values;
  struct Case {
    std::string province;
    const std::string* target;
  };
  // 广东省深圳市 loses its 市 and then everything from 省 on, which leaves 广东. In 市北京 the 市 stands first
  // and is not cut, so no region matches.
  const Case cases[] = {
      {"北京市", &values.probe_server_north},       {"河北省", &values.probe_server_north},
      {"广东省深圳市", &values.probe_server_south}, {"上海", &values.probe_server_east},
      {"New York", &values.default_probe_host},     {"", &values.default_probe_host},
      {"市北京", &values.default_probe_host},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Tool::GetProbeTarget(c.province, values), *c.target) << c.province;
}

TEST(ToolText, SpeedTextIsCutNotRounded) {
  // Rounding would give 1.24 here and 12346.00 in the last case.
  EXPECT_EQ(Tool::SpeedText(1.239), "1.23");
  EXPECT_EQ(Tool::SpeedText(0), "0.00");
  EXPECT_EQ(Tool::SpeedText(12345.999999), "12345.99");
}

TEST(ToolText, ConnectionTypeDecision) {
  struct Case {
    std::vector<ConnectionAdapter> adapters;
    int type;
  };
  const Case cases[] = {
      {{{6, "Intel(R) Wireless-AC 9560", "192.168.1.2"}}, 2},
      {{{6, "Wireless adapter", "10.0.0.2"}}, 2},
      {{{71, "wlan0", "10.0.0.2"}}, 2},
      {{{6, "eth0", "10.0.0.2"}}, 1},
      {{{6, "eth0", "0.0.0.0"}, {71, "wlan0", "10.0.0.3"}}, 2},
      {{{23, "ppp0", "10.0.0.2"}, {6, "eth0", ""}}, 0},
      {{}, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Tool::DecideConnectionType(c.adapters), c.type);
}

TEST(ToolText, ModuleConfigReadings) {
  // A value that is not a string counts as absent, and so does a text that does not parse: the
  // terminal type falls back to "pc", the version to an empty text.
  EXPECT_EQ(ModuleConfig::TerminalTypeOf(R"({"terminalType": 5})"), "pc");
  EXPECT_EQ(ModuleConfig::TerminalTypeOf(R"({"terminalType": "pad"})"), "pad");
  EXPECT_EQ(ModuleConfig::TerminalTypeOf("{"), "pc");
  EXPECT_EQ(ModuleConfig::VersionOf(R"({"version": "1.2"})"), "1.2");
  EXPECT_EQ(ModuleConfig::VersionOf(R"({"version": 1})"), "");
}

TEST(PathConfinement, PathsStayInsideTheirRoot) {
  zarn_testing::TempFolder folder;
  folder.WriteFile("root/in/file", "");
  folder.WriteFile("outside/file", "");
  // A link inside the root that leads out of it, for the case that only looks inside when its text
  // is compared.
  fs::create_directory_symlink(folder.Path("outside"), folder.Path("root/link"));
  const std::string root = folder.Path("root");
  struct Case {
    std::string path;
    bool inside;
  };
  // A path need not exist to be inside, and ".." is fine as long as the result stays in the root.
  // The root itself is refused with the last argument false, and rootx shows that sharing the
  // root's leading characters is not enough.
  const Case cases[] = {
      {root + "/in/file", true},
      {root + "/in/../in/file", true},
      {root + "/new/file", true},
      {root, false},
      {root + "/", false},
      {root + "/..", false},
      {root + "/../outside", false},
      {root + "/link/file", false},
      {"in/file", false},
      {folder.Path("rootx/file"), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsInsideRoot(root, c.path, false), c.inside) << c.path;
  EXPECT_TRUE(IsInsideRoot(root, root, true));
  for (const char* name : {"a.png", "测试"})
    EXPECT_TRUE(IsSingleName(name)) << name;
  for (const char* name : {"", ".", "..", "a/b", "a\\b", "/"})
    EXPECT_FALSE(IsSingleName(name)) << name;
}

TEST(ToolFolders, DeleteDirNeverFollowsLinks) {
  zarn_testing::TempFolder folder;
  folder.WriteFile("tree/file", "x");
  folder.WriteFile("tree/sub/file", "x");
  folder.WriteFile("outside/keep", "keep");
  fs::create_directory_symlink(folder.Path("outside"), folder.Path("tree/link"));
  EXPECT_TRUE(Tool::DeleteDir(folder.Path("tree"), true));
  EXPECT_FALSE(fs::exists(folder.Path("tree/file")));
  EXPECT_FALSE(fs::exists(folder.Path("tree/sub/file")));
  EXPECT_FALSE(fs::is_symlink(folder.Path("tree/link")));
  // Subfolders are emptied but kept, so tree itself is not empty either and stays; DeleteDir still
  // answers true.
  EXPECT_TRUE(fs::exists(folder.Path("tree/sub")));
  EXPECT_TRUE(fs::exists(folder.Path("outside/keep")));
  // False means that the folder could not be opened.
  EXPECT_FALSE(Tool::DeleteDir(folder.Path("missing"), true));
  // An empty folder goes when asked.
  fs::create_directories(folder.Path("empty/one"));
  EXPECT_TRUE(Tool::DeleteDir(folder.Path("empty/one"), true));
  EXPECT_FALSE(fs::exists(folder.Path("empty/one")));
}

}  // namespace
}  // namespace fennick
