/*
 * Checks switch parsing, the reading of app.json values, built-in overrides, plain-name rules and
 * the process-wide settings copy. Most tests feed a small input that mixes good and bad members,
 * then compare with a default-constructed object, so they do not depend on the actual built-in
 * values. The last test changes state shared by the whole process and puts defaults back at the
 * end.
 */
#include <json/reader.h>
#include <json/value.h>

#include <gtest/gtest.h>

#include "src/settings/builtin_settings.h"
#include "src/settings/command_line_switches.h"
#include "src/settings/core_settings.h"
#include "platform/base/json.h"

namespace settings {
namespace {

// Takes a top-level value of other kinds than an object as well; the array case below relies on
// that.
Json::Value Parse(const std::string& text) {
  Json::Value value;
  platform::base::ParseJson(text, &value);
  return value;
}

TEST(CommandLineSwitches, ReadsNameValueFormsOnly) {
  // Mixes accepted forms with near misses: no dashes, one dash, an empty name, and a switch after
  // the lone "--".
  const char* argv[] = {"zarnclient",       "--type=renderer", "--flag", "plain",
                        "--vorla-log-file=/a/b=c.log", "-single", "--=x",  "--type=extension",
                        "--",               "--after=1"};
  // The array has ten entries and no closing null, so the count passed here must match it.
  auto switches = CommandLineSwitches::FromArgv(10, argv);
  EXPECT_EQ("extension", switches.GetSwitchValue("type"));  // last one wins
  EXPECT_TRUE(switches.HasSwitch("flag"));
  EXPECT_EQ("", switches.GetSwitchValue("flag"));
  EXPECT_EQ("/a/b=c.log", switches.GetSwitchValue("vorla-log-file"));
  EXPECT_FALSE(switches.HasSwitch("single"));
  EXPECT_FALSE(switches.HasSwitch("after"));
  // Type, flag and vorla-log-file; the repeated type adds no entry and "--=x" leaves none.
  EXPECT_EQ(3u, switches.switches().size());
}

TEST(CoreSettings, ReadAppJsonTreatsWrongKindsAsMissing) {
  CoreSettings out;
  // The number 5 and the array both read as empty text, which then becomes "online" for the
  // environment and stays empty for sls_report_bl. The empty time server text must not replace the
  // built-in one.
  ReadAppJson(Parse(R"({"tn":"edu","environment":5,"server_url":"https://s",
                         "sls_report_bl":["x"],"time_stamp_server_url":""})"),
              &out);
  EXPECT_EQ("edu", out.tn);
  EXPECT_EQ("online", out.environment);
  EXPECT_EQ("https://s", out.server_url);
  EXPECT_EQ("", out.sls_report_bl);
  EXPECT_EQ(BuiltinSettings().time_stamp_server_url, out.time_stamp_server_url);

  // A top-level array takes the early return, which still has to supply the time server URL.
  CoreSettings from_array;
  ReadAppJson(Parse("[1,2]"), &from_array);
  EXPECT_EQ("", from_array.tn);
  EXPECT_EQ(BuiltinSettings().time_stamp_server_url, from_array.time_stamp_server_url);
}

TEST(BuiltinSettings, AppJsonOverridesOnlyValidMembers) {
  BuiltinSettings values;
  // Valid members sit beside a negative timeout, a number given as text, a project given as a
  // number and a zero attempt count. Each bad one must leave its own default without stopping the
  // others.
  ApplyAppJsonOverrides(Parse(R"({"sls_log_end_point":"https://127.0.0.1:4443",
      "sls_record_aes_key":"0123456789abcdef","ca_bundle":"/tmp/ca.pem",
      "time_service_trusted_host":"127.0.0.1","http_connect_timeout_ms":250,
      "http_total_timeout_ms":-4,"shutdown_flush_timeout_ms":"9","sls_project":7,
      "process_monitor_period_ms":40,"extension_network_stall_timeout_ms":1500,
      "uploader_credential_signing_key":"TestSigningKey000000023",
      "uploader_max_upload_attempts":0})"),
                        &values);
  BuiltinSettings defaults;
  EXPECT_EQ("https://127.0.0.1:4443", values.sls_endpoint);
  EXPECT_EQ("0123456789abcdef", values.record_aes_key);
  // The IV is absent from the input, so overriding the key alone must not disturb it.
  EXPECT_EQ(defaults.record_aes_iv, values.record_aes_iv);
  EXPECT_EQ("/tmp/ca.pem", values.ca_bundle);
  EXPECT_EQ("127.0.0.1", values.time_service_trusted_host);
  EXPECT_EQ(250, values.http_connect_timeout_ms);
  EXPECT_EQ(defaults.http_total_timeout_ms, values.http_total_timeout_ms);
  EXPECT_EQ(defaults.shutdown_flush_timeout_ms, values.shutdown_flush_timeout_ms);
  EXPECT_EQ(defaults.sls_project, values.sls_project);
  EXPECT_EQ(40, values.process_monitor_period_ms);
  EXPECT_EQ(1500, values.extension_network_stall_timeout_ms);
  EXPECT_EQ("TestSigningKey000000023", values.uploader.credential_signing_key);
  EXPECT_EQ(defaults.uploader.max_upload_attempts, values.uploader.max_upload_attempts);
  // Members ignored for their kind or range are not reported here, unlike the wrongly sized keys
  // in the next test.
  EXPECT_TRUE(values.refused_settings.empty());
}

// A record key or IV of another size than 16 bytes would leave every record unencryptable.
TEST(BuiltinSettings, RecordKeyAndIvOfTheWrongSizeAreRefused) {
  // Covers both sides of the limit: 5 bytes is too short and 17 is one too long.
  BuiltinSettings values;
  ApplyAppJsonOverrides(
      Parse(R"({"sls_record_aes_key":"short","sls_record_aes_iv":"0123456789abcdef0"})"),
      &values);
  BuiltinSettings defaults;
  EXPECT_EQ(defaults.record_aes_key, values.record_aes_key);
  EXPECT_EQ(defaults.record_aes_iv, values.record_aes_iv);
  ASSERT_EQ(values.refused_settings.size(), 2u);
  // rfind with position 0 is a prefix test, so wording after the sizes may change freely. The
  // order of the entries is fixed: key first, then IV.
  EXPECT_EQ(values.refused_settings[0].rfind("sls_record_aes_key: 16 bytes needed, 5 given", 0),
            0u);
  EXPECT_EQ(values.refused_settings[1].rfind("sls_record_aes_iv: 16 bytes needed, 17 given", 0),
            0u);
}

TEST(CoreSettings, PlainNames) {
  // The last name is built with its length, since a bare literal would stop at the NUL and become
  // "a", which is plain.
  struct Case {
    std::string name;
    bool plain;
  } cases[] = {{"edu", true},     {"a.b", true},  {"", false},  {".", false},
               {"..", false},     {"a/b", false}, {"a\\b", false},
               {std::string("a\0b", 3), false}};
  for (const Case& c : cases)
    EXPECT_EQ(c.plain, IsPlainName(c.name)) << c.name;
}

TEST(CoreSettings, ProcessWideCopyIsReplacedWhole) {
  // Holding this pointer across the swap is what keeps the old object alive.
  auto before = GetCoreSettings();
  CoreSettings next;
  next.tn = "replaced";
  SetCoreSettings(next);
  EXPECT_EQ("replaced", GetCoreSettings()->tn);
  EXPECT_NE("replaced", before->tn);  // earlier readers keep their snapshot
  // Restores defaults, so tests that run later in this process do not see "replaced".
  SetCoreSettings(CoreSettings());
}

}  // namespace
}  // namespace settings
