/*
 * Pins down the texts exchanged with the upload service and the small parsers behind them, mostly
 * as tables of input and expected result. Credential and registration answers are tried in broken,
 * refused and accepted forms, and requests are compared character by character, since the service
 * sees exactly these strings. The last tests cover object keys, which depend on the time zone, and
 * the MD5 helpers, which must tell a missing file from one that could not be read properly.
 */
#include "uploader/common/upload_protocol.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "platform/base/md5.h"
#include "testing/support/temp_folder.h"
#include "uploader/common/upload_md5.h"

namespace upload {
namespace {

// Parses each answer under both status rules. Only the answer without a status differs between
// them: refused when the status is required, granted when it is optional.
TEST(UploadProtocol, CredentialAnswersUnderBothStatusRules) {
  // Has no braces, so each case can put its own status in front of the same members.
  const std::string kGrant =
      R"("AccessKeyId":"STS.id","AccessKeySecret":"sec","SecurityToken":"tok",)"
      R"("Expiration":"2030-01-01T00:00:00Z","OssBucket":"bkt","OssServer":"127.0.0.1:9")";
  struct Case {
    const char* name;
    std::string answer;
    StsAnswer required, optional;
  } cases[] = {
      {"empty", "", StsAnswer::kEmpty, StsAnswer::kEmpty},
      {"truncated", "{", StsAnswer::kNotJson, StsAnswer::kNotJson},
      {"array", "[]", StsAnswer::kNotGranted, StsAnswer::kNotGranted},
      {"text status", "{\"status\":\"200\"," + kGrant + "}", StsAnswer::kGranted,
       StsAnswer::kGranted},
      {"number status", "{\"status\":200," + kGrant + "}", StsAnswer::kGranted,
       StsAnswer::kGranted},
      {"status 500", "{\"status\":\"500\"," + kGrant + "}", StsAnswer::kNotGranted,
       StsAnswer::kNotGranted},
      {"null status", "{\"status\":null," + kGrant + "}", StsAnswer::kNotGranted,
       StsAnswer::kNotGranted},
      {"object status", "{\"status\":{\"a\":200}," + kGrant + "}", StsAnswer::kNotGranted,
       StsAnswer::kNotGranted},
      {"no status", "{" + kGrant + "}", StsAnswer::kNotGranted, StsAnswer::kGranted},
      {"nested deep", std::string(2000, '[') + std::string(2000, ']'), StsAnswer::kNotJson,
       StsAnswer::kNotJson},
  };
  // The nested case has 2000 open brackets and must come back as a parse failure, while the plain
  // "[]" is valid JSON that just grants nothing. A null status counts as present, so even the
  // optional rule refuses it.
  for (const Case& c : cases) {
    OssCredentials required, optional;
    EXPECT_EQ(c.required, ParseStsAnswer(c.answer, StatusRule::kRequired, &required)) << c.name;
    EXPECT_EQ(c.optional, ParseStsAnswer(c.answer, StatusRule::kOptional, &optional)) << c.name;
    if (c.required == StsAnswer::kGranted) {
      EXPECT_EQ("STS.id", required.access_key_id);
      EXPECT_EQ("sec", required.access_key_secret);
      EXPECT_EQ("tok", required.security_token);
      EXPECT_EQ("2030-01-01T00:00:00Z", required.expiration);
      EXPECT_EQ("bkt", required.bucket);
      EXPECT_EQ("127.0.0.1:9", required.endpoint);
    }
  }

  // A grant without storage members, or with members that are not scalars,
  // stores them empty.
  OssCredentials partial;
  // The array under AccessKeyId is no scalar and OssBucket is missing, so both become empty, while
  // the number 7 becomes the text "7".
  ASSERT_EQ(StsAnswer::kGranted,
            ParseStsAnswer(R"({"status":"200","AccessKeyId":["x"],"OssServer":7})",
                           StatusRule::kRequired, &partial));
  EXPECT_EQ("", partial.access_key_id);
  EXPECT_EQ("", partial.bucket);
  EXPECT_EQ("7", partial.endpoint);
}

// Feeds the same answers to both parsers, which are not equally strict. "12abc" is rejected as a
// save but still yields status 12, and "-3" yields 0 because a status has to begin with a digit.
TEST(UploadProtocol, RegistrationAnswers) {
  struct Case {
    std::string answer;
    SaveAnswer save;
    int64_t status;
  } cases[] = {
      {"", SaveAnswer::kNotJson, 0},
      {"not json", SaveAnswer::kNotJson, 0},
      {R"({"status":"0"})", SaveAnswer::kRejected, 0},
      {R"({"status":1})", SaveAnswer::kAccepted, 1},
      {R"({"status":"1"})", SaveAnswer::kAccepted, 1},
      {R"({"status":{"v":1}})", SaveAnswer::kRejected, 0},
      {R"({"status":"12abc"})", SaveAnswer::kRejected, 12},
      {R"({"status":"-3"})", SaveAnswer::kRejected, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.save, ParseSaveAnswer(c.answer)) << c.answer;
    EXPECT_EQ(c.status, ParseUploadStatus(c.answer)) << c.answer;
  }
}

TEST(UploadProtocol, RegistrationBodyKeepsTheOrderAndEncodesEveryValue) {
  RegistrationFields fields;
  fields.filetype = "dump";
  fields.md5 = "d41d8cd98f00b204e9800998ecf8427e";
  fields.version = "5.2.1";
  fields.tn = "edu_tn";
  fields.process = "renderer";
  fields.guid = "guid";
  fields.userid = "12345";
  fields.instid = "0";
  // Holds both form separators, a space and a two-byte UTF-8 character, which is encoded byte by
  // byte as %C3%A9.
  fields.description = "a&b=c d\xc3\xa9";
  // Already contains %2B; its percent sign is encoded again to %252B, so that decoding the form
  // once gives back the URL as it was.
  fields.fileurl = "https://127.0.0.1:9/b/dump/x.zip?OSSAccessKeyId=a&Signature=x%2By";
  EXPECT_EQ(
      "framework=1&filetype=dump&md5=d41d8cd98f00b204e9800998ecf8427e&version=5.2.1&tn=edu_tn"
      "&process=renderer&guid=guid&userid=12345&instid=0&description=a%26b%3Dc%20d%C3%A9"
      "&platform=win&ip=127.0.0.1"
      "&fileurl=https%3A%2F%2F127.0.0.1%3A9%2Fb%2Fdump%2Fx.zip%3FOSSAccessKeyId%3Da%26Signature"
      "%3Dx%252By",
      BuildRegistrationBody(fields));
}

// A server URL that ends in a slash or a backslash gets no second separator; the backslash is kept
// as it is.
TEST(UploadProtocol, ServiceAddressesAndCuts) {
  struct Case {
    std::string server_url, sts, registration;
  } cases[] = {
      {"https://h:1", "https://h:1/tool/sts/gettoken?appuniqid=zbl180",
       "https://h:1/tool/clientdebugfilesave"},
      {"https://h:1/", "https://h:1/tool/sts/gettoken?appuniqid=zbl180",
       "https://h:1/tool/clientdebugfilesave"},
      {"https://h:1\\", "https://h:1\\tool/sts/gettoken?appuniqid=zbl180",
       "https://h:1\\tool/clientdebugfilesave"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.sts, StsTokenUrl(c.server_url));
    EXPECT_EQ(c.registration, RegistrationUrl(c.server_url));
  }
  std::vector<std::string> headers = StsTokenHeaders("SigningKey");
  ASSERT_EQ(2u, headers.size());
  EXPECT_EQ("appid: 5632", headers[0]);
  EXPECT_EQ("appsign: " + platform::base::Md5Hex("appuniqid=zbl180&appkey=SigningKey"), headers[1]);

  EXPECT_EQ("https://h/b/log/x.zip", FileUrlForRecord("https://h/b/log/x.zip?Expires=1"));
  // The cut is made at the first "zip?", so a second one inside the query changes nothing.
  EXPECT_EQ("https://h/b/log/a.zip", FileUrlForRecord("https://h/b/log/a.zip?x=b.zip?"));
  EXPECT_EQ("-", FileUrlForRecord("https://h/b/log/x.log?Expires=1"));
  EXPECT_EQ("-", FileUrlForRecord(""));
  EXPECT_EQ("https://h/b/k", UrlBeforeQuery("https://h/b/k?security-token=t"));
}

// Digits count up to the first other character and leading blanks are not skipped, so " 5" gives
// 0. A number too large for 64 bits stops at INT64_MAX.
TEST(UploadProtocol, LeadingDigits) {
  struct Case {
    std::string text;
    int64_t value;
  } cases[] = {
      {"3", 3},
      {"0", 0},
      {"-2", -2},
      {"abc", 0},
      {"2x", 2},
      {"", 0},
      {"-", 0},
      {"99999999999", 99999999999},
      {"99999999999999999999999", INT64_MAX},
      {" 5", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.value, ParseLeadingInt64(c.text)) << c.text;
}

TEST(UploadProtocol, ObjectKeyInLocalTime) {
  zarn_testing::ScopedEnvironment environment;
  // POSIX counts the offset westward, so "CST-8" means eight hours ahead of UTC. tzset makes the C
  // library take up the changed variable, which localtime_r need not do by itself.
  environment.Set("TZ", "CST-8");
  tzset();
  // 2020-12-31 23:59:59 at UTC+8.
  const int64_t kLastSecondOf2020 = 1609430399000;
  EXPECT_EQ("dump/20201231T235959/abc.zip",
            MakeObjectKey("dump", "/data/d/abc.zip", kLastSecondOf2020));
  // 999 ms later is still the same second, so the stamp does not change. An empty type becomes
  // "log".
  EXPECT_EQ("log/20201231T235959/VANTORlog-1.zip",
            MakeObjectKey("", "VANTORlog-1.zip", kLastSecondOf2020 + 999));
  environment.Set("TZ", "UTC");
  tzset();
  // The same instant, eight hours earlier on the clock in UTC.
  EXPECT_EQ("log/20201231T155959/a.zip", MakeObjectKey("log", "/x/a.zip", kLastSecondOf2020));
}

TEST(UploadMd5, EmptyInputsAndReadShortfall) {
  zarn_testing::TempFolder temp;
  // Starts as true, so the first FileMd5 call has to clear it for the check to pass.
  bool read_error = true;
  // An empty text has no digest here, while an empty file has the regular MD5 of zero bytes.
  EXPECT_EQ("", StringMd5(""));
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", StringMd5("abc"));
  EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", FileMd5(temp.WriteFile("empty", ""), &read_error));
  EXPECT_FALSE(read_error);
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", FileMd5(temp.WriteFile("abc", "abc"), &read_error));
  EXPECT_FALSE(read_error);
  // A file that cannot be opened is not a read error; only the empty result tells of it.
  EXPECT_EQ("", FileMd5(temp.Path("missing"), &read_error));
  EXPECT_FALSE(read_error);
  // Its size reads 0, yet it yields bytes.
  EXPECT_EQ("", FileMd5("/proc/self/status", &read_error));
  EXPECT_TRUE(read_error);
}

}  // namespace
}  // namespace upload
