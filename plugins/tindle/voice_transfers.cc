// The voice plug-in's network work: the server time, the storage credentials
// and their cache, the upload of recordings and the resource downloads.
#include <unistd.h>

#include <charconv>
#include <cstdio>

#include "platform/base/clock.h"
#include "platform/base/json.h"
#include "platform/base/whole_file.h"
#include "platform/http/http_transport.h"
#include "platform/os/folders.h"
#include "platform/oss/oss_client.h"
#include "plugins/tindle/voice_extension_engine.h"
#include "plugins/tindle/voice_paths.h"

namespace tindle {

namespace {

constexpr char kOrigin[] = "[VoiceExtensionEngine::";
constexpr int64_t kRetryWaitMs = 500;
constexpr int64_t kFreshMarginMs = 600000;
constexpr int kCurlHttpReturnedError = 22;  // CURLE_HTTP_RETURNED_ERROR
constexpr int kCurlPartialFile = 18;        // CURLE_PARTIAL_FILE
constexpr int kCurlWriteError = 23;         // CURLE_WRITE_ERROR

// The body length an answer announces, read as the transport reads it (the
// leading digits): -1 when it announces none. A length too large to hold is
// kept as the largest one, which no body reaches: the transport drops such a
// length and ends the body where the server closes the connection, so only
// this comparison tells a cut file from a whole one.
int64_t AnnouncedLength(const net::HttpResponse& head) {
  const std::string text = head.GetHeader("Content-Length");
  int64_t length = -1;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), length);
  if (parsed.ec == std::errc::result_out_of_range)
    return INT64_MAX;
  return parsed.ec == std::errc() && length >= 0 ? length : -1;
}

bool IsInt64Member(const Json::Value& v, const char* key) {
  return v.isMember(key) && v[key].isIntegral();
}

bool GoodCredentials(const Json::Value& v) {
  if (!v.isObject())
    return false;
  for (const char* key :
       {"accessKeyId", "accessKeySecret", "endpoint", "bucketName", "securityToken"}) {
    if (!v.isMember(key) || !v[key].isString())
      return false;
  }
  return IsInt64Member(v, "expireTime");
}

}  // namespace

int VoiceExtensionEngine::PlainGet(const std::string& url, std::string* body) {
  net::HttpRequest request;
  request.url = url;
  {
    std::lock_guard<std::mutex> lock(state_lock_);
    if (!token_line_.empty())
      request.headers.push_back(token_line_);
  }
  request.connect_timeout_ms = settings_.tindle.connect_timeout_ms;
  request.total_timeout_ms = settings_.tindle.total_timeout_ms;
  request.ca_bundle = settings_.ca_bundle;
  request.ca_folder = settings_.ca_folder;
  request.max_body_bytes = static_cast<size_t>(settings_.tindle.max_body_bytes);
  request.abort = &stopping_;
  net::HttpResponse response;
  net::PerformHttpRequest(request, &response);
  *body = response.body;
  return response.curl_code != 0 ? response.curl_code : (response.error ? -1 : 0);
}

int64_t VoiceExtensionEngine::GetCurTimeStamp() {
  const std::string url = settings_.tindle.class_api_host + kServerTimePath;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0 && !Wait(kRetryWaitMs))
      break;
    std::string body;
    const int code = PlainGet(url, &body);
    if (code != 0) {
      // The answer may echo what was sent: its length only.
      Log(3, std::string(kOrigin) + "GetCurTimeStamp] GetCurTimeStamp error code:" +
                 std::to_string(code) + ",response bytes:" + std::to_string(body.size()));
      continue;
    }
    Json::Value v;
    if (platform::base::ParseJsonObject(body, &v) && IsInt64Member(v, "serverTime"))
      return v["serverTime"].asInt64();
    Log(3, std::string(kOrigin) + "IsNeedRequest] ParseJson error, response bytes:" +
               std::to_string(body.size()));
  }
  return 0;
}

bool VoiceExtensionEngine::CredentialsFresh() {
  int64_t server_time, reading, expiry;
  {
    std::lock_guard<std::mutex> lock(state_lock_);
    server_time = server_time_;
    reading = clock_reading_;
    expiry = expire_time_;
  }
  const int64_t now = clock_->SteadyMs();
  if (server_time != 0)
    return expiry - (server_time + (now - reading)) > kFreshMarginMs;
  const int64_t fetched = GetCurTimeStamp();
  const int64_t after = clock_->SteadyMs();
  std::lock_guard<std::mutex> lock(state_lock_);
  server_time_ = fetched;
  clock_reading_ = after;
  return after - reading < kFreshMarginMs;
}

int VoiceExtensionEngine::UploadFile(const std::string& bytes, const std::string& object_name) {
  if (!IsValidObjectKey(object_name)) {
    Log(3, std::string(kOrigin) + "UploadFile] the object name is refused");
    return -1;
  }
  bool request_failed = false;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0 && !Wait(kRetryWaitMs))
      break;
    Json::Value credentials;
    bool cached;
    {
      std::lock_guard<std::mutex> lock(state_lock_);
      credentials = credentials_;
      cached = !credentials_.isNull();
    }
    if (!(cached && !request_failed && CredentialsFresh())) {
      std::string sts;
      {
        std::lock_guard<std::mutex> lock(state_lock_);
        sts = sts_address_;
      }
      std::string body;
      const int code = PlainGet(sts, &body);
      request_failed = code != 0;
      if (request_failed) {
        Log(3, std::string(kOrigin) + "UploadFile] GetAliyunAcountInfo error code:" +
                   std::to_string(code) + ",response bytes:" + std::to_string(body.size()));
        continue;
      }
      Json::Value parsed;
      const bool good = platform::base::ParseJsonObject(body, &parsed) && GoodCredentials(parsed);
      std::lock_guard<std::mutex> lock(state_lock_);
      if (!good) {
        credentials_ = Json::Value();
        Log(3, std::string(kOrigin) + "UploadFile] ParseJson error, response bytes:" +
                   std::to_string(body.size()));
        continue;
      }
      credentials_ = parsed;
      credentials = parsed;
    }
    {
      std::lock_guard<std::mutex> lock(state_lock_);
      expire_time_ = credentials["expireTime"].asInt64();
    }
    platform::oss::ClientConfiguration configuration;
    configuration.connect_timeout_ms = settings_.tindle.connect_timeout_ms;
    configuration.total_timeout_ms = settings_.tindle.total_timeout_ms;
    configuration.ca_bundle = settings_.ca_bundle;
    configuration.ca_folder = settings_.ca_folder;
    configuration.clock = clock_;
    const platform::oss::OssClient client(
        credentials["endpoint"].asString(), credentials["accessKeyId"].asString(),
        credentials["accessKeySecret"].asString(), credentials["securityToken"].asString(),
        configuration);
    const platform::oss::OssOutcome outcome =
        client.PutObject(credentials["bucketName"].asString(), object_name, bytes);
    if (outcome.ok)
      return 0;
    Log(0, std::string(kOrigin) + "UploadFile]: PutObject fail, code: " + outcome.code +
               ", message: " + outcome.message + ",requestId:" + outcome.request_id);
  }
  return -1;
}

int VoiceExtensionEngine::Download(const std::string& url,
                                   const std::string& path,
                                   const std::string& page_path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  if (folder.size() > 256 || (!folder.empty() && platform::os::CreateFolders(folder) != 0))
    return -1;
  // The body goes to a name of its own and takes the page's name only once
  // it is whole, so a file at the page's name is always a whole one: a cut
  // transfer, an error answer, a full disk or a killed process leaves at most
  // the partial file, which the next download of the same path starts afresh.
  // Two downloads of one path (two calls, or two processes) would write one
  // partial file at once; the second refuses instead. A lock dies with its
  // process, so a partial file left by a killed one is taken over.
  platform::base::WholeFileWriter writer(path, kPartialSuffix);
  if (writer.Open() != platform::base::kWholeFileOk)
    return -2;
  net::HttpRequest request;
  request.url = url;
  request.connect_timeout_ms = settings_.tindle.connect_timeout_ms;
  // A large file may take long; a stalled one fails on the low-speed bound.
  request.total_timeout_ms = 6 * 3600 * 1000;
  request.low_speed_timeout_ms = settings_.tindle.low_speed_timeout_ms;
  request.ca_bundle = settings_.ca_bundle;
  request.ca_folder = settings_.ca_folder;
  request.abort = &stopping_;
  bool http_error = false;
  bool write_failed = false;
  request.body_sink = [&](const net::HttpResponse& head, const char* data, size_t size) {
    if (!platform::base::IsSuccessStatus(head.status)) {
      http_error = true;
      return false;
    }
    if (!writer.Write(data, size)) {
      write_failed = true;
      return false;
    }
    const int64_t total = AnnouncedLength(head);
    if (total > 0) {
      Json::Value first(Json::objectValue);
      first["eventName"] = "downloadResource";
      Json::Value second(Json::objectValue);
      second["errCode"] = 105;
      second["errMsg"] = "file download progress";
      second["progress"] = static_cast<Json::Int64>(writer.written() * 100 / total);
      second["fileName"] = page_path.empty() ? path : page_path;
      Notify(first, platform::base::WriteCompactJson(second));
    }
    return true;
  };
  net::HttpResponse response;
  net::PerformHttpRequest(request, &response);
  if (http_error)
    return kCurlHttpReturnedError;
  if (write_failed)
    return kCurlWriteError;
  if (response.curl_code != 0)
    return response.curl_code;
  if (response.error != 0)
    return -3;
  // The status decides after the transfer too: libcurl never hands an empty
  // body to the sink, so an error answer without one is seen only here. The
  // transport ends a body at the connection's close as well: fewer bytes than
  // the answer announced is a cut file, not a finished one.
  platform::base::WholeFileCheck check;
  check.status = response.status;
  check.length = AnnouncedLength(response);
  switch (writer.Commit(check)) {
    case platform::base::kWholeFileOk:
      return 0;
    case platform::base::kWholeFileBadStatus:
      return kCurlHttpReturnedError;
    case platform::base::kWholeFileWrongLength:
      return kCurlPartialFile;
    default:
      return kCurlWriteError;
  }
}

void VoiceExtensionEngine::OnCallMethod_DownloadResource(
    const std::string& params, zarn::extension::IExtensionMethodCallback* callback) {
  Json::Value list;
  bool ok = platform::base::ParseJson(params, &list) && list.isArray();
  for (Json::ArrayIndex i = 0; ok && i < list.size(); ++i) {
    ok = list[i].isObject() && list[i].isMember("url") && list[i]["url"].isString() &&
         list[i].isMember("path") && list[i]["path"].isString();
  }
  const std::string origin = std::string(kOrigin) + "OnCallMethod_DownloadResource]";
  if (!ok) {
    Answer(2, origin + " param error", callback);
    Log(3, origin + " param error");
    return;
  }
  StartJob([this, list] { DownloadThread(list); });
  Answer(0, origin + ": success", callback);
}

void VoiceExtensionEngine::DownloadThread(Json::Value list) {
  const auto send = [this](int code, const std::string& message, int64_t progress,
                           const std::string& file) {
    Json::Value first(Json::objectValue);
    first["eventName"] = "downloadResource";
    Json::Value second(Json::objectValue);
    second["errCode"] = code;
    second["errMsg"] = message;
    second["progress"] = static_cast<Json::Int64>(progress);
    second["fileName"] = file;
    Notify(first, platform::base::WriteCompactJson(second));
  };
  const int64_t n = list.size();
  const std::vector<std::string> roots = PathRoots();
  int64_t finished = 0;
  for (Json::ArrayIndex i = 0; i < list.size() && !stopping_; ++i) {
    // The events name the path as the page gave it; the disk sees only the resolved one.
    const std::string path = list[i]["path"].asString();
    std::string resolved;
    int result;
    if (!ResolveInsideRoots(path, roots, &resolved)) {
      Log(3, std::string(kOrigin) + "DownloadResource] path outside the resource folders: " +
                 path);
      result = -4;
    } else if (access(resolved.c_str(), F_OK) == 0) {
      result = 0;
    } else {
      result = Download(list[i]["url"].asString(), resolved, path);
    }
    if (result != 0) {
      send(101, "Download file return :" + std::to_string(result), 0, path);
    } else {
      ++finished;
      send(103, "file download finish", (static_cast<int64_t>(i) + 1) * 100 / n, path);
    }
  }
  // An empty list is finished at once.
  send(104, "all files download finish", n > 0 ? finished * 100 / n : 100, "");
}

}  // namespace tindle
