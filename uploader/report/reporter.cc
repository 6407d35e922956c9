/*
 * Runs one upload pass over crash dumps or logs: collect, zip, upload to storage, register the
 * object with the service, then delete the local sources. Run picks the pass by config_.type; both
 * passes go through CollectLogs and DoUploadFile, which retries the upload and then calls
 * SaveOssKeyToServer. zip_, md5_ and process_type_ carry the current file's data to the record and
 * registration steps, so they must be set before DoUploadFile. code and failed travel along by
 * pointer and keep the first error, while the bool results decide on deletion.
 */
#include "uploader/report/reporter.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/json.h"
#include "platform/base/uuid.h"
#include "platform/os/open_files.h"
#include "src/sls_helper/sls_helper.h"
#include "uploader/common/upload_md5.h"
#include "uploader/common/upload_protocol.h"
#include "uploader/report/file_ops.h"
#include "uploader/util/upload_log.h"

namespace app {

namespace fs = std::filesystem;

namespace {

const char kLogstore[] = "vorla_log";

bool IsFolder(const std::string& path) {
  std::error_code error;
  return !path.empty() && fs::is_directory(path, error);
}

platform::oss::ClientConfiguration StorageConfiguration(const ReporterSettings& settings) {
  platform::oss::ClientConfiguration configuration;
  configuration.ca_bundle = settings.connection.ca_bundle;
  configuration.ca_folder = settings.connection.ca_folder;
  configuration.connect_timeout_ms = settings.connection.connect_timeout_ms;
  // An upload may take far longer than a service request, so the total time-out is at least ten
  // minutes: 30000 becomes 600000, 900000 stays.
  configuration.total_timeout_ms = std::max<int64_t>(settings.connection.total_timeout_ms, 600000);
  configuration.clock = settings.clock;
  return configuration;
}

bool IsHttps(const std::string& url) {
  return url.size() > 8 &&
         (url.compare(0, 8, "https://") == 0 || url.compare(0, 8, "HTTPS://") == 0);
}

}  // namespace

// config_ is a copy the object may change: the retry default below and, in a dump pass, the
// version and tn read from a dump's text file.
Reporter::Reporter(const upload::UploadConfig& config, const ReporterSettings& settings)
    : config_(config),
      settings_(settings),
      connection_(settings.connection),
      uploader_(StorageConfiguration(settings)) {
  if (!settings_.clock)
    settings_.clock = platform::base::SystemClock();
  if (config_.retry_times.empty())
    config_.retry_times = "3";
}

bool Reporter::StartStorage() {
  return uploader_.Start();
}

int64_t Reporter::NowMs() const {
  return settings_.clock->NowMs();
}

void Reporter::Run() {
  if (config_.type == "dump")
    UploadDumpFiles();
  else if (config_.type == "log")
    UploadLogFiles();
}

// Uploads each dump in the folder on its own, with its own zip, check code and error code. The
// logs are collected once, ahead of the loop, because a successful "browser" dump deletes the
// originals and later dumps still need the copy.
void Reporter::UploadDumpFiles() {
  const std::string& dump = config_.dump;
  if (!IsFolder(dump)) {
    LogWrite(1, "dump file doesn't exit:" + dump);
    return;
  }
  LogWrite(1, "Reporter::UploadDumpFiles:" + dump);
  std::vector<std::string> entries;
  std::vector<std::string> dumps;
  if (DIR* dir = opendir(dump.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..")
        continue;
      entries.push_back(name);
      // Only regular files whose own name holds ".dmp": a data folder whose
      // path holds ".dmp" must not make every file a dump.
      struct stat info;
      std::string path = dump + "/" + name;
      if (name.find(".dmp") != std::string::npos && lstat(path.c_str(), &info) == 0 &&
          S_ISREG(info.st_mode)) {
        dumps.push_back(path);
      }
    }
    closedir(dir);
  }
  if (entries.empty()) {
    LogWrite(1, "Reporter::UploadDumpFiles:no dump files, just return");
    return;
  }
  const std::string dump_log = config_.path + "/dump_log";
  bool collected = CollectLogs(dump_log);
  for (const std::string& dump_path : dumps) {
    std::string check_code = MakeCheckCode();
    ReportUploadBegin(check_code);
    // code holds the first failure and failed guards it from later ones. A failure here need not
    // stop the upload: with the logs incomplete the dump is still sent, and the end record says
    // 1002.
    int code = 0;
    bool failed = false;
    if (!collected) {
      code = 1002;
      failed = true;
    }
    std::string text = DumpTextPath(dump_path);
    zip_ = DumpZipPath(dump_path);
    // For a dump, md5_ holds the crash signature from the text file; UploadLogFiles puts the
    // digest of the zip there.
    md5_ = ReadDumpInfo(text, "Crash Signature: ");
    process_type_ = ReadDumpInfo(text, "Process Type: ");
    // A version found here replaces the one in config_, from where the file record and the end
    // record take it; an absent one leaves config_ unchanged.
    std::string version = ReadDumpInfo(text, "Version: ");
    if (!version.empty())
      config_.master_version = version;
    std::string tn = ReadDumpInfo(text, "Tn: ");
    if (!tn.empty())
      config_.tn = tn;

    static const char* const kPairOnly[] = {"renderer", "gpu-process", "utility",
                                            "crashpad-handler", "ppapi"};
    // Dumps of these process types are packed as just the dump and its text file. Other types, and
    // an empty one, get the collected logs as well.
    bool pair_only =
        std::find(std::begin(kPairOnly), std::end(kPairOnly), process_type_) != std::end(kPairOnly);
    bool zipped;
    if (pair_only) {
      zipped = ZipFiles(zip_, {dump_path, text});
    } else {
      std::string folder = dump + "/upload_tmp";
      // Files left by an earlier dump or an interrupted run would otherwise end up in this zip.
      RemoveInsideDataFolder(config_.path, folder, "upload_tmp");
      std::error_code error;
      fs::create_directories(folder, error);
      if (!CopyFileToDir(dump_path, folder) && !failed) {
        code = 1001;
        failed = true;
      }
      if (!CopyFileToDir(text, folder) && !failed) {
        code = 1001;
        failed = true;
      }
      if (!CopyDirTree(dump_log, folder) && !failed) {
        code = 1002;
        failed = true;
      }
      zipped = ZipFolder(zip_, folder);
      RemoveInsideDataFolder(config_.path, folder, "upload_tmp");
    }
    bool ok = false;
    if (!zipped) {
      // A zip that failed part-way is never sent; the dump stays for the next start.
      LogWrite(3, "Reporter::UploadDumpFiles zip failed: " + zip_);
      if (!failed) {
        code = 1003;
        failed = true;
      }
    } else {
      ok = DoUploadFile(zip_, &code, &failed);
    }
    // ok needs both the upload and the registration. Only then do the dump and its text go;
    // otherwise they stay for another pass and just the zip is removed, to be built anew.
    if (ok) {
      LogWrite(1, "Reporter::UploadDumpFiles success:: " + dump_path);
      RemoveInsideDataFolder(config_.path, dump_path, "dump");
      RemoveInsideDataFolder(config_.path, text, "dump text");
      RemoveInsideDataFolder(config_.path, zip_, "dump zip");
      if (process_type_ == "browser") {
        DeleteLogFile(config_.logs);
        DeleteThirdLogs();
      }
    } else {
      LogWrite(3, "Reporter::UploadDumpFiles failed:: " + dump_path);
      RemoveInsideDataFolder(config_.path, zip_, "dump zip");
    }
    ReportUploadEnd(check_code, code);
  }
  RemoveInsideDataFolder(config_.path, dump_log, "dump_log");
}

// Sends all collected logs as one zip. The collection and the zip are removed whatever the
// outcome, but the originals are touched only after the upload and the registration succeed.
void Reporter::UploadLogFiles() {
  if (!IsFolder(config_.logs)) {
    LogWrite(1, "log file doesn't exit:" + config_.logs);
    return;
  }
  const std::string collection = config_.path + "/tmp_log";
  LogWrite(1, "Reporter::UploadLogFiles:" + collection);
  std::string check_code = MakeCheckCode();
  ReportUploadBegin(check_code);
  int code = 0;
  bool failed = false;
  if (!CollectLogs(collection)) {
    code = 1002;
    failed = true;
  }
  zip_ = config_.path + "/VANTORlog-" + platform::base::NewUuidV4() + ".zip";
  process_type_.clear();
  bool ok = false;
  if (!ZipFolder(zip_, collection)) {
    LogWrite(3, "Reporter::UploadLogFiles zip failed: " + zip_);
    if (!failed) {
      code = 1003;
      failed = true;
    }
    md5_.clear();
  } else {
    bool read_error = false;
    md5_ = settings_.file_md5 ? settings_.file_md5(zip_, &read_error)
                              : upload::FileMd5(zip_, &read_error);
    if (read_error && !failed) {
      code = 1007;
      failed = true;
    }
    LogWrite(1, "zip file path= " + zip_ + " zip md5= " + md5_);
    ok = DoUploadFile(zip_, &code, &failed);
    LogWrite(1, std::string("Reporter::UploadLogFiles log report ret=") + (ok ? "1" : "0"));
  }
  RemoveInsideDataFolder(config_.path, zip_, "log zip");
  RemoveInsideDataFolder(config_.path, collection, "tmp_log");
  if (ok) {
    DeleteLogFile(config_.logs);
    DeleteUpdateLog();
    DeleteThirdLogs();
  }
  ReportUploadEnd(check_code, code);
}

// An entry is a plain path or a JSON object. "/a/b" gives that folder with remove false;
// {"dir":"/a/b","delete":true} gives the same folder with remove true. An object without a string
// "dir" is taken whole as a path.
void Reporter::ThirdLogEntry(const std::string& entry, std::string* folder, bool* remove) {
  *folder = entry;
  *remove = false;
  Json::Value value;
  if (!platform::base::ParseJson(entry, &value) || !value.isObject() || !value.isMember("dir") ||
      !value["dir"].isString()) {
    return;
  }
  *folder = value["dir"].asString();
  *remove = value.isMember("delete") && value["delete"].isBool() && value["delete"].asBool();
}

// Builds a fresh folder with "logs", "update_log" and a subfolder for a usable third_log entry. A
// source folder that does not exist is skipped without error; the first failed copy ends the
// collection and returns false, leaving what was copied in place.
bool Reporter::CollectLogs(const std::string& collection) {
  RemoveInsideDataFolder(config_.path, collection, "collection");
  std::error_code error;
  fs::create_directories(collection, error);
  if (IsFolder(config_.logs)) {
    std::string target = collection + "/logs";
    LogWrite(1, "master log tmp dir: " + target);
    fs::create_directories(target, error);
    if (!CopyDirTree(config_.logs, target))
      return false;
  }
  std::string update_log = config_.path + "/update_log";
  if (IsFolder(update_log)) {
    std::string target = collection + "/update_log";
    fs::create_directories(target, error);
    if (!CopyDirTree(update_log, target))
      return false;
  }
  for (const std::string& entry : config_.third_log) {
    std::string folder;
    bool remove;
    ThirdLogEntry(entry, &folder, &remove);
    std::string trimmed = folder;
    // A path with a trailing slash has an empty filename(), so "/a/b/" is trimmed to "/a/b" first
    // to give "b". A lone "/" stays and is then skipped for its empty name.
    while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\'))
      trimmed.pop_back();
    std::string name = fs::path(trimmed).filename().string();
    if (name.empty() || name == "." || name == ".." || !IsFolder(folder))
      continue;
    std::string target = collection + "/" + name;
    LogWrite(1, "third_log dir: " + target);
    fs::create_directories(target, error);
    if (!CopyDirTree(folder, target))
      return false;
  }
  return true;
}

// Fetches fresh credentials and hands them to uploader_. False means uploader_ was not given new
// ones: the address is empty or not https, or the answer is empty, unparsable or not granted.
bool Reporter::SetOssParams(const std::string& server_url) {
  if (server_url.empty())
    return false;
  if (!IsHttps(server_url)) {
    // The credential answer carries storage keys: never over plain http.
    LogWrite(3, "Reporter::SetOssParams: server_url is not https, nothing sent");
    return false;
  }
  std::string answer = connection_.GetStsToken(server_url);
  upload::OssCredentials credentials;
  upload::StsAnswer result =
      upload::ParseStsAnswer(answer, upload::StatusRule::kRequired, &credentials);
  // ParseStsAnswer tells only the outcome, so the status text is read again for the log line.
  // Unless access was granted, the bucket, endpoint and expiration are logged empty.
  Json::Value root;
  std::string status;
  if (platform::base::ParseJson(answer, &root) && root.isObject() && root.isMember("status"))
    upload::JsonTextForm(root["status"], &status);
  // The answer itself holds the storage secret and token: only its outline is logged.
  LogWrite(1, "Reporter::SetOssParams: status=" + status + " bucket=" + credentials.bucket +
                  " endpoint=" + credentials.endpoint + " expiration=" + credentials.expiration +
                  " length=" + std::to_string(answer.size()));
  switch (result) {
    case upload::StsAnswer::kEmpty:
      return false;
    case upload::StsAnswer::kNotJson:
      LogWrite(3, "Reporter::SetOssParams failed, oss_param parse fail!");
      return false;
    case upload::StsAnswer::kNotGranted:
      LogWrite(3, "Reporter::SetOssParams GetToken failed, status!=200");
      return false;
    case upload::StsAnswer::kGranted:
      break;
  }
  uploader_.SetParams(credentials);
  LogWrite(1, "SetOssParams:oss_bucket: " + credentials.bucket);
  return true;
}

std::string Reporter::MakeObjectKey(const std::string& path) const {
  return upload::MakeObjectKey(config_.type, path, NowMs());
}

// Makes up to n + 1 attempts and fetches new credentials for each, so a later attempt does not
// depend on an earlier token. A failed fetch counts as an attempt too. If the cap allows,
// retry_times "3" runs i from 0 to 3, four attempts; "0" or text without leading digits gives one.
bool Reporter::UploadFileWithRetry(const std::string& key, const std::string& path) {
  int64_t n = upload::ParseLeadingInt64(config_.retry_times);
  // The cap keeps a bad retry_times from making the run endless.
  n = std::min(n, settings_.max_upload_attempts - 1);
  for (int64_t i = 0;; ++i) {
    if (!SetOssParams(config_.server_url)) {
      LogWrite(2, "UploadFileWithRetry::SetOssParams failed, retry times: " + std::to_string(i));
    } else {
      platform::oss::OssOutcome outcome;
      if (uploader_.PutObjectFromFile(key, path, &outcome))
        return true;
      LogWrite(2, "UploadFileWithRetry::UploadFile failed, retry times: " + std::to_string(i) +
                      " status=" + std::to_string(outcome.status) + " code=" + outcome.code +
                      " request_id=" + outcome.request_id);
    }
    if (i + 1 > n)
      break;
  }
  return false;
}

// Uploads |zip| and then registers it; both must succeed. The key is made once, ahead of the
// retries, because it contains the current time: every attempt then writes the same object.
bool Reporter::DoUploadFile(const std::string& zip, int* code, bool* failed) {
  std::string key = MakeObjectKey(zip);
  if (!UploadFileWithRetry(key, zip)) {
    if (!*failed) {
      *code = 1003;
      *failed = true;
    }
    LogWrite(1, "DoUploadFile::faile,oss_key= " + key + "file_path=" + zip);
    return false;
  }
  if (SaveOssKeyToServer(key, code, failed))
    return true;
  LogWrite(1, "DoUploadFile::faile,oss_key= " + key + "file_path=" + zip);
  return false;
}

// Gets a signed URL for the uploaded object, sends the file record and registers the URL. It must
// follow a successful upload, when uploader_ holds the credentials and the object exists.
bool Reporter::SaveOssKeyToServer(const std::string& key, int* code, bool* failed) {
  std::string url = uploader_.GenerateOssUrl(key);
  if (url.empty()) {
    if (!*failed) {
      *code = 1004;
      *failed = true;
    }
    LogWrite(1, "SaveOssKeyToServer::GenerateOssUrl faile ");
    return false;
  }
  std::string address = upload::RegistrationUrl(config_.server_url);
  const upload::RegistrationFields fields =
      upload::RegistrationFieldsOf(config_, md5_, process_type_, url);
  // The signed URL carries the security token for twelve days: the log gets
  // the body with the URL cut at its query.
  upload::RegistrationFields logged = fields;
  logged.fileurl = upload::UrlBeforeQuery(url);
  LogWrite(1, "Reporter::SaveOssKeyToServer:body:" + upload::BuildRegistrationBody(logged));
  // A lost file record sets 1005 but does not stop the registration, whose answer alone decides
  // the result from here on.
  if (!ReportFileRecord(url) && !*failed) {
    *code = 1005;
    *failed = true;
  }
  if (!connection_.SaveOssKeyToServer(address, upload::BuildRegistrationBody(fields))) {
    if (!*failed) {
      *code = 1006;
      *failed = true;
    }
    return false;
  }
  return true;
}

// Holds the fields common to all records; callers add "lc". tid is a new UUID for each record, so
// begin and end records are matched by the check code instead.
Json::Value Reporter::BuildBaseRecord() const {
  Json::Value record(Json::objectValue);
  record["bl"] = config_.sls_report_bl;
  record["bt"] = "4";
  record["ft"] = "3";
  record["st"] = "2";
  record["lid"] = "-";
  record["tid"] = platform::base::NewUuidV4();
  record["uid"] = config_.user_id == "0" ? std::string("-") : config_.user_id;
  record["pid"] = "-";
  record["guid"] = config_.master_guid;
  record["stime"] = std::to_string(NowMs());
  record["log_ver"] = "1";
  return record;
}

std::string Reporter::MakeCheckCode() const {
  return config_.master_guid + std::to_string(NowMs());
}

void Reporter::ReportUploadBegin(const std::string& check_code) {
  Json::Value record = BuildBaseRecord();
  Json::Value& lc = record["lc"];
  lc["event_name"] = "upload_begin";
  lc["event_content"]["upload_type"] = config_.type;
  lc["event_content"]["check_code"] = check_code;
  lc["event_content"]["client_version"] = config_.master_version;
  sls_helper::SLSHelper::GetInstance()->SendLog(kLogstore,
                                                platform::base::WriteCompactJson(record));
}

void Reporter::ReportUploadEnd(const std::string& check_code, int error_code) {
  // The record may not reach the service; the log keeps the file's outcome.
  LogWrite(1, "Reporter::ReportUploadEnd check_code=" + check_code +
                  " error_code=" + std::to_string(error_code));
  Json::Value record = BuildBaseRecord();
  Json::Value& lc = record["lc"];
  lc["event_name"] = "upload_end";
  lc["event_content"]["upload_type"] = config_.type;
  lc["event_content"]["check_code"] = check_code;
  lc["event_content"]["error_code"] = error_code;
  lc["event_content"]["client_version"] = config_.master_version;
  sls_helper::SLSHelper::GetInstance()->SendLog(kLogstore,
                                                platform::base::WriteCompactJson(record));
}

bool Reporter::ReportFileRecord(const std::string& signed_url) {
  Json::Value event(Json::objectValue);
  event["event_name"] = config_.type;
  Json::Value& content = event["event_content"];
  content["platform"] = "win";
  content["client_version"] = config_.master_version;
  content["client_type"] = config_.client_type;
  content["md5"] = md5_;
  if (config_.type.find("dump") != std::string::npos)
    content["process_type"] = process_type_;
  // The query is dropped, so "k.zip?sig=1" is recorded as "k.zip".
  content["file_url"] = upload::FileUrlForRecord(signed_url);
  Json::Value record = BuildBaseRecord();
  // Here "lc" is a string holding JSON with a newline at its end, unlike the nested object of the
  // begin and end records.
  record["lc"] = platform::base::WriteCompactJson(event) + "\n";
  return sls_helper::SLSHelper::GetInstance()->SendLog(
             kLogstore, platform::base::WriteCompactJson(record)) == 0;
}

// Deletes the files directly in |folder| and keeps the folder. Subfolders are left, since
// kFileOnly answers EISDIR for them; an entry not deleted is logged and the rest go on.
void Reporter::DeleteLogFile(const std::string& folder) {
  if (folder.empty() || !IsFolder(folder))
    return;
  // A running client's log files are open; unlinking them would leave it
  // writing into nothing, so they stay, as a file in use does elsewhere.
  std::set<std::string> held = platform::os::FilesHeldOpenByOthers(folder);
  std::vector<std::string> entries;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..")
        entries.push_back(folder + "/" + name);
    }
    closedir(dir);
  }
  for (const std::string& path : entries) {
    int result = held.count(path) ? EBUSY
                                  : RemoveInsideDataFolder(config_.path, path, "[DeleteLogFile]",
                                                           RemoveMode::kFileOnly);
    if (result != 0) {
      LogWrite(
          3, "[DeleteLogFile] delete file failed, path=" + path + " gle=" + std::to_string(result));
    }
  }
}

// Only the exact text "true" in del_update_log enables this.
void Reporter::DeleteUpdateLog() {
  std::string update_log = config_.path + "/update_log";
  if (config_.del_update_log != "true" || !IsFolder(update_log))
    return;
  if (RemoveInsideDataFolder(config_.path, update_log, "[DeleteUpdateLog]") != 0)
    LogWrite(3, "[DeleteUpdateLog] delete file failed");
}

// A folder goes only when its entry sets "delete" to true, and RemoveInsideDataFolder still
// refuses one outside config_.path, which then stays.
void Reporter::DeleteThirdLogs() {
  for (const std::string& entry : config_.third_log) {
    std::string folder;
    bool remove;
    ThirdLogEntry(entry, &folder, &remove);
    if (remove && IsFolder(folder))
      RemoveInsideDataFolder(config_.path, folder, "third_log");
  }
}

}  // namespace app
