/*
 * Keeps a configuration file per tn under the data folder and fetches a newer one on a background
 * thread. Load picks the file to use: in the browser process it first moves a previously fetched
 * file into place and drops one written for another client version. StartRequest signs and posts
 * the request, retries on failure, stores the answer in a separate requested file for a later
 * Load, and then hands a result record to the reporter. Call SetUp before Load, and Load before
 * StartRequest. The mutex guards the new version and the reporter, which other threads may touch
 * during a request.
 */
#include "src/browser/cloud_config.h"

#include <unistd.h>

#include <json/json.h>

#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/base/form_encode.h"
#include "platform/base/json.h"
#include "platform/base/url.h"
#include "platform/base/uuid.h"
#include "platform/os/atomic_file.h"
#include "platform/os/executable_metadata.h"
#include "src/crypto/crypto_util.h"
#include "src/logging/logging.h"
#include "src/settings/core_settings.h"

namespace Corvane {

namespace {

constexpr char kAppId[] = "1002";
// The total number of tries, the first one included.
constexpr int kAttempts = 4;
constexpr char kMask[] = "******";
// Form values keep the unreserved bytes of a URL.
constexpr char kFormKept[] = "-._~";

// Uses the error_code overload, so a failed lookup gives false instead of throwing. A folder of
// that name is not a file either.
bool FileExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// False when the file cannot be opened or its text does not parse as a JSON object, so callers
// need no separate check for existence.
bool ReadJsonObject(const std::string& path, Json::Value* root) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (!in)
    return false;
  std::string text;
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof(buffer), in)) > 0)
    text.append(buffer, got);
  std::fclose(in);
  return platform::base::ParseJsonObject(text, root);
}

std::string StyledText(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "   ";
  return Json::writeString(builder, value);
}

bool IsHttpsUrl(const std::string& url) {
  // The scheme is 8 characters long and matched in any case; the size test demands at least one
  // character after it.
  return url.size() > 8 && strncasecmp(url.c_str(), "https://", 8) == 0;
}

}  // namespace

std::string RunningClientVersion() {
  char path[4096];
  // readlink does not add a terminating zero, so the string below is built from the returned
  // length.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0)
    return "0.0.0.0";
  const std::string version =
      platform::os::ReadFileVersion(std::string(path, static_cast<size_t>(length)));
  return version.empty() ? "0.0.0.0" : version;
}

// Signs the app id, timestamp and uuid joined by "&": timestamp "5" and uuid "ab" give
// "1002&5&ab". The same two values must go into the header lines, or the signature does not belong
// to the request.
std::string CloudConfigSignature(const std::string& key,
                                 const std::string& timestamp,
                                 const std::string& uuid) {
  return crypto::HmacSha256Hex(key, std::string(kAppId) + "&" + timestamp + "&" + uuid);
}

// Each line ends in CRLF, the last included. MaskAuthorization relies on these line ends to find
// where the signature stops.
std::string CloudConfigHeaderLines(const std::string& uuid,
                                   const std::string& timestamp,
                                   const std::string& authorization) {
  return std::string("appId:") + kAppId + "\r\nUUID:" + uuid + "\r\ntimestamp:" + timestamp +
         "\r\nAuthorization:" + authorization +
         "\r\nContent-type: application/x-www-form-urlencoded\r\n";
}

std::string CloudConfigForm(const CloudConfigClientInfo& info,
                            const std::string& cloud_config_version,
                            const std::string& authorization) {
  auto encode = [](const std::string& value) {
    return platform::base::FormEncode(value, kFormKept);
  };
  // Divides by 1000 and drops the fraction: 16384 is sent as 16 and 500 as 0. Zero or less is sent
  // as 0.
  const long long memory = info.memory_mb > 0 ? static_cast<long long>(info.memory_mb / 1000) : 0;
  return "productNo=" + encode(info.pn) + "&clientType=" + encode(info.tn) +
         "&guid=" + encode(info.guid) + "&clientVersion=" + encode(info.client_version) +
         "&cpu=" + encode(info.cpu) + "&memory=" + std::to_string(memory) +
         "&gpu=" + encode(info.gpu) + "&cloudConfigVersion=" + encode(cloud_config_version) +
         "&Authorization=" + encode(authorization);
}

// Handles the header form, with a colon, and the form field, with an equals sign.
// "Authorization=abc&x=1" becomes "Authorization=******&x=1"; a value with no delimiter after it
// is masked to the end of the text.
std::string MaskAuthorization(const std::string& text) {
  std::string result = text;
  for (const char* marker : {"Authorization:", "Authorization="}) {
    size_t position = 0;
    while ((position = result.find(marker, position)) != std::string::npos) {
      const size_t start = position + std::strlen(marker);
      size_t end = result.find_first_of("&\r\n", start);
      if (end == std::string::npos)
        end = result.size();
      result.replace(start, end - start, kMask);
      // The search goes on behind the mask; from the old position it would find the same marker
      // again without end.
      position = start + std::strlen(kMask);
    }
  }
  return result;
}

CloudConfig::CloudConfig() = default;

// The request thread uses this object's members, and destroying a joinable std::thread ends the
// process, so the thread is joined first.
CloudConfig::~CloudConfig() {
  StopRequest();
}

// The client version must be set before Load, which compares it with the one stored in the file.
void CloudConfig::SetUp(const std::string& data_folder,
                        bool is_browser_process,
                        const std::string& client_version) {
  data_folder_ = data_folder;
  is_browser_process_ = is_browser_process;
  client_version_ = client_version.empty() ? "0.0.0.0" : client_version;
}

// Stores the path even when the file is absent, because Load uses it as the target of the rename.
// A missing file is an ordinary case and is not logged.
bool CloudConfig::GetCloudConfigPath() {
  cloud_config_path_ = data_folder_ + "/cloud_config/" + tn_ + "/cloud_config.json";
  std::error_code error;
  const bool exists = std::filesystem::exists(cloud_config_path_, error);
  if (error && error != std::errc::no_such_file_or_directory) {
    LOG(ERROR) << "CloudConfig::GetCloudConfigPath() failed, cloud_config_path = "
               << cloud_config_path_ << " , error_code = " << error.value()
               << ", msg =  " << error.message();
  }
  return exists && FileExists(cloud_config_path_);
}

// Stores the path as well as testing it; the request thread later writes its answer there.
bool CloudConfig::GetRequestedCloudConfigPath() {
  requested_config_path_ = data_folder_ + "/cloud_config/" + tn_ + "/requested_cloud_config.json";
  std::error_code error;
  const bool exists = std::filesystem::exists(requested_config_path_, error);
  if (error && error != std::errc::no_such_file_or_directory) {
    LOG(ERROR) << "CloudConfig::GetRequestedCloudConfigPath() failed, cloud_config_path = "
               << requested_config_path_ << " , error_code = " << error.value()
               << ", msg =  " << error.message();
  }
  return exists && FileExists(requested_config_path_);
}

// Takes the path of the file, not the folder, and creates every missing parent folder.
bool CloudConfig::CreateCloudConfigPath(const std::string& file_path) {
  const std::filesystem::path folder = std::filesystem::path(file_path).parent_path();
  std::error_code error;
  if (std::filesystem::is_directory(folder, error))
    return true;
  std::filesystem::create_directories(folder, error);
  if (error) {
    LOG(ERROR) << "[CloudConfig::CreateCloudConfigPath] CreateCloudConfigPath failed, "
               << "config_file_path = " << file_path << ", error_code = " << error.value()
               << ", msg = " << error.message();
    return false;
  }
  return true;
}

// A file that is already gone is no error: remove reports one only when the deletion itself fails.
void CloudConfig::DeleteCloudConfigFile() {
  std::error_code error;
  std::filesystem::remove(cloud_config_path_, error);
  if (error) {
    LOG(ERROR) << "[CloudConfig::DeleteCloudConfigFile] DeleteCloudConfigFile failed, "
               << "cloud_config_path = " << cloud_config_path_ << ", error_code = " << error.value()
               << ", msg = " << error.message();
  }
}

bool CloudConfig::RenameCloudConfigFile(const std::string& from, const std::string& to) {
  std::error_code error;
  std::filesystem::rename(from, to, error);
  if (error) {
    LOG(ERROR) << "[CloudConfig::RenameCloudConfigFile] RenameCloudConfigFile failed, "
               << "requested_cloud_config_path = " << from << ", cloud_config_path = " << to
               << ", error_code = " << error.value() << ", msg = " << error.message();
    return false;
  }
  return true;
}

// On failure the version stays as Load left it, empty. Load ignores the result, so a configuration
// without a version is still used.
bool CloudConfig::LoadCloudConfigVersion() {
  Json::Value root;
  if (!ReadJsonObject(cloud_config_path_, &root) || !root["cloud_config_version"].isString())
    return false;
  version_ = root["cloud_config_version"].asString();
  return true;
}

// A file that cannot be read or has no version string counts as a mismatch, and Load then deletes
// it.
bool CloudConfig::IsClientVersionMatch(const std::string& file_path) {
  Json::Value root;
  return ReadJsonObject(file_path, &root) && root["client_version"].isString() &&
         root["client_version"].asString() == client_version_;
}

// Clears what an earlier call left before any check, so a false result never leaves the paths or
// version of another tn. Only the browser process moves or deletes files; other processes just
// read the current one.
bool CloudConfig::Load(const std::string& tn) {
  tn_ = tn;
  cloud_config_path_.clear();
  requested_config_path_.clear();
  version_.clear();
  // The tn names a folder: anything else than a plain name has no files.
  if (data_folder_.empty() || !settings::IsPlainName(tn))
    return false;
  const bool has_config = GetCloudConfigPath();
  if (is_browser_process_) {
    // A requested file was fetched by an earlier request and takes the place of the current one.
    // Its client version is checked only after the move, so both sources pass the same test.
    if (GetRequestedCloudConfigPath()) {
      if (has_config)
        DeleteCloudConfigFile();
      if (!RenameCloudConfigFile(requested_config_path_, cloud_config_path_))
        return false;
    } else if (!has_config) {
      return false;
    }
    // A configuration fetched by another client version no longer applies.
    if (!IsClientVersionMatch(cloud_config_path_)) {
      DeleteCloudConfigFile();
      return false;
    }
  } else if (!has_config) {
    return false;
  }
  LoadCloudConfigVersion();
  return true;
}

// Returns 0 when the server answered with code 0, the server's own code when that is not 0, and -1
// for an empty or unreadable answer. RequestCloudConfig retries on anything but 0. Code 0 without
// a usable "data" object also gives 0, and nothing is written.
int CloudConfig::GetResponseCloudConfigResultAndWriteFile(const std::string& answer) {
  if (answer.empty())
    return -1;
  Json::Value root;
  if (!platform::base::ParseJsonObject(answer, &root))
    return -1;
  // "code" counts only as a JSON integer: "0" as text is no answer.
  const Json::Value& code_value = root["code"];
  if (!code_value.isInt())
    return -1;
  const int code = code_value.asInt();
  if (code != 0) {
    LOG(ERROR) << "[CloudConfig::GetResponseCloudConfigResultAndWriteFile]  "
               << "GetResponseCloudConfigResultAndWriteFile failed, response code = " << code;
    return code;
  }
  Json::Value data = root["data"];
  if (!data.isObject() || !data["cloud_config_version"].isString())
    return 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    new_version_ = data["cloud_config_version"].asString();
  }
  // Stamps the file with this client's version, the field IsClientVersionMatch tests at the next
  // Load.
  data["client_version"] = client_version_;
  if (requested_config_path_.empty() || !CreateCloudConfigPath(requested_config_path_))
    return 0;
  // The write is atomic, so a Load at the same time sees either no new file or a complete one, not
  // half of it.
  const int error = platform::os::WriteFileAtomically(requested_config_path_, StyledText(data));
  if (error != 0) {
    LOG(ERROR) << "[CloudConfig::GetResponseCloudConfigResultAndWriteFile] write failed, "
               << "requested_cloud_config_path = " << requested_config_path_
               << ", error_code = " << error << ", msg = " << std::strerror(error);
  }
  return 0;
}

std::string CloudConfig::new_version() const {
  std::lock_guard<std::mutex> hold(lock_);
  return new_version_;
}

// Does nothing while an earlier thread has not been joined, even if its work is done; StopRequest
// must come first. The thread reads the paths and versions without the lock, so SetUp and Load
// must not run until it has been joined.
void CloudConfig::StartRequest(const std::string& request_url, RequestSetup setup) {
  if (request_thread_.joinable())
    return;
  // Load sets this path only in the browser process and after its checks, so it may still be empty
  // here. An unusable tn leaves it empty, and the answer is then not stored.
  if (requested_config_path_.empty() && settings::IsPlainName(tn_) && !data_folder_.empty()) {
    requested_config_path_ = data_folder_ + "/cloud_config/" + tn_ + "/requested_cloud_config.json";
  }
  // Must come before the thread starts, or a flag left by an earlier StopRequest would end the new
  // run at once.
  stop_ = false;
  request_thread_ = std::thread([this, request_url, setup = std::move(setup)]() mutable {
    RequestCloudConfig(request_url, std::move(setup));
  });
}

// May come before or after StartRequest: a finished request waits for it. The reporter is called
// on the request thread.
void CloudConfig::SetReporter(Reporter reporter) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    reporter_ = std::move(reporter);
  }
  reporter_ready_.notify_all();
}

// Ends each kind of wait: the flag aborts the HTTP call and cancels the sleep, and the
// notification wakes the wait for a reporter. It must not be called from the reporter, since a
// thread cannot join itself.
void CloudConfig::StopRequest() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Set under the lock so that the change cannot fall between the waiting thread's test and its
    // sleep, where the notification would be lost.
    stop_ = true;
  }
  reporter_ready_.notify_all();
  if (request_thread_.joinable())
    request_thread_.join();
}

void CloudConfig::RequestCloudConfig(const std::string& url, RequestSetup setup) {
  platform::base::RealSleeper real_sleeper;
  platform::base::Sleeper* sleeper = setup.sleeper ? setup.sleeper : &real_sleeper;
  const std::function<bool()> cancelled = [this] { return stopped(); };
  // One uuid, timestamp and signature serve all attempts, so a retry sends the same headers and
  // body as the first try.
  const std::string uuid = platform::base::NewUuidV4();
  const std::string timestamp = std::to_string(setup.clock->NowMs());
  const std::string authorization = CloudConfigSignature(setup.signing_key, timestamp, uuid);
  const std::string headers = CloudConfigHeaderLines(uuid, timestamp, authorization);
  const std::string body = CloudConfigForm(setup.client, version_, authorization);
  // The answer becomes the client's configuration: it is asked only over TLS.
  const bool usable_url = IsHttpsUrl(url);
  if (!usable_url) {
    LOG(ERROR) << "[CloudConfig::RequestCloudConfig] cloud_config_url is not https, "
               << "no request is made";
  }
  // The connection watches the stop flag itself. The flag outlives the thread because the
  // destructor joins.
  setup.http.abort = &stop_;
  int result = -1;
  for (int attempt = 1; attempt <= kAttempts && !stopped(); ++attempt) {
    std::string answer;
    if (usable_url) {
      HttpConnectionWin connection(setup.http);
      answer = connection.Post(url, body, headers);
    }
    if (stopped())
      return;
    // With a URL that is not https the answer is still empty here, so each attempt gives -1 and
    // the record ends as "fail".
    result = GetResponseCloudConfigResultAndWriteFile(answer);
    if (result == 0)
      break;
    // The wait doubles with each failed attempt: 2000, 4000, 8000 and 16000, the last one before
    // the record is built.
    sleeper->Sleep(int64_t{1000} << attempt, cancelled);
  }
  Json::Value record(Json::objectValue);
  record["strategy_version"] = new_version();
  record["result"] = result == 0 ? "success" : "fail";
  record["response_code"] = result;
  // The signature appears in both the headers and the body, so both are masked before they enter
  // the record.
  record["request_head"] = MaskAuthorization(headers);
  record["request_body"] = MaskAuthorization(url + "?" + body);
  // The record goes out once the process can send records, unless the run
  // ends first.
  Reporter reporter;
  {
    std::unique_lock<std::mutex> hold(lock_);
    // The predicate covers a reporter set before the wait began. When stopping, the record is
    // dropped even if a reporter is there.
    reporter_ready_.wait(hold, [this] { return stop_.load() || reporter_; });
    if (stop_)
      return;
    // Copied so that the call runs without the lock; a reporter that calls new_version() would
    // otherwise deadlock.
    reporter = reporter_;
  }
  reporter(record);
}

}  // namespace Corvane
