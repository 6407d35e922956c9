// The requests and answers of the upload service: the storage-credential
// request and its answer, the registration body, the object key and the
// small text rules the uploader and the installer's log upload share.
#ifndef UPLOADER_COMMON_UPLOAD_PROTOCOL_H_
#define UPLOADER_COMMON_UPLOAD_PROTOCOL_H_

#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

#include "uploader/common/upload_config.h"

namespace upload {

// server_url, then "/" unless it already ends in "/" or "\", then |path|.
std::string ServiceUrl(const std::string& server_url, const std::string& path);

// The credential request: "<server_url>[/]tool/sts/gettoken?appuniqid=zbl180",
// POSTed without a body with these two header lines. The signing key enters
// only the MD5 of the "appsign" line.
std::string StsTokenUrl(const std::string& server_url);
std::vector<std::string> StsTokenHeaders(const std::string& signing_key);

// "<server_url>[/]tool/clientdebugfilesave".
std::string RegistrationUrl(const std::string& server_url);

// The text form of a scalar JSON value: a string as it is, a number in
// decimal, a boolean "true" or "false", null "". False for an array or object.
bool JsonTextForm(const Json::Value& value, std::string* text);

// Temporary storage credentials as the credential service grants them.
struct OssCredentials {
  std::string access_key_id;
  std::string access_key_secret;
  std::string security_token;
  std::string expiration;
  std::string bucket;
  std::string endpoint;
};

// Whether a credential answer must carry "status": the uploader requires it,
// the installer's upload accepts an answer without it.
enum class StatusRule { kRequired, kOptional };

enum class StsAnswer {
  kGranted = 0,
  kEmpty,       // no answer at all
  kNotJson,     // does not parse
  kNotGranted,  // "status" missing (when required) or its text form is not "200"
};

// Reads a credential answer. "status" is "200" as text or number. Each member
// is read as text; one that is missing or not a scalar reads as empty. Only
// kGranted fills |*credentials|.
StsAnswer ParseStsAnswer(const std::string& answer, StatusRule rule, OssCredentials* credentials);

// A registration answer: kAccepted when "status" reads "1" (text or number).
enum class SaveAnswer { kNotJson, kAccepted, kRejected };
SaveAnswer ParseSaveAnswer(const std::string& answer);

// The leading integer of the text form of "status", 0 when there is none.
int64_t ParseUploadStatus(const std::string& answer);

// The registration fields in the order the service reads them.
struct RegistrationFields {
  std::string filetype;
  std::string md5;
  std::string version;
  std::string tn;
  std::string process;
  std::string guid;
  std::string userid;
  std::string instid;
  std::string description;
  std::string fileurl;
};

// The fields of a file stored under |config|'s settings.
RegistrationFields RegistrationFieldsOf(const UploadConfig& config,
                                        const std::string& md5,
                                        const std::string& process,
                                        const std::string& fileurl);

// "framework=1&filetype=…&md5=…&version=…&tn=…&process=…&guid=…&userid=…
// &instid=…&description=…&platform=win&ip=127.0.0.1&fileurl=…", every value
// form-encoded so that no value can add or change a field.
std::string BuildRegistrationBody(const RegistrationFields& fields);

// The signed URL up to and including the "zip" of its first "zip?" (the
// object's address without the query); "-" when it holds no "zip?".
std::string FileUrlForRecord(const std::string& signed_url);

// The URL before its first "?", for log lines: the query carries the token.
std::string UrlBeforeQuery(const std::string& url);

// The leading decimal digits of |text| (a leading minus sign honoured) as a
// 64-bit integer, saturating; 0 when the text starts with no digit.
int64_t ParseLeadingInt64(const std::string& text);

// "<type or log>/YYYYMMDDTHHMMSS/<file name of path>", the stamp in local time
// of |now_ms| (Unix milliseconds).
std::string MakeObjectKey(const std::string& type, const std::string& path, int64_t now_ms);

}  // namespace upload

#endif  // UPLOADER_COMMON_UPLOAD_PROTOCOL_H_
