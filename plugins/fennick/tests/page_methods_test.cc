// The page methods that answer from the machine's state: exact answers, and
// the confinement of every path a page names.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <utility>
#include <vector>

#include "platform/base/base64.h"
#include "platform/base/json.h"
#include "platform/base/whole_file.h"
#include "platform/os/executable_metadata.h"
#include "platform/os/url_opener.h"
#include "plugins/fennick/tests/fennick_fixture.h"
#include "testing/support/small_disk.h"

namespace fennick_test {
namespace {

namespace fs = std::filesystem;

// Every test sets up its files and settings through the fixture's folders (home_, data_, program_)
// and environment_, starts the plug-in with Start, then compares what Call answers. Files that a
// test changes after Start show that the method reads them afresh on each call.
class PageMethodsTest : public FennickTest {
 protected:
  // The relative part is appended as it stands, without normalizing, so "../" pieces reach the
  // plug-in untouched. An empty argument gives the data folder itself with a slash at the end.
  std::string Data(const std::string& relative) {
    return data_.path() + "/zarnclient/tarvolesk/" + relative;
  }
  // A file that cannot be opened reads as an empty string, so a comparison with non-empty text
  // also proves that the file exists.
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 public:
  // Public so that the free function ExpectAnswersOf can make calls through a pointer to the test.
  zarn_testing::RecordedAnswer CallForTable(const std::string& method, const std::string& params) {
    return Call(method, params);
  }

 protected:
  // Creates missing parent folders first, because an ofstream does not create them. A file that
  // already has the name is replaced.
  static void WriteFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
};

// The text is compared byte for byte, tabs and final newline included. Success and code are
// separate expectations: a picture saved to the desktop is answered with success false and code 0.
struct AnswerCase {
  std::string method;
  std::string params;
  bool success;
  int code;
  std::string text;
};

// The cases run in order against the same running plug-in, so a row may rely on what an earlier
// row changed. A mismatch does not stop the table, and each message names the method and
// parameters because the line number is the same for every row.
void ExpectAnswersOf(PageMethodsTest* test, const std::vector<AnswerCase>& cases) {
  for (const AnswerCase& c : cases) {
    zarn_testing::RecordedAnswer answer = test->CallForTable(c.method, c.params);
    EXPECT_EQ(answer.success, c.success) << c.method << " " << c.params;
    EXPECT_EQ(answer.code, c.code) << c.method << " " << c.params;
    EXPECT_EQ(answer.text, c.text) << c.method << " " << c.params;
  }
}

TEST_F(PageMethodsTest, PagePathsAndVersionsFromTheProgramFolder) {
  const std::string temp = home_.Path("tmp") + "/";
  const std::string data = data_.path();
  Start();
  // Only the JSON boolean true in ret_utf8 moves the answer from the temp folder to the data
  // folder; the string "true" counts as if it were absent. Parameters that are not valid JSON give
  // code 3. GetPageVersion succeeds with empty text while there is no version.json.
  ExpectAnswersOf(
      this, {
                {"GetPagePath", "", true, 0,
                 "{\n\t\"pagePath\" : \"" + temp + "zarnclient/tarvolesk/localpages/tn1/\"\n}\n"},
                {"GetPagePath", R"({"ret_utf8": "true"})", true, 0,
                 "{\n\t\"pagePath\" : \"" + temp + "zarnclient/tarvolesk/localpages/tn1/\"\n}\n"},
                {"GetPagePath", R"({"ret_utf8": true})", true, 0,
                 "{\n\t\"pagePath\" : \"" + data + "/zarnclient/tarvolesk/localpages/tn1/\"\n}\n"},
                {"GetPagePath", "{", false, 3, ""},
                {"GetPageVersion", "{}", true, 0, ""},
            });
  // Written while the plug-in runs, so the version has to be read at the time of the call. The
  // version comes from the newClass folder, although GetPagePath names tn1.
  program_.WriteFile("localpages/newClass/version.json", R"({"version": "2.3.1"})");
  ExpectAnswersOf(this,
                  {
                      {"GetPageVersion", "", true, 0, "{\n\t\"page_version\" : \"2.3.1\"\n}\n"},
                  });
  // A file that does not parse differs from a missing one: the answer is an object with an empty
  // page_version, not empty text.
  program_.WriteFile("localpages/newClass/version.json", "not json");
  ExpectAnswersOf(this, {
                            {"GetPageVersion", "", true, 0, "{\n\t\"page_version\" : \"\"\n}\n"},
                        });
}

TEST_F(PageMethodsTest, TempFolderIsCutBeforeTempButNotBeforeUpperCaseTemp) {
  fs::create_directories(home_.Path("Temp/x"));
  fs::create_directories(home_.Path("TEMP"));
  Start();
  // The path is cut where "Temp" begins, so <home>/Temp/x leaves <home>/ and the fixed part
  // follows directly. TMPDIR is set after Start, so the plug-in must look at it during the call.
  environment_.Set("TMPDIR", home_.Path("Temp/x"));
  EXPECT_EQ(Parse(Call("GetPagePath", "").text)["pagePath"].asString(),
            home_.path() + "/zarnclient/tarvolesk/localpages/tn1/");
  // The match is case-sensitive: TEMP is kept whole and the fixed part is appended to it.
  environment_.Set("TMPDIR", home_.Path("TEMP"));
  EXPECT_EQ(Parse(Call("GetPagePath", "").text)["pagePath"].asString(),
            home_.Path("TEMP") + "/zarnclient/tarvolesk/localpages/tn1/");
}

TEST_F(PageMethodsTest, PagePathWithoutAppJsonAnswersEmpty) {
  // A missing app.json is no error for the page: the call succeeds with code 0, but the text is
  // empty instead of an object with pagePath.
  fs::remove(program_.Path("app.json"));
  Start();
  ExpectAnswersOf(this, {{"GetPagePath", "", true, 0, ""}});
}

TEST_F(PageMethodsTest, DnsServersComeFromTheResolverFileInOrder) {
  // The comment line and the search line stand around the nameserver lines to show that they are
  // skipped without disturbing the order.
  const std::string resolv = home_.WriteFile(
      "resolv.conf", "# two servers\nnameserver 10.0.0.53\nsearch example\nnameserver 10.0.0.54\n");
  Json::Value extra(Json::objectValue);
  // Pointing the plug-in at a file of the test's own keeps the answer independent of the resolver
  // settings of the machine.
  extra["fennick_resolv_conf_path"] = resolv;
  WriteAppJson(extra);
  Start();
  ExpectAnswersOf(
      this, {{"GetDNSServer", "", true, 0,
              "{\n\t\"dnsServer\" : \n\t[\n\t\t\"10.0.0.53\",\n\t\t\"10.0.0.54\"\n\t]\n}\n"}});
  // Removing the file under the running plug-in shows that the servers are not remembered from the
  // first call; the second call has to fail.
  fs::remove(resolv);
  ExpectAnswersOf(this, {{"GetDNSServer", "", false, 1,
                          "{\n\t\"msg\" : \"GetNetworkParams failed with error: 2\"\n}\n"}});
}

TEST_F(PageMethodsTest, DiskSenseParameterOfADriveLetterPathMeasuresNothing) {
  Start();
  // A drive letter path succeeds with zero sizes, with either kind of slash; inside the raw string
  // the two backslashes are JSON for one. A driver that is missing or is an object is a parameter
  // error, code 3.
  ExpectAnswersOf(this, {
                            {"GetDiskSenseParameter", R"({"driver": "D:\\data"})", true, 0,
                             "{\n\t\"freeAvailable\" : \"0\",\n\t\"totalSpace\" : \"0\"\n}\n"},
                            {"GetDiskSenseParameter", R"({"driver": "D:/data"})", true, 0,
                             "{\n\t\"freeAvailable\" : \"0\",\n\t\"totalSpace\" : \"0\"\n}\n"},
                            {"GetDiskSenseParameter", "{}", false, 3, ""},
                            {"GetDiskSenseParameter", R"({"driver": {}})", false, 3, ""},
                        });
  // The real size differs from machine to machine, so only a total above zero is asked for. Sizes
  // are answered as decimal strings, hence the conversion; stoull throws if the text is no number.
  Json::Value space = Parse(Call("GetDiskSenseParameter", R"({"driver": "/"})").text);
  EXPECT_GT(std::stoull(space["totalSpace"].asString()), 0u);
}

TEST_F(PageMethodsTest, DiskSpaceListsMountedBlockDevicesOrNull) {
  Start();
  zarn_testing::RecordedAnswer answer = Call("GetDiskSpace", "");
  ASSERT_TRUE(answer.success);
  Json::Value drives = Parse(answer.text);
  // A machine or container may have no mounted block device to list. The answer is then the JSON
  // value null and not an empty array, and that is accepted as correct.
  if (drives.isNull()) {
    EXPECT_EQ(answer.text, "null\n");
    return;
  }
  ASSERT_TRUE(drives.isArray());
  for (const Json::Value& drive : drives) {
    EXPECT_EQ(drive["unit"].asString(), "M");
    EXPECT_GE(drive["total"].asUInt64(), drive["free"].asUInt64());
  }
}

// A recording opener: its arguments, one a line, then the exit status the
// test asks for.
std::string WriteOpener(const zarn_testing::TempFolder& folder, int status) {
  // Each argument goes on its own line in a file named after the script plus ".argv", so an
  // address split into two arguments would show as two lines. The script appends, so a caller must
  // remove that file between calls.
  const std::string path = folder.WriteFile(
      "opener", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$0.argv\"; done\nexit " +
                    std::to_string(status) + "\n");
  // The script is started as a program, which needs the execute bit.
  chmod(path.c_str(), 0755);
  return path;
}

TEST_F(PageMethodsTest, JumpPageOpensOnlyWebAddressesAsOneArgument) {
  const std::string opener = WriteOpener(home_, 0);
  platform::os::SetUrlOpenerForTesting(opener);
  Start();
  struct Case {
    std::string params;
    bool opened;
  };
  // The accepted address holds ? and &, which a shell would interpret, so it only arrives whole if
  // it is passed as a plain argument. The \n in the fifth case becomes a real line break once the
  // JSON is parsed. The last raw string needs the delimiter j because its text contains )" and
  // would end early without it.
  const Case cases[] = {
      {R"({"url": "https://example.com/a?b=1&c=2"})", true},
      {R"({"url": "http://example.com/x;rm -rf"})", false},
      {R"({"url": "file:///etc/passwd"})", false},
      {R"({"url": "/bin/sh"})", false},
      {R"({"url": "http://example.com/\nx"})", false},
      {R"j({"url": "javascript:alert(1)"})j", false},
  };
  for (const Case& c : cases) {
    // The opener appends and the refused cases check that the file is absent, so a record left by
    // the previous case would spoil both checks.
    fs::remove(opener + ".argv");
    zarn_testing::RecordedAnswer answer = Call("JumpPage", c.params);
    if (c.opened) {
      EXPECT_TRUE(answer.success) << c.params;
      EXPECT_EQ(answer.text, "{\n\t\"ret\" : true\n}\n");
      Json::Value url = Parse(c.params)["url"];
      // The record is read as soon as the call returns, so this relies on JumpPage answering only
      // after the opener has run.
      EXPECT_EQ(ReadFile(opener + ".argv"), url.asString() + "\n");
    } else {
      EXPECT_EQ(answer.code, 4) << c.params;
      // A refusal hands the page its own parameters back unchanged as the text.
      EXPECT_EQ(answer.text, c.params);
      EXPECT_FALSE(fs::exists(opener + ".argv")) << c.params;
    }
  }
  ExpectAnswersOf(this, {{"JumpPage", "{}", false, 3, ""}});
  // This opener starts but exits with 1, which the page sees as the same code 4 and echoed
  // parameters as a refused address. It is written to data_ so that it does not replace the first
  // script in home_.
  platform::os::SetUrlOpenerForTesting(WriteOpener(data_, 1));
  ExpectAnswersOf(this, {{"JumpPage", R"({"url": "https://example.com/"})", false, 4,
                          R"({"url": "https://example.com/"})"}});
  // The opener is set through a free function and not through the fixture, so it must be reset
  // here or it would stay set for later tests in the same process.
  platform::os::SetUrlOpenerForTesting("");
}

TEST_F(PageMethodsTest, RemoveDirEmptiesTheFolderWithoutFollowingLinks) {
  WriteFile(Data("cache/a.txt"), "a");
  WriteFile(Data("cache/sub/b.txt"), "b");
  WriteFile(home_.Path("outside/keep.txt"), "keep");
  // If the removal followed this link, it would delete keep.txt outside the data folder. The link
  // itself must go, which is checked with is_symlink because exists would look at the target.
  fs::create_directory_symlink(home_.Path("outside"), Data("cache/link"));
  Start();
  ExpectAnswersOf(
      this, {{"RemoveDir", R"({"filePath": ")" + Data("cache") + R"(", "isRemoveDir": true})", true,
              0, "{\n\t\"ret\" : true\n}\n"}});
  EXPECT_FALSE(fs::exists(Data("cache/a.txt")));
  EXPECT_FALSE(fs::exists(Data("cache/sub/b.txt")));
  EXPECT_FALSE(fs::is_symlink(Data("cache/link")));
  // Sub-folders stay, so the folder itself stays too.
  EXPECT_TRUE(fs::exists(Data("cache/sub")));
  EXPECT_EQ(ReadFile(home_.Path("outside/keep.txt")), "keep");
}

TEST_F(PageMethodsTest, RemovalsOutsideTheDataFolderChangeNothing) {
  WriteFile(home_.Path("outside/keep.txt"), "keep");
  WriteFile(Data("inside.txt"), "x");
  // The link lies inside the data folder by its text but leads out of it, so comparing path
  // prefixes alone would let it through.
  fs::create_directory_symlink(home_.Path("outside"), Data("escape"));
  Start();
  const std::string outside = home_.Path("outside");
  // The three "../" climb from tarvolesk past zarnclient and the data root to its parent. The data
  // folder itself, Data(""), is refused as well. An empty filePath has its own answer, code 2 with
  // a message, while the other refusals give code 3. The last two rows depend on their order: the
  // first removes inside.txt, and the second fails because it is gone.
  ExpectAnswersOf(
      this,
      {
          {"RemoveDir", R"({"filePath": ")" + outside + R"(", "isRemoveDir": true})", false, 3, ""},
          {"RemoveDir", R"({"filePath": ")" + Data("../../../") + R"(", "isRemoveDir": true})",
           false, 3, ""},
          {"RemoveDir", R"({"filePath": ")" + Data("escape") + R"(", "isRemoveDir": true})", false,
           3, ""},
          {"RemoveDir", R"({"filePath": ")" + Data("") + R"(", "isRemoveDir": true})", false, 3,
           ""},
          {"RemoveDir", R"({"filePath": ""})", false, 2,
           "{\n\t\"msg\" : \"[ToolEngine::OnCallMethod_RemoveDir] decode error\"\n}\n"},
          {"RemoveDir", R"({"filePath": ")" + Data("x") + R"(", "isRemoveDir": "yes"})", false, 3,
           ""},
          {"RemoveDir", "{}", false, 3, ""},
          {"RemoveFile", R"({"fileName": ")" + outside + R"(/keep.txt"})", false, 3, ""},
          {"RemoveFile", R"({"fileName": ")" + Data("escape/keep.txt") + R"("})", false, 3, ""},
          {"RemoveFile", R"({"fileName": 5})", false, 3, ""},
          {"RemoveFile", R"({"fileName": ")" + Data("inside.txt") + R"("})", true, 0,
           "{\n\t\"ret\" : true\n}\n"},
          {"RemoveFile", R"({"fileName": ")" + Data("inside.txt") + R"("})", false, 3, ""},
      });
  EXPECT_EQ(ReadFile(home_.Path("outside/keep.txt")), "keep");
}

TEST_F(PageMethodsTest, SaveImgToDesktopWritesTheDecodedBytesUnderTheDecodedName) {
  Start();
  // The length 8 is given explicitly, and the bytes include a carriage return, line feeds and
  // values that are not text, so any text conversion on the way to the disk would show.
  const std::string bytes = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, '\x7f');
  const std::string name = "\\u6d4b\\u8bd5\\u002e\\u0070\\u006e\\u0067";  // 测试.png
  const std::string path = home_.Path("Desktop") + "/测试.png";
  Json::Value params(Json::objectValue);
  params["buf"] = platform::base::Base64Encode(bytes);
  params["fileName"] = name;
  // A saved picture is reported with success false and code 0, and only the message says that the
  // write succeeded. Pages see exactly this combination, so it is pinned here.
  ExpectAnswersOf(this, {{"SaveImgToDesktop", platform::base::WriteCompactJson(params), false, 0,
                          "{\n\t\"msg\" : \"[ToolEngine::OnCallMethod_SaveImgToDesktop] write file "
                          "success, path: " +
                              path + "\"\n}\n"}});
  EXPECT_EQ(ReadFile(path), bytes);
}

TEST_F(PageMethodsTest, SaveImgToDesktopRefusesNamesThatLeaveTheFolder) {
  Json::Value extra(Json::objectValue);
  // The limit counts base64 characters. "QUJD" has 4 and passes, so the names in the loop are
  // refused for themselves; the buffer of 20 characters further down is over the limit of 16.
  extra["fennick_max_saved_picture_base64"] = 16;
  WriteAppJson(extra);
  Start();
  const std::string refused =
      "{\n\t\"msg\" : \"[ToolEngine::OnCallMethod_SaveImgToDesktop] param error\"\n}\n";
  // "..", "../x", "/etc/x", "a\b", a lone surrogate, a piece that is no hex.
  for (const std::string name : {"\\\\u002e\\\\u002e", "\\\\u002e\\\\u002e\\\\u002f\\\\u0078",
                                 "\\\\u002f\\\\u0065\\\\u0074\\\\u0063",
                                 "\\\\u0061\\\\u005c\\\\u0062", "\\\\ud800", "\\\\u00zz", ""}) {
    ExpectAnswersOf(this, {{"SaveImgToDesktop", R"({"buf": "QUJD", "fileName": ")" + name + R"("})",
                            false, 2, refused}});
  }
  // The name decodes to x, which is acceptable, so these refusals come from the buffer alone: one
  // too long, one that is no string.
  ExpectAnswersOf(
      this, {
                {"SaveImgToDesktop", R"({"buf": "QUJDQUJDQUJDQUJDQUJD", "fileName": "\\u0078"})",
                 false, 2, refused},
                {"SaveImgToDesktop", R"({"buf": 5, "fileName": "\\u0078"})", false, 2, refused},
            });
  // With an error code, is_empty returns false instead of throwing when the folder is missing, so
  // the check fails cleanly in that case.
  std::error_code error;
  EXPECT_TRUE(fs::is_empty(home_.Path("Desktop"), error));
}

// The program this test starts for the save on the small disk finds the disk's folder, and the
// file that carries its findings back, in these.
constexpr char kSmallDesktopVariable[] = "FENNICK_TEST_SMALL_DESKTOP";
constexpr char kSmallDesktopReportVariable[] = "FENNICK_TEST_SMALL_DESKTOP_REPORT";

// A desktop that cannot hold the new picture: the save answers its error, the picture that had
// the name stays whole, and nothing else is left beside it. The small disk is a tmpfs that only
// a forked child sees; the child runs this test again as a new program, which saves there (a
// forked copy of this program, which has threads, may start none under ThreadSanitizer).
TEST_F(PageMethodsTest, SaveImgToDesktopOnAFullDiskKeepsTheOldPicture) {
  // The variable is set only for the program started again below, so it decides which half of the
  // test runs. This branch returns before the code that makes the disk, which keeps the program
  // from starting itself over and over.
  if (const char* small = std::getenv(kSmallDesktopVariable)) {
    const std::string desktop = small;
    std::string wrong;
    // One picture of 600000 bytes fits on the disk of 1048576 bytes, but old and new together need
    // 1200000. The save can therefore not finish a second copy beside the first. The letters o and
    // n tell the two apart.
    const std::string old_picture(600000, 'o');
    if (platform::base::WriteWholeFile(desktop + "/x", old_picture) != 0)
      wrong += "the old picture does not fit; ";
    // Has to be set before Start, so that the plug-in sees the small disk as its desktop from the
    // beginning.
    environment_.Set("XDG_DESKTOP_DIR", desktop);
    Start();
    Json::Value params(Json::objectValue);
    params["buf"] = platform::base::Base64Encode(std::string(600000, 'n'));
    params["fileName"] = "\\u0078";  // x
    const zarn_testing::RecordedAnswer answer =
        Call("SaveImgToDesktop", platform::base::WriteCompactJson(params));
    if (answer.code != -1)
      wrong += "answered " + std::to_string(answer.code) + " " + answer.text + "; ";
    if (ReadFile(desktop + "/x") != old_picture)
      wrong += "the old picture is gone; ";
    std::error_code error;
    // Catches a partly written file under another name that a failed save did not clean up.
    for (const auto& entry : fs::directory_iterator(desktop, error)) {
      if (entry.path().filename() != "x")
        wrong += "left " + entry.path().filename().string() + "; ";
    }
    Stop();
    // The findings are collected in one string and written to the report file, which carries them
    // back to the first program. An empty report means that nothing went wrong.
    std::ofstream(std::getenv(kSmallDesktopReportVariable)) << wrong;
    EXPECT_EQ(wrong, "");
    return;
  }
  const std::string desktop = home_.Path("Desktop");
  const std::string report = data_.Path("report");
  const std::string outcome = zarn_testing::OnAOneMebibyteDisk(desktop, report, [&] {
    // Set inside the callback, so the environment of the parent process stays as it was; the
    // program that execl starts inherits both variables.
    setenv(kSmallDesktopVariable, desktop.c_str(), 1);
    setenv(kSmallDesktopReportVariable, report.c_str(), 1);
    // The filter is built from the running test's own names, so the new program runs this test
    // alone and a renamed test still finds itself.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter =
        std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    // On success execl does not return, so the line after it is reached only when the start
    // failed. The null pointer is cast because a variadic call needs a real pointer as its end
    // mark.
    execl("/proc/self/exe", "fennick_plugin_test", filter.c_str(), static_cast<char*>(nullptr));
    return std::string("the test program could not be started again");
  });
  if (outcome == "skip")
    GTEST_SKIP() << "no mount namespace or tmpfs here";
  EXPECT_EQ(outcome, "");
}

TEST_F(PageMethodsTest, SaveImgToDesktopFallsBackToTheTempFolder) {
  // With no desktop folder the picture goes to the temp folder under the same decoded name, x;
  // "TWFu" is base64 for "Man".
  fs::remove_all(home_.Path("Desktop"));
  Start();
  zarn_testing::RecordedAnswer answer =
      Call("SaveImgToDesktop", R"({"buf": "TWFu", "fileName": "\\u0078"})");
  EXPECT_EQ(answer.code, 0);
  EXPECT_EQ(ReadFile(home_.Path("tmp/x")), "Man");
}

TEST_F(PageMethodsTest, CommonDataNamesTheModuleVersionsBesideThePlugIn) {
  // Copies a real executable under the library's name, so that there is a file of the right format
  // to stamp. The ASSERT leaves only the lambda, so after a failure the test goes on and its
  // version checks fail too.
  auto stamped = [](const std::string& path, const std::string& version) {
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(ZARNCLIENT_PATH, path, fs::copy_options::overwrite_existing);
    ASSERT_EQ(platform::os::StampExecutableMetadata(path, {{"file_version", version}}), 0);
  };
  // Each file gets a different version, so an answer taken from the wrong file would show. The
  // file without metadata must give an empty version and not fail the whole call.
  stamped(program_.Path("libCorvane.so"), "4.5.6.7");
  stamped(program_.Path("extensions/live/1.0/libLumeth.so"), "1.0.0.9");
  program_.WriteFile("extensions/live/1.0/libVantorMedia.so", "no metadata");
  program_.WriteFile("extensions/tool/1.0/config.json", R"({"terminalType": 5, "version": "9.9"})");
  Start();
  Json::Value data = Parse(Call("GetCommonData", R"({"live_ext_ver": "1.0"})").text);
  EXPECT_EQ(data["os_type"].asString(), "win");
  EXPECT_EQ(data["dll_version"].asString(), "4.5.6.7");
  EXPECT_EQ(data["vm_ext_version"].asString(), "1.0.0.9");
  EXPECT_EQ(data["va_version"].asString(), "");
  EXPECT_EQ(data["zego_version"].asString(), "");
  EXPECT_EQ(data["terminal_type"].asString(), "pc");
  EXPECT_EQ(data["version"].asString(), "9.9");
  EXPECT_EQ(data["guid"].asString(), zarn_testing::FakeApiDelegate::kDeviceId);
  EXPECT_EQ(data["os_bit"].asString(), sizeof(void*) == 8 ? "2" : "1");
  // A version that is no single folder name reads nothing.
  data = Parse(Call("GetCommonData", R"({"live_ext_ver": "../live/1.0"})").text);
  EXPECT_EQ(data["vm_ext_version"].asString(), "");
  ExpectAnswersOf(this, {{"GetCommonData", "{}", false, 3, ""}});
}

TEST_F(PageMethodsTest, SystemInformationIsOneLineOfEscapedJson) {
  Start();
  zarn_testing::RecordedAnswer answer = Call("GetSystemInformation", "");
  ASSERT_TRUE(answer.success);
  // Unlike the other answers, this one has no line break even at its end.
  EXPECT_EQ(answer.text.find('\n'), std::string::npos);
  // Searching backwards from position 0 can only match at the very start, so this tests the
  // prefix, including the space after the colon and version as the first key.
  EXPECT_EQ(answer.text.rfind("{\"version\": \"", 0), 0u);
  Json::Value info = Parse(answer.text);
  ASSERT_TRUE(info.isObject()) << answer.text;
  EXPECT_EQ(info["guid"].asString(), zarn_testing::FakeApiDelegate::kDeviceId);
  EXPECT_FALSE(info["systemName"].asString().empty());
}

// The connection this machine has, read here from the kernel's interface
// list: the first interface (in index order) with an IPv4 address other than
// 0.0.0.0 that is Ethernet decides, wireless or wired.
std::string ConnectionOfThisMachine() {
  std::map<std::string, std::string> ipv4;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* a = list; a; a = a->ifa_next) {
      // An interface without an address has a null ifa_addr. An interface with several IPv4
      // addresses has one entry for each, and only the first is kept.
      if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || ipv4.count(a->ifa_name))
        continue;
      char text[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text,
                sizeof(text));
      ipv4[a->ifa_name] = text;
    }
    freeifaddrs(list);
  }
  // The array ends with an entry whose index is 0, and the call returns null on failure; the loop
  // and the release below allow for both.
  struct if_nameindex* names = if_nameindex();
  std::vector<std::pair<unsigned, std::string>> by_index;
  for (struct if_nameindex* n = names; n && n->if_index != 0; ++n)
    by_index.emplace_back(n->if_index, n->if_name);
  if (names)
    if_freenameindex(names);
  // The pairs sort by index first, which gives the order that decides between several connected
  // interfaces.
  std::sort(by_index.begin(), by_index.end());
  for (const auto& entry : by_index) {
    const std::string& name = entry.second;
    const std::string sys = "/sys/class/net/" + name;
    std::string type;
    // If the type file cannot be read, the string stays empty and the interface is skipped below.
    std::getline(std::ifstream(sys + "/type"), type);
    const auto address = ipv4.find(name);
    if (type != "1" || address == ipv4.end() || address->second == "0.0.0.0" ||
        address->second == "255.255.255.255")
      continue;
    // Either entry marks a wireless interface, since not every driver provides both.
    const bool wireless = fs::exists(sys + "/wireless") || fs::exists(sys + "/phy80211");
    return wireless ? "WirelessConnection" : "WireConnection";
  }
  return "NoConnection";
}

TEST_F(PageMethodsTest, NetworkTypeNamesThisMachinesConnection) {
  Start();
  const std::string type = Parse(Call("GetNetworkType", "").text)["connectionType"].asString();
  // The right answer depends on the machine, so it is worked out separately from the plug-in. Both
  // readings are taken one after the other, so the network must not change in between.
  EXPECT_EQ(type, ConnectionOfThisMachine());
}

}  // namespace
}  // namespace fennick_test
