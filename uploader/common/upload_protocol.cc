/*
 * Builds the requests an upload run sends to its service and reads the answers. A run gets its
 * credentials through StsTokenUrl, StsTokenHeaders and ParseStsAnswer, names the object with
 * MakeObjectKey, and registers it through RegistrationFieldsOf, BuildRegistrationBody and
 * ParseSaveAnswer. The answer parsers share JsonTextForm, which turns scalars into text, so a
 * status of 200 and one of "200" count the same. The functions keep no state; MakeObjectKey also
 * depends on the process's time zone.
 */
#include "uploader/common/upload_protocol.h"

#include <ctime>
#include <limits>

#include "platform/base/form_encode.h"
#include "platform/base/json.h"
#include "uploader/common/upload_md5.h"

namespace upload {

namespace {

// Goes into both the token URL and the text hashed for its appsign header, so the two always carry
// the same value.
const char kAppUniqId[] = "zbl180";
// Form values keep letters, digits and these bytes; everything else is %XX.
const char kFormKept[] = "-._~";

// The text form of |object|'s member |name|; empty when missing or not a scalar.
std::string MemberText(const Json::Value& object, const char* name) {
  // |object| must be a JSON object, as JsonCpp does not allow isMember on arrays or scalars; the
  // callers check this first.
  std::string text;
  if (!object.isMember(name) || !JsonTextForm(object[name], &text))
    return std::string();
  return text;
}

}  // namespace

std::string ServiceUrl(const std::string& server_url, const std::string& path) {
  std::string url = server_url;
  if (url.empty() || (url.back() != '/' && url.back() != '\\'))
    url += "/";
  return url + path;
}

std::string StsTokenUrl(const std::string& server_url) {
  return ServiceUrl(server_url, std::string("tool/sts/gettoken?appuniqid=") + kAppUniqId);
}

std::vector<std::string> StsTokenHeaders(const std::string& signing_key) {
  // The key itself is not sent, only the MD5 of a text that contains it.
  return {"appid: 5632", "appsign: " + StringMd5(std::string("appuniqid=") + kAppUniqId +
                                                 "&appkey=" + signing_key)};
}

std::string RegistrationUrl(const std::string& server_url) {
  return ServiceUrl(server_url, "tool/clientdebugfilesave");
}

// Null counts as a scalar with empty text. Arrays and objects return false and leave |text| as it
// was.
bool JsonTextForm(const Json::Value& value, std::string* text) {
  switch (value.type()) {
    case Json::nullValue:
      text->clear();
      return true;
    case Json::stringValue:
      *text = value.asString();
      return true;
    case Json::booleanValue:
      *text = value.asBool() ? "true" : "false";
      return true;
    case Json::intValue:
      *text = std::to_string(value.asLargestInt());
      return true;
    case Json::uintValue:
      *text = std::to_string(value.asLargestUInt());
      return true;
    case Json::realValue:
      *text = value.asString();
      return true;
    default:
      return false;
  }
}

// |credentials| is written only when the result is kGranted, and then in full, with missing
// members set empty. On the other results it keeps its old content.
StsAnswer ParseStsAnswer(const std::string& answer, StatusRule rule, OssCredentials* credentials) {
  if (answer.empty())
    return StsAnswer::kEmpty;
  Json::Value root;
  if (!platform::base::ParseJson(answer, &root))
    return StsAnswer::kNotJson;
  if (!root.isObject())
    return StsAnswer::kNotGranted;
  // A status that is present must read "200" under either rule; the rule decides only what a
  // missing one means.
  if (root.isMember("status")) {
    std::string status;
    if (!JsonTextForm(root["status"], &status) || status != "200")
      return StsAnswer::kNotGranted;
  } else if (rule == StatusRule::kRequired) {
    return StsAnswer::kNotGranted;
  }
  credentials->access_key_id = MemberText(root, "AccessKeyId");
  credentials->access_key_secret = MemberText(root, "AccessKeySecret");
  credentials->security_token = MemberText(root, "SecurityToken");
  credentials->expiration = MemberText(root, "Expiration");
  credentials->bucket = MemberText(root, "OssBucket");
  credentials->endpoint = MemberText(root, "OssServer");
  return StsAnswer::kGranted;
}

SaveAnswer ParseSaveAnswer(const std::string& answer) {
  Json::Value root;
  if (answer.empty() || !platform::base::ParseJson(answer, &root))
    return SaveAnswer::kNotJson;
  if (root.isObject() && MemberText(root, "status") == "1")
    return SaveAnswer::kAccepted;
  return SaveAnswer::kRejected;
}

int64_t ParseUploadStatus(const std::string& answer) {
  Json::Value root;
  if (answer.empty() || !platform::base::ParseJson(answer, &root) || !root.isObject())
    return 0;
  std::string status = MemberText(root, "status");
  // Lets only a leading digit through, so "-3" gives 0 instead of a negative status, while "12abc"
  // goes on and gives 12.
  if (status.empty() || status[0] < '0' || status[0] > '9')
    return 0;
  return ParseLeadingInt64(status);
}

RegistrationFields RegistrationFieldsOf(const UploadConfig& config,
                                        const std::string& md5,
                                        const std::string& process,
                                        const std::string& fileurl) {
  RegistrationFields fields;
  fields.filetype = config.type;
  fields.md5 = md5;
  fields.version = config.master_version;
  fields.tn = config.tn;
  fields.process = process;
  fields.guid = config.master_guid;
  fields.userid = config.user_id;
  fields.instid = config.institution_id;
  fields.description = config.description;
  fields.fileurl = fileurl;
  return fields;
}

std::string BuildRegistrationBody(const RegistrationFields& fields) {
  // Fixes the order of the fields in the body. The pointers refer to |fields|, which outlives this
  // call.
  const std::pair<const char*, const std::string*> kFields[] = {
      {"filetype", &fields.filetype},       {"md5", &fields.md5},
      {"version", &fields.version},         {"tn", &fields.tn},
      {"process", &fields.process},         {"guid", &fields.guid},
      {"userid", &fields.userid},           {"instid", &fields.instid},
      {"description", &fields.description},
  };
  std::string body = "framework=1";
  for (const auto& field : kFields)
    body +=
        std::string("&") + field.first + "=" + platform::base::FormEncode(*field.second, kFormKept);
  body +=
      "&platform=win&ip=127.0.0.1&fileurl=" + platform::base::FormEncode(fields.fileurl, kFormKept);
  return body;
}

std::string FileUrlForRecord(const std::string& signed_url) {
  size_t found = signed_url.find("zip?");
  if (found == std::string::npos)
    return "-";
  return signed_url.substr(0, found + 3);
}

std::string UrlBeforeQuery(const std::string& url) {
  // Without a "?" find returns npos, and substr then gives the whole URL.
  return url.substr(0, url.find('?'));
}

int64_t ParseLeadingInt64(const std::string& text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  int64_t value = 0;
  const int64_t limit = std::numeric_limits<int64_t>::max();
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    int digit = text[i] - '0';
    // Tests for overflow before multiplying. With value 922337203685477580 a digit 7 still fits
    // and gives exactly INT64_MAX, while an 8 lowers the bound to 922337203685477579 and is
    // caught.
    if (value > (limit - digit) / 10) {
      value = limit;
      // Skips the remaining digits, as the value is already at its limit.
      for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      }
      break;
    }
    value = value * 10 + digit;
  }
  // The lowest result is -INT64_MAX, so the negation cannot overflow.
  return negative ? -value : value;
}

// Joins type, local time to the second and file name: "dump", "/data/d/abc.zip" and 1609430399000
// at UTC+8 give "dump/20201231T235959/abc.zip". A path without a slash is taken whole as the name.
std::string MakeObjectKey(const std::string& type, const std::string& path, int64_t now_ms) {
  time_t seconds = static_cast<time_t>(now_ms / 1000);
  struct tm local;
  localtime_r(&seconds, &local);
  char stamp[32];
  strftime(stamp, sizeof(stamp), "%Y%m%dT%H%M%S", &local);
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return (type.empty() ? std::string("log") : type) + "/" + stamp + "/" + name;
}

}  // namespace upload
