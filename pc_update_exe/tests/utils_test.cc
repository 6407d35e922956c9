/*
 * Pins down the edge cases of the updater's helper functions, from text parsing and hashing to
 * running child processes. Text helpers report unusable input with an empty string, while the
 * process helpers split their answer between a return value and an output code. Tests that need
 * files or a registry make their own temporary folder, so none depends on another having run. The
 * process test starts real system tools, and its patch part needs bsdiff to be installed.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include <json/value.h>

#include "pc_update_exe/util/updater_limits.h"
#include "pc_update_exe/util/updater_utils.h"
#include "platform/os/process_control.h"
#include "platform/os/tool_runner.h"
#include "testing/support/temp_folder.h"
#include "testing/support/wait_until.h"

namespace {

// A limit of app.json is taken only when it is a positive number that fits;
// anything else keeps the built-in value, and nothing throws.
TEST(UpdaterLimits, OverridesTakeOnlyPositiveNumbersThatFit) {
  // Each refused value must leave the preset 3000. The text "2500" is refused although it reads as
  // a number, and both 18446744073709551615 and 1e19 exceed the int64 maximum of
  // 9223372036854775807, where an unchecked JsonCpp conversion would throw.
  struct Case {
    const char* name;
    Json::Value value;
    int64_t expected;
  } const kCases[] = {
      {"a positive number", Json::Value(Json::Int64(2500)), 2500},
      {"zero", Json::Value(0), 3000},
      {"a text", Json::Value("2500"), 3000},
      {"beyond int64", Json::Value(Json::UInt64(18446744073709551615ull)), 3000},
      {"a huge real", Json::Value(1e19), 3000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Json::Value app_json(Json::objectValue);
    app_json["updater_stall_timeout_ms"] = c.value;
    UpdaterLimits limits;
    limits.stall_timeout_ms = 3000;
    ApplyUpdaterLimitOverrides(app_json, &limits);
    EXPECT_EQ(limits.stall_timeout_ms, c.expected);
  }
}

TEST(UpdaterUtils, HostOfUrl) {
  // Scheme, user, port, path and fragment are all cut away, and the scheme may be absent. A
  // numeric address gives an empty host, as does a name with characters a host may not have.
  struct Case {
    const char* url;
    const char* host;
  } cases[] = {
      {"https://update.service.example.com/api/check?x=1", "update.service.example.com"},
      {"http://a.b.c:8443/path", "a.b.c"},
      {"update.example.org/path", "update.example.org"},
      {"https://127.0.0.1:443/x", ""},
      // A top-level label longer than six letters is the whole label.
      {"https://update.zarnclient.education/x", "update.zarnclient.education"},
      {"https://updates.localhost:9000/check", "updates.localhost"},
      {"https://user@host.example.com/x", "host.example.com"},
      {"https://host.example.com#frag", "host.example.com"},
      {"https://bad_host!.com/", ""},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HostOfUrl(c.url), c.host) << c.url;
}

TEST(UpdaterUtils, ReplaceHostByIp) {
  // Only the host position is replaced; the same text in the path stays.
  EXPECT_EQ(ReplaceHostByIp("https://a.example.com/a.example.com", "a.example.com", "1.2.3.4"),
            "https://1.2.3.4/a.example.com");
  // A host that is not the URL's own, or an empty one, gives an empty string and not the unchanged
  // URL.
  EXPECT_EQ(ReplaceHostByIp("https://a.example.com/", "b.example.com", "1.2.3.4"), "");
  EXPECT_EQ(ReplaceHostByIp("https://a.example.com/", "", "1.2.3.4"), "");
}

TEST(UpdaterUtils, DottedQuad) {
  struct Case {
    const char* text;
    bool has;
    const char* before;
  } cases[] = {
      {"1.2.3.4", true, ""},
      {"/opt/zarn/1.0.0.12/bin", true, "/opt/zarn/"},
      {"/home/u/1.2.3.4/install/2.0.0.1", true, "/home/u/"},
      {"/opt/zarn/1.2.3", false, ""},
      {"v10.20.30.40x", true, "v"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HasDottedQuad(c.text), c.has) << c.text;
    EXPECT_EQ(TextBeforeDottedQuad(c.text), c.before) << c.text;
  }
}

TEST(UpdaterUtils, UuidShape) {
  // This is the version 4 layout: the third group starts with 4 and the fourth with 8, 9, a or b.
  std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::string first = NewUuidString();
  for (int i = 0; i < 50; ++i)
    EXPECT_TRUE(std::regex_match(NewUuidString(), shape));
  EXPECT_NE(first, NewUuidString());
}

TEST(UpdaterUtils, CalcFileMd5) {
  zarn_testing::TempFolder folder;
  std::string empty = folder.WriteFile("empty", "");
  // 24593 bytes: three full blocks of 8192 and a tail of 17.
  std::string big(8192 * 3 + 17, 'x');
  std::string multi = folder.WriteFile("multi", big);
  // An empty file has a real digest, so an empty string can only stand for a file that was not
  // read.
  EXPECT_EQ(CalcFileMd5(empty), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(CalcFileMd5(folder.Path("missing")), "");
  std::string abc = folder.WriteFile("abc", "abc");
  EXPECT_EQ(CalcFileMd5(abc), "900150983cd24fb0d6963f7d28e17f72");
  // Several 8 KiB blocks and a short tail give the digest of the whole.
  std::string again = CalcFileMd5(multi);
  EXPECT_EQ(again.size(), 32u);
  // The added byte falls in the short tail, so the digest changes only if the tail is hashed too.
  folder.WriteFile("multi", big + "y");
  EXPECT_NE(CalcFileMd5(multi), again);
}

TEST(UpdaterUtils, Utf8AndUtf16) {
  // The text holds sequences of one, two, three and four bytes; the last lies above U+FFFF and
  // needs a surrogate pair, hence the size of 2 below.
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16("a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80")),
            "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80").size(), 2u);
  // Invalid input becomes U+FFFD.
  EXPECT_EQ(Utf8ToUtf16("a\xFF" "b"), (std::u16string{u'a', 0xFFFD, u'b'}));
  // A three-byte sequence cut after two bytes gives one replacement for each byte, not one for the
  // whole.
  EXPECT_EQ(Utf8ToUtf16("\xE4\xB8"), (std::u16string{0xFFFD, 0xFFFD}));
  // A high surrogate without its partner is replaced alone; the x after it must survive.
  EXPECT_EQ(Utf16ToUtf8(std::u16string{0xD800, u'x'}), "\xEF\xBF\xBDx");
  EXPECT_EQ(Utf16ToUtf8(std::u16string{0xDC00}), "\xEF\xBF\xBD");
}

TEST(UpdaterUtils, RegistryKeyAndString) {
  zarn_testing::TempFolder folder;
  zarn_testing::ScopedEnv config("XDG_CONFIG_HOME", folder.path().c_str());
  std::unique_ptr<UserRegKey> key = OpenUserRegKey("Software\\Zarn\\Prandel");
  // The configuration folder is new and empty, so opening a key that was never written must still
  // succeed.
  ASSERT_TRUE(key);
  EXPECT_EQ(QueryRegString("missing", key.get()), "");
  EXPECT_EQ(QueryRegString("x", nullptr), "");
}

TEST(UpdaterUtils, RunHiddenAndWaitAndPatch) {
  int code = -1;
  // True means the tool ran to its end, not that it succeeded: exit code 7 still returns true, so
  // callers must check both.
  EXPECT_TRUE(RunHiddenAndWait({"/bin/sh", "-c", "exit 7"}, &code));
  EXPECT_EQ(code, 7);
  EXPECT_FALSE(RunHiddenAndWait({"/nonexistent/tool"}, &code));
  // A hung tool is killed and the call fails.
  EXPECT_FALSE(RunHiddenAndWait({"/bin/sleep", "30"}, &code, 200));
  // The same variable carries an error number here, so it is an exit code only when the call
  // returned true.
  EXPECT_EQ(code, ETIMEDOUT);
  // A tool ended by a signal gave no exit code.
  EXPECT_FALSE(RunHiddenAndWait({"/bin/sh", "-c", "kill -9 $$"}, &code));
  EXPECT_EQ(code, platform::os::kToolKilled);

  zarn_testing::TempFolder folder;
  // What a tool leaves running ends with it.
  EXPECT_TRUE(RunHiddenAndWait(
      {"/bin/sh", "-c", "/bin/sleep 30 & echo $! > '" + folder.Path("left") + "'"}, &code));
  EXPECT_EQ(code, 0);
  // The shell wrote the process id of its background sleep, which would otherwise outlive the
  // shell by about thirty seconds.
  const pid_t left = static_cast<pid_t>(std::stol(folder.ReadFile("left")));
  // Polled, since the process may take a moment to disappear after the call returns.
  EXPECT_TRUE(zarn_testing::WaitUntil([&] { return !platform::os::IsProcessAlive(left); }));

  std::string old_file = folder.WriteFile("old", std::string(5000, 'a') + "tail");
  std::string new_text = std::string(5000, 'a') + "changed tail";
  std::string wanted = folder.WriteFile("wanted", new_text);
  std::string patch = folder.Path("patch");
  int made = -1;
  if (RunHiddenAndWait({"/usr/bin/bsdiff", old_file, wanted, patch}, &made) && made == 0) {
    int tool = -1;
    EXPECT_TRUE(ApplyCourgettePatch(old_file, patch, folder.Path("new"), &tool));
    EXPECT_EQ(tool, 0);
    EXPECT_EQ(folder.ReadFile("new"), new_text);
    // With no patch file the call still returns true because the tool ran; only the tool's code
    // shows the failure.
    EXPECT_TRUE(ApplyCourgettePatch(old_file, folder.Path("no_patch"), folder.Path("new2"), &tool));
    EXPECT_NE(tool, 0);
  } else {
    // The process checks above have already run when the patch part is skipped.
    GTEST_SKIP() << "bsdiff is not installed";
  }
}

}  // namespace
