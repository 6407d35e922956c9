// Class-resource downloads through the host's network delegate, and the
// resource folder's listing and removal.
#include <stdlib.h>
#include <strings.h>

#include <filesystem>
#include <iterator>
#include <vector>

#include "platform/base/file_head.h"
#include "platform/base/whole_file.h"
#include "plugins/ambrel/ambrel_util.h"
#include "plugins/ambrel/engine_resources.h"
#include "plugins/ambrel/unzip/unzip_to_dir.h"
#include "plugins/scaffold/method_answer.h"

namespace fs = std::filesystem;

namespace ems {

namespace {

std::string DownloadResult(int result, const std::string& file_name) {
  Json::Value answer(Json::objectValue);
  answer["type"] = "download_result";
  answer["result"] = result;
  answer["file_name"] = file_name;
  return StyledJson(answer);
}

// The HTTP status the host put in the headers; 0 when absent or unusable.
int StatusOf(const std::string& headers) {
  Json::Value root;
  std::string status;
  if (!ParseJsonObject(headers, &root))
    return 0;
  if (GetString(root, ":status", &status))
    return std::atoi(status.c_str());
  int number = 0;
  return GetInt(root, ":status", &number) ? number : 0;
}

// The body length the host's headers announce; -1 when none.
int64_t AnnouncedLength(const std::string& headers) {
  Json::Value root;
  if (!ParseJsonObject(headers, &root))
    return -1;
  for (const std::string& name : root.getMemberNames()) {
    if (strcasecmp(name.c_str(), "Content-Length") != 0 || !root[name].isString())
      continue;
    const std::string text = root[name].asString();
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
      return -1;
    return std::strtoll(text.c_str(), nullptr, 10);
  }
  return -1;
}

// How much of an error answer's body is looked at for the storage's "NoSuchKey": its error
// document is well under a kilobyte, so 64 KiB holds any of them with room, and a peer that
// answers an error with gigabytes costs no more memory than this.
constexpr size_t kErrorBodyHeadBytes = 64 * 1024;

// The object key of a storage "NoSuchKey" error body in the file at |path|; false when the
// body is no such answer.
bool NoSuchKeyOf(const std::string& path, std::string* key) {
  std::string body;
  if (!platform::base::ReadFileHead(path, kErrorBodyHeadBytes, &body) ||
      body.find("NoSuchKey") == std::string::npos)
    return false;
  key->clear();
  size_t start = body.find("<Key>");
  if (start != std::string::npos) {
    start += 5;
    size_t end = body.find("</Key>", start);
    if (end != std::string::npos)
      *key = body.substr(start, std::min<size_t>(end - start, 511));
  }
  return true;
}

}  // namespace

void ResourceTransfers::RemoveStalePartialFiles(const std::string& target) {
  // Downloads once wrote their temporary file beside the target ("<name>.XXXXXX.part"), where
  // the end of the process could leave it; none is written there now, so any is a leftover.
  const fs::path target_path(target);
  const std::string prefix = target_path.filename().string() + ".";
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(target_path.parent_path(), error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() == prefix.size() + 6 + 5 && name.compare(0, prefix.size(), prefix) == 0 &&
        name.compare(name.size() - 5, 5, ".part") == 0 && entry.is_regular_file(error))
      fs::remove(entry.path(), error);
  }
}

void ResourceTransfers::ClearStagingOnce() {
  // What a process ended mid-download or mid-unpack left in the staging folder is removed
  // before this engine's first transfer puts anything there; later transfers never meet a
  // leftover, since only the end of a process leaves one.
  std::lock_guard<std::mutex> lock(staging_mutex_);
  if (staging_cleared_)
    return;
  staging_cleared_ = true;
  EmptyFolder(services_->GetResourceStagingDir());
}

namespace {

// Whether the package unpacked in |fresh|, once it stands at |folder|, leaves room for the
// package file at |target|: a target inside the folder needs its folders to be folders (or
// absent) and no folder at its own name, else the lesson would replace the old one and the
// package then find no place.
bool LeavesRoomFor(const std::string& fresh, const std::string& folder, const std::string& target) {
  const fs::path relative = fs::path(target).lexically_relative(folder);
  if (relative.empty() || *relative.begin() == "..")
    return true;  // the package lies outside the lesson
  std::error_code error;
  fs::path at(fresh);
  for (auto part = relative.begin(); part != relative.end(); ++part) {
    at /= *part;
    const auto status = fs::symlink_status(at, error);
    if (!fs::exists(status))
      return true;
    const bool last = std::next(part) == relative.end();
    if (last ? !fs::is_regular_file(status) : !fs::is_directory(status))
      return false;
  }
  return true;
}

}  // namespace

bool ResourceTransfers::Unpack(const std::string& zip,
                               const std::string& folder,
                               const std::string& package) {
  // The package is unpacked into a new folder, which takes the old one's
  // place only once the whole package is out: a package that does not
  // unpack, or a disk that fills meanwhile, leaves the lesson the page
  // unpacked before.
  std::lock_guard<std::mutex> lock(unpack_mutex_);
  const fs::path target(folder);
  const std::string prefix = target.filename().string() + ".unzip.";
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
  // Unpacks once made their new folder beside the old one, where the end of the process could
  // leave it; none is made there now, so any is a leftover.
  std::vector<std::string> stale;
  for (const auto& entry : fs::directory_iterator(target.parent_path(), error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0)
      stale.push_back(entry.path().string());
  }
  for (const std::string& path : stale)
    services_->delete_dir(path);
  // Only a folder is replaced by a lesson; a file of the page's at that name stays, as before.
  const auto present = fs::symlink_status(target, error);
  if (fs::exists(present) && !fs::is_directory(present))
    return false;
  // The new folder is made in the staging folder, on the same file system: the old one,
  // exchanged for it, is removed from there, and neither is ever listed to the page.
  const std::string staging = services_->GetResourceStagingDir();
  fs::create_directories(staging, error);
  std::string fresh = staging + "/unzip.XXXXXX";
  if (!mkdtemp(&fresh[0]))
    return false;
  const bool ok = unzip::UnzipToDir(zip, fresh) && LeavesRoomFor(fresh, folder, package) &&
                  platform::base::ReplaceFolder(fresh, folder) == platform::base::kWholeFileOk;
  if (!ok)
    services_->delete_dir(fresh);
  return ok;
}

ResourceTransfers::ResourceTransfers(EngineServices* services, JobControl* jobs)
    : services_(services), jobs_(jobs) {}

void ResourceTransfers::AddMethods(MethodTable* table) {
  auto add = [&](const char* name, auto handler) { AddMethod(table, name, this, handler); };
  add("DwonloadResourceZipFile", &ResourceTransfers::DwonloadResourceZipFile);
  add("DwonloadResourceFile", &ResourceTransfers::DwonloadResourceZipFile);
  add("CancelDownload", &ResourceTransfers::CancelDownload);
  add("GetResourceInfo", &ResourceTransfers::GetResourceInfo);
  add("DeleteResource", &ResourceTransfers::DeleteResource);
  add("GetResourceRootPath", &ResourceTransfers::GetResourceRootPath);
  add("DeleteResourceFile", &ResourceTransfers::DeleteResourceFile);
}

zarn::extension::IExtensionNetworkDelegate* ResourceTransfers::Network() {
  if (ExtensionContext* context = services_->context()) {
    if (auto* host = context->host())
      return host->GetNetworkDelegate();
  }
  return nullptr;
}

void ResourceTransfers::DwonloadResourceZipFile(const std::string& params, Callback* callback) {
  Json::Value root;
  std::string type;
  if (!ParseJsonObject(params, &root) || !GetString(root, "resource_download_type", &type)) {
    scaffold::AnswerFailure(callback, scaffold::kBadParameters, params);
    return;
  }
  std::string url, dir, file_name, unzip_dir, md5;
  GetString(root, "resource_download_url", &url);
  GetString(root, "resource_download_dir", &dir);
  GetString(root, "resource_download_file_name", &file_name);
  GetString(root, "resource_download_unzip_dir", &unzip_dir);
  GetString(root, "resource_download_file_md5", &md5);

  std::string resource_root = services_->GetClassResourceDir();
  std::error_code error;
  fs::create_directories(resource_root, error);
  std::string folder = ResolveInside(resource_root, dir, true);
  std::string target =
      folder.empty() || file_name.empty() ? std::string() : ResolveInside(folder, file_name, false);
  std::string unzip_folder;
  if (!unzip_dir.empty())
    unzip_folder = ResolveInside(resource_root, unzip_dir, false);
  if (target.empty() || (!unzip_dir.empty() && unzip_folder.empty())) {
    scaffold::AnswerFailure(callback, scaffold::kBadParameters, params);
    return;
  }
  RemoveStalePartialFiles(target);
  ClearStagingOnce();
  auto service = std::make_shared<lib_http::HttpService>(this);
  if (!service->OpenFile(target, services_->GetResourceStagingDir())) {
    scaffold::AnswerFailure(callback, kResourceFileNotOpened, "{}");
    return;
  }
  // From the stop check until the request has its id, UnInitialize waits: a download it had not
  // seen yet would otherwise run on, never cancelled, after the engine stopped.
  std::lock_guard<std::mutex> start_gate(start_mutex_);
  const bool stopping = jobs_->stopping();
  zarn::extension::IExtensionNetworkDelegate* network = Network();
  if (!network || stopping) {
    service->Discard();
    scaffold::AnswerFailure(callback, scaffold::kHostNotReady, params);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(transfers_mutex_);
    Transfer& download = transfers_[service.get()];
    download.service = service;
    download.target = target;
    download.md5 = md5;
    download.unzip_dir = unzip_folder;
    download.callback = callback;
  }
  ++open_transfers_;
  const std::string options = "{\n   \"method\" : \"GET\"\n}\n";
  int id = network->StartRequest(url.c_str(), static_cast<int>(url.size()), options.c_str(),
                                 static_cast<int>(options.size()), "", 0, service.get());
  Json::Value start(Json::objectValue);
  start["type"] = "download_start";
  start["request_id"] = id;
  scaffold::AnswerSuccess(callback, StyledJson(start));
  // A completion that came inside StartRequest is handled now, after the
  // start answer.
  service->MarkStarted(id);
  services_->Log(1, "EM::OnCallMethod_DwonloadResourceZipFile download_url=" + url);
}

void ResourceTransfers::OnServiceProgress(lib_http::HttpService* service,
                                          int64_t received,
                                          int64_t total) {
  if (total <= 0)
    return;  // no share can be given without the total
  Callback* callback = nullptr;
  int percent = static_cast<int>(std::min<int64_t>(100, received * 100 / total));
  {
    std::lock_guard<std::mutex> lock(transfers_mutex_);
    auto it = transfers_.find(service);
    if (it == transfers_.end() || percent <= it->second.last_percent)
      return;
    it->second.last_percent = percent;
    callback = it->second.callback;
  }
  Json::Value answer(Json::objectValue);
  answer["type"] = "progress";
  answer["request_id"] = service->request_id();
  answer["progress"] = percent;
  scaffold::AnswerSuccess(callback, StyledJson(answer));
}

void ResourceTransfers::OnServiceComplete(lib_http::HttpService* service,
                                          int error_code,
                                          const std::string& headers) {
  Transfer download;
  {
    std::lock_guard<std::mutex> lock(transfers_mutex_);
    auto it = transfers_.find(service);
    if (it == transfers_.end())
      return;
    download = it->second;
    transfers_.erase(it);
  }
  if (!service->TryFinish())
    return;
  int code = 0;
  std::string file_name = download.target;
  int status = StatusOf(headers);
  std::string key;
  // The body lies in a temporary file until it is known whole and right: a
  // failed re-download, an error answer or a wrong digest leaves the copy the
  // target already held.
  const std::string partial = service->partial_path();
  if (error_code != 0) {
    code = kPackageDownloadFailed;
  } else if ((status != 0 && (status < 200 || status > 299)) ||
             (status == 0 && NoSuchKeyOf(partial, &key))) {
    // An error page is no resource: it must not be kept as one.
    if (status == 0 || NoSuchKeyOf(partial, &key))
      file_name = key;
    code = kPackageDownloadFailed;
  } else {
    platform::base::WholeFileCheck check;
    check.status = status;
    check.length = AnnouncedLength(headers);
    check.md5 = download.md5;
    // The package is unpacked from its temporary name: one that does not
    // unpack keeps the copy the target held as well as the lesson.
    const int verified = service->Verify(check);
    if (verified == platform::base::kWholeFileWrongDigest)
      code = kPackageMd5Mismatch;
    else if (verified != platform::base::kWholeFileOk)
      code = kPackageDownloadFailed;
    else if (!download.unzip_dir.empty() && !Unpack(partial, download.unzip_dir, download.target))
      code = kPackageUnpackFailed;
    else if (service->Commit(platform::base::WholeFileCheck()) != platform::base::kWholeFileOk)
      code = kPackageDownloadFailed;
  }
  service->Discard();
  --open_transfers_;
  if (code == 0)
    scaffold::AnswerSuccess(download.callback, DownloadResult(1, file_name));
  else
    scaffold::AnswerFailure(download.callback, code, DownloadResult(0, file_name));
  // The host keeps an entry per request until it is released; the service is done with it.
  int id = service->request_id();
  if (auto* network = Network(); network && id != 0)
    network->ReleaseRequest(id);
  services_->Log(1, "EM::CallbackFileDownloadResourceComplete");
}

void ResourceTransfers::CancelAll() {
  // The jobs are stopping: starts still inside the gate finish first, later ones are refused.
  { std::lock_guard<std::mutex> start_gate(start_mutex_); }
  std::map<lib_http::HttpService*, Transfer> open;
  {
    std::lock_guard<std::mutex> lock(transfers_mutex_);
    open = transfers_;
  }
  zarn::extension::IExtensionNetworkDelegate* network = Network();
  for (auto& entry : open) {
    int id = entry.second.service->request_id();
    if (network && id != 0) {
      network->CancelRequest(id);
      // After the release the host calls the client no more, so the
      // service can go.
      network->ReleaseRequest(id);
    }
    bool answer = false;
    {
      std::lock_guard<std::mutex> lock(transfers_mutex_);
      answer = transfers_.erase(entry.first) > 0;
    }
    if (answer && entry.second.service->TryFinish()) {
      entry.second.service->Discard();
      --open_transfers_;
      scaffold::AnswerFailure(entry.second.callback, kPackageDownloadFailed,
                              DownloadResult(0, entry.second.target));
    }
  }
}

void ResourceTransfers::CancelDownload(const std::string& params, Callback* callback) {
  Json::Value root;
  int id = 0;
  if (!ParseJsonObject(params, &root) || !GetInt(root, "resource_download_request_id", &id)) {
    scaffold::AnswerFailure(callback, scaffold::kBadParameters, params);
    return;
  }
  if (auto* network = Network())
    network->CancelRequest(id);
  Json::Value answer(Json::objectValue);
  answer["type"] = "cancel_download";
  answer["result"] = 1;
  answer["request_id"] = id;
  scaffold::AnswerSuccess(callback, StyledJson(answer));
}

void ResourceTransfers::GetResourceInfo(const std::string& params, Callback* callback) {
  Json::Value root;
  std::string dir;
  if (!ParseJsonObject(params, &root) || !GetString(root, "resource_folder_dir", &dir)) {
    scaffold::AnswerFailure(callback, scaffold::kBadParameters, params);
    return;
  }
  std::string folder = ResolveInside(services_->GetClassResourceDir(), dir, true);
  if (folder.empty()) {
    scaffold::AnswerFailure(callback, scaffold::kBadParameters, params);
    return;
  }
  std::vector<FindRecord> records;
  services_->ListDir(folder, &records);
  Json::Value answer(Json::objectValue);
  answer["type"] = "resource_info";
  answer["result"] = 1;
  answer["dir_path"] = dir;
  answer["sublist"] = Json::Value();
  for (const FindRecord& record : records) {
    Json::Value entry(Json::objectValue);
    entry["name"] = record.name;
    entry["type"] = record.is_folder ? "dir" : "file";
    entry["time_create"] = static_cast<Json::Int64>(record.time_create);
    entry["time_write"] = static_cast<Json::Int64>(record.time_write);
    entry["time_access"] = static_cast<Json::Int64>(record.time_access);
    entry["size"] = static_cast<Json::UInt>(record.size);
    answer["sublist"].append(entry);
  }
  scaffold::AnswerSuccess(callback, StyledJson(answer));
}

void ResourceTransfers::DeleteResource(const std::string& params, Callback* callback) {
  Json::Value root;
  std::string dir;
  std::string path;
  if (!ParseJsonObject(params, &root) || !GetString(root, "resource_delete_Dir", &dir) ||
      (path = ResolveInside(services_->GetClassResourceDir(), dir, false)).empty()) {
    scaffold::AnswerFailure(callback, scaffold::kBadParameters, params);
    return;
  }
  int result = services_->delete_dir(path);
  if (result == 0)
    scaffold::AnswerSuccess(callback, "{}");
  else
    scaffold::AnswerFailure(callback, result, "{}");
}

void ResourceTransfers::GetResourceRootPath(const std::string&, Callback* callback) {
  Json::Value answer(Json::objectValue);
  answer["type"] = "resource_root";
  answer["result"] = 1;
  answer["root_path"] = "zarn://classroom/class_resource";
  scaffold::AnswerSuccess(callback, StyledJson(answer));
}

void ResourceTransfers::DeleteResourceFile(const std::string& params, Callback* callback) {
  Json::Value root;
  std::string file;
  std::string path;
  if (!ParseJsonObject(params, &root) || !GetString(root, "resource_delete_file", &file) ||
      (path = ResolveInside(services_->GetClassResourceDir(), file, false)).empty()) {
    scaffold::AnswerFailure(callback, scaffold::kBadParameters, params);
    return;
  }
  int result = services_->delete_file(path);
  if (result == 0)
    scaffold::AnswerSuccess(callback, "{}");
  else
    scaffold::AnswerFailure(callback, result, "{}");
}

}  // namespace ems
