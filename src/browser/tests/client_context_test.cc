/*
 * Checks how ClientContext builds its settings from app.json and UI.json in the program folder and
 * from a per-tn version file in the local data folder. The files are written first, because the
 * constructor reads them; a later LoadAppConfig or ParseProxyData call then changes an existing
 * context. Much of the checking concerns bad input: which values fall back to a default, which
 * become empty and which reject the whole file. The last test uses the run-time fields from
 * several threads at once.
 */
#include "src/browser/client_context.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "testing/support/temp_folder.h"

namespace Corvane {
namespace {

// The four keys without which app.json is refused, kept without braces so that WriteAppJson can
// add members. The tn given here also names the folder of the version file.
const char kRequired[] =
    R"("server_url": "https://s", "tn": "edition", "pn": "p1", "share_memory": "shm")";

// Gives each test its own empty program and data folders, so no test sees another's files. A
// context made from Folders() reads whatever has been written by then.
class ClientContextTest : public ::testing::Test {
 protected:
  ClientContext::Folders Folders() const {
    ClientContext::Folders folders;
    folders.program_folder = program_.path();
    folders.local_app_data_folder = data_.path();
    return folders;
  }
  // The text is pasted straight after the required members, so it must be empty or start with a
  // comma; otherwise the JSON is broken and the whole file is refused.
  void WriteAppJson(const std::string& members) {
    program_.WriteFile("app.json", "{" + std::string(kRequired) + members + "}");
  }
  std::string VersionConfigPath(const std::string& tn) const {
    return "zarnclient/tarvolesk/localpages/" + tn + "/version_config.json";
  }

  zarn_testing::TempFolder program_;
  zarn_testing::TempFolder data_;
};

// With no file loaded the background colour is 0, unlike a loaded file that lacks the key, which
// gives 0xFFFFFFFF.
TEST_F(ClientContextTest, DefaultsWithoutAppJson) {
  ClientContext context(Folders());
  EXPECT_EQ("", context.GetTn());
  EXPECT_EQ("online", context.GetEnvironment());
  EXPECT_TRUE(context.support_portrait);
  EXPECT_EQ(0u, context.background_color);
  EXPECT_TRUE(context.command_line_switch.isNull());
  EXPECT_TRUE(context.extension_process_configs.configs().empty());
}

// A required key that is missing or not a string refuses the file, and so does a tn with a path
// separator: tn is a folder name under localpages, and "../x" would lead out of it.
TEST_F(ClientContextTest, RequiredKeysAndRootShape) {
  struct Case {
    const char* file;
    bool loads;
  } const kCases[] = {
      {R"({"server_url": "s", "tn": "t", "pn": "p", "share_memory": "m"})", true},
      {R"({"server_url": "s", "tn": "t", "share_memory": "m"})", false},  // no pn
      {R"({"server_url": "s", "tn": {}, "pn": "p", "share_memory": "m"})", false},
      {R"({"server_url": "s", "tn": "../x", "pn": "p", "share_memory": "m"})", false},
      {R"({"server_url": "s", "tn": "a/b", "pn": "p", "share_memory": "m"})", false},
      {R"(["server_url", "tn", "pn", "share_memory"])", false},
      {R"({"server_url": )", false},
      {"", false},
  };
  for (const auto& c : kCases) {
    program_.WriteFile("app.json", c.file);
    ClientContext context(Folders());
    // An empty tn is the sign that loading failed, since a file that loads must have one.
    EXPECT_EQ(c.loads, !context.tn.empty()) << c.file;
    if (!c.loads) {
      // Several refused files hold a valid pn, so this shows that nothing is taken over from a
      // file that is refused halfway.
      EXPECT_EQ("", context.pn) << c.file;
    }
  }
}

TEST_F(ClientContextTest, ReadsValuesAndTreatsWrongTypesAsAbsent) {
  WriteAppJson(R"(,
    "language": "en", "environment": "test", "default_height": 600,
    "default_width": "abc", "support_portrait": false, "disable_gpu": "yes",
    "enable_force_device_scale": true, "upload_switch": 1, "window_title_name": "Class",
    "sls_log_project_name": "proj", "sls_log_end_point": ["x"], "sls_report_bl": "bl",
    "background_color": "FF000000", "online_address": "https://online",
    "vorla_framework_config": {"command_line_switch": ["a"], "disable_multi_process_mode": true},
    "vorla_extension_process_config": [
      {"extension_process_id": "media", "extension_config": [{"extension_id": "live"}]}]
  )");
  ClientContext context(Folders());
  EXPECT_EQ("edition", context.GetTn());
  EXPECT_EQ("en", context.language);
  EXPECT_EQ("test", context.GetEnvironment());
  EXPECT_EQ(600, context.default_height);
  // A wrong type counts as absent without refusing the file: "abc" gives width 0, "yes" and 1 both
  // leave their flags false, and an array gives an empty string.
  EXPECT_EQ(0, context.default_width);
  EXPECT_FALSE(context.support_portrait);
  EXPECT_FALSE(context.disable_gpu);
  EXPECT_TRUE(context.enable_force_device_scale);
  EXPECT_FALSE(context.upload_switch);
  EXPECT_EQ("Class", context.window_title);
  EXPECT_EQ("proj", context.sls_log_project_name());
  EXPECT_EQ("", context.sls_log_end_point());
  EXPECT_EQ("bl", context.sls_report_bl);
  EXPECT_EQ(0xFF000000u, context.background_color);
  EXPECT_EQ("https://online", context.online_address);
  EXPECT_EQ(DefaultTimeStampServerUrl(), context.time_stamp_server_url);
  EXPECT_FALSE(context.time_stamp_server_url.empty());
  EXPECT_TRUE(context.disable_multi_process_mode());
  ASSERT_TRUE(context.command_line_switch.isArray());
  EXPECT_TRUE(context.command_line_switch_with_value.isNull());
  // The configured id "media" comes back with the vorla_ prefix.
  EXPECT_EQ("vorla_media", context.extension_process_configs.GetProcessIdForExtension("live"));
  EXPECT_FALSE(context.teacher_edition);
}

// The text is read as hex in either case. Text that is no hex number, or one over 32 bits such as
// 1FFFFFFFF, gives 0, while the number 255 has the wrong type and gets the default for an absent
// key.
TEST_F(ClientContextTest, BackgroundColour) {
  struct Case {
    const char* member;
    uint32_t colour;
  } const kCases[] = {
      {"", 0xFFFFFFFFu},
      {R"(, "background_color": "FF000000")", 0xFF000000u},
      {R"(, "background_color": "ff336699")", 0xFF336699u},
      {R"(, "background_color": "zz")", 0u},
      {R"(, "background_color": "1FFFFFFFF")", 0u},
      {R"(, "background_color": 255)", 0xFFFFFFFFu},
  };
  for (const auto& c : kCases) {
    WriteAppJson(c.member);
    EXPECT_EQ(c.colour, ClientContext(Folders()).background_color) << c.member;
  }
}

// A second load puts environment back to "online" and replaces tn, but the teacher flag set
// through the first tn, the sls_report_bl value and the extension process table outlive a file
// that does not mention them.
TEST_F(ClientContextTest, LaterFileResetsAbsentKeysButKeepsTeacherEdition) {
  program_.WriteFile("app.json", R"({"server_url": "s", "tn": "x_derezarodo_y", "pn": "p",
      "share_memory": "m", "environment": "test", "sls_report_bl": "bl",
      "vorla_extension_process_config": [
        {"extension_process_id": "media", "extension_config": [{"extension_id": "live"}]}]})");
  ClientContext context(Folders());
  EXPECT_TRUE(context.teacher_edition);
  const std::string cloud = program_.WriteFile(
      "cloud.json", R"({"server_url": "s2", "tn": "plain", "pn": "p", "share_memory": "m"})");
  ASSERT_TRUE(context.LoadAppConfig(cloud));
  EXPECT_EQ("online", context.GetEnvironment());
  EXPECT_EQ("plain", context.GetTn());
  EXPECT_TRUE(context.teacher_edition);
  EXPECT_EQ("bl", context.sls_report_bl);
  EXPECT_EQ("vorla_media", context.extension_process_configs.GetProcessIdForExtension("live"));
}

// The app.json version serves as both default and latest until a version file exists. From then on
// latest comes from that file alone: 3 is no string and gives an empty latest, and a broken file
// also empties it, while the default falls back to 1.0.0.1.
TEST_F(ClientContextTest, PageVersions) {
  WriteAppJson(R"(, "local_default_h5_version": "1.0.0.1")");
  {
    ClientContext context(Folders());
    EXPECT_EQ("1.0.0.1", context.default_page_version);
    EXPECT_EQ("1.0.0.1", context.latest_page_version);
  }
  data_.WriteFile(VersionConfigPath("edition"),
                  R"({"local_default_h5_version": "1.0.0.2", "local_latest_h5_version": 3})");
  {
    ClientContext context(Folders());
    EXPECT_EQ("1.0.0.2", context.default_page_version);
    EXPECT_EQ("", context.latest_page_version);
  }
  data_.WriteFile(VersionConfigPath("edition"), "{broken");
  {
    ClientContext context(Folders());
    EXPECT_EQ("1.0.0.1", context.default_page_version);
    EXPECT_EQ("", context.latest_page_version);
  }
}

// A language without a section, such as "fr", and an absent language both use zarn_ch. Members
// that are not strings, like n, are left out of the map.
TEST_F(ClientContextTest, LanguageSections) {
  program_.WriteFile("UI.json", R"({"zarn_ch": {"title": "课堂", "n": 1},
                                    "zarn_en": {"title": "Classroom"}})");
  struct Case {
    const char* language_member;
    const char* title;
  } const kCases[] = {
      {R"(, "language": "en")", "Classroom"},
      {R"(, "language": "fr")", "课堂"},
      {"", "课堂"},
  };
  for (const auto& c : kCases) {
    WriteAppJson(c.language_member);
    ClientContext context(Folders());
    EXPECT_EQ(c.title, context.ui_texts["title"]) << c.language_member;
    EXPECT_EQ(0u, context.ui_texts.count("n"));
  }
  program_.WriteFile("UI.json", R"(["zarn_ch"])");
  EXPECT_TRUE(ClientContext(Folders()).ui_texts.empty());
}

TEST_F(ClientContextTest, ProxyListKeepsLaterEntriesAndSkipsBadOnes) {
  ClientContext context(Folders());
  context.ParseProxyData(R"({"data": [
      {"agency_ip": "1.1.1.1", "user_name": "a", "password": "pa"},
      {"agency_ip": "1.1.1.1", "user_name": "b", "password": "pb"},
      {"agency_ip": "2.2.2.2", "user_name": "c"},
      {"agency_ip": "3.3.3.3", "user_name": "d", "password": 5},
      "text"]})");
  // Data that is not an array, text that is not JSON and a root that is not an object add nothing,
  // and they leave the list from the first call in place.
  context.ParseProxyData(R"({"data": {"agency_ip": "4.4.4.4"}})");
  context.ParseProxyData("not json");
  context.ParseProxyData(R"([1, 2])");
  auto list = context.proxy_list();
  ASSERT_EQ(1u, list.size());
  EXPECT_EQ("b", list["1.1.1.1"].first);
  EXPECT_EQ("pb", list["1.1.1.1"].second);
}

// Four threads write and read the same fields with no order between them, so the checks hold only
// what is true whichever thread wrote last: the URL is a whole one, and the proxy entries, sharing
// one address, make a single entry.
TEST_F(ClientContextTest, RunTimeFieldsFromSeveralThreads) {
  ClientContext context(Folders());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&context, t] {
      for (int i = 0; i < 500; ++i) {
        context.set_start_url("zarn://classroom/" + std::to_string(t));
        context.set_custom_url(context.start_url());
        context.set_upgrade_check_running(i % 2 == 0);
        context.set_resource_init_done(context.upgrade_check_running());
        context.ParseProxyData(R"({"data": [{"agency_ip": "1", "user_name": "u",
                                            "password": "p"}]})");
        context.proxy_list();
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(0u, context.start_url().find("zarn://classroom/"));
  EXPECT_EQ(1u, context.proxy_list().size());
}

}  // namespace
}  // namespace Corvane
