// Plug-in upgrade check and the download of a plug-in version.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/uuid.h"
#include "platform/base/whole_file.h"
#include "plugins/ambrel/ambrel_util.h"
#include "plugins/ambrel/engine_extension_download.h"
#include "plugins/ambrel/unzip/unzip_to_dir.h"
#include "plugins/scaffold/method_answer.h"

namespace fs = std::filesystem;

namespace ems {

void ExtensionDownload::ClearStaging() {
  // No download of this engine has started yet: whatever is there, a killed process left.
  EmptyFolder(services_->GetStagingRoot());
}

void ExtensionDownload::AddMethods(MethodTable* table) {
  auto add = [&](const char* name, auto handler) { AddMethod(table, name, this, handler); };
  add("GetExtensionUpgradeParams", &ExtensionDownload::GetExtensionUpgradeParams);
  add("GetExtensionUpgradeInfo", &ExtensionDownload::GetExtensionUpgradeInfo);
  add("DownloadExtension", &ExtensionDownload::DownloadExtension);
}

int ExtensionDownload::ReadAppIdentity(std::string* pn, std::string* tn) {
  std::string text;
  if (!ReadWholeFile(services_->GetExeDir() + "/app.json", &text))
    return kAppConfigMissing;
  Json::Value config;
  if (!ParseJsonObject(text, &config) || !GetString(config, "pn", pn) ||
      (tn && !GetString(config, "tn", tn)))
    return kAppConfigIncomplete;
  return 0;
}

void ExtensionDownload::GetExtensionUpgradeParams(const std::string& params, Callback* callback) {
  Json::Value root;
  std::string id;
  if (!ParseJsonObject(params, &root) || !GetString(root, "extension_id", &id) ||
      !IsIdentifier(id)) {
    scaffold::AnswerFailure(callback, scaffold::kBadParameters, params);
    return;
  }
  std::string cv = versions_->GetLatestInstalledVersion(id);
  std::string pn;
  int result = ReadAppIdentity(&pn, nullptr);
  if (result != 0) {
    scaffold::AnswerFailure(callback, result, "{}");
    return;
  }
  Json::Value answer(Json::objectValue);
  answer["pn"] = pn;
  answer["tn"] = id;
  answer["guid"] = "all";
  answer["cv"] = cv;
  answer["key"] = services_->settings().ambrel.request_key;
  std::string text = StyledJson(answer);
  scaffold::AnswerSuccess(callback, text);
  // The answer holds the request key, which stays out of the log.
  services_->Log(1, "EM::GetExtensionUpgradeParams pn=" + pn + " tn=" + id + " cv=" + cv);
}

void ExtensionDownload::GetExtensionUpgradeInfo(const std::string& params, Callback* callback) {
  Json::Value root;
  std::string id;
  if (!ParseJsonObject(params, &root) || !GetString(root, "extension_id", &id) ||
      !IsIdentifier(id)) {
    scaffold::AnswerFailure(callback, scaffold::kBadParameters, params);
    return;
  }
  std::string folder;
  int result = services_->get_dll_path(&folder);
  if (result != 0) {
    scaffold::AnswerFailure(callback, result, "{}");
    return;
  }
  std::string text;
  Json::Value manifest;
  std::string update_url;
  if (!ReadWholeFile(folder + "manifest.json", &text) || !ParseJsonObject(text, &manifest) ||
      !GetString(manifest, "update_url", &update_url)) {
    scaffold::AnswerFailure(callback, kManifestWithoutUpdateUrl, "{}");
    return;
  }
  std::string cv = versions_->GetLatestInstalledVersion(id);
  std::string pn, tn;
  result = ReadAppIdentity(&pn, &tn);
  if (result != 0) {
    scaffold::AnswerFailure(callback, result, "{}");
    return;
  }
  std::string key = services_->settings().ambrel.request_key;
  std::string body = "pn=" + FormEncode(pn) + "&tn=" + FormEncode(id) +
                     "&guid=all&cv=" + FormEncode(cv) + "&key=" + FormEncode(key);
  std::string answer =
      services_->NewConnection()->Post(update_url + "/tool/newframe/upg/check", body);
  if (answer.size() == 2)
    answer = "{}";
  scaffold::AnswerSuccess(callback, answer);
  services_->Log(1, "EM::GetExtensionUpgradeInfo " + answer);
}

namespace {

// A DownloadExtension transfer runs outside the Upgrade and DownLoadAndUnzip jobs: the progress
// callback the engine stores belongs to one of those, so this transfer's progress goes nowhere.
// It still stops when an Upgrade run is cancelled or the engine stops.
class ExtensionTransferClient : public lib_http::HttpConnection::Client {
 public:
  explicit ExtensionTransferClient(JobControl* jobs) : jobs_(jobs) {}
  void OnProgress(int) override {}
  bool IsCancelled() override { return jobs_->IsCancelled(); }

 private:
  JobControl* jobs_;
};

}  // namespace

void ExtensionDownload::DownloadExtension(const std::string& params, Callback* callback) {
  Json::Value root;
  if (params.empty() || params == "\"\"" || !ParseJson(params, &root) || !root.isObject() ||
      !root.isMember("config")) {
    scaffold::AnswerFailure(callback, scaffold::kBadParameters, "{}");
    return;
  }
  const Json::Value& config = root["config"];
  std::string id, url, md5, version;
  if (!GetString(config, "extension_id", &id) || !GetString(config, "extension_url", &url) ||
      !GetString(config, "extension_md5", &md5) ||
      !GetString(config, "extension_version", &version)) {
    scaffold::AnswerFailure(callback, scaffold::kBadParameters, params);
    return;
  }
  if (id.empty() || url.empty() || md5.empty() || version.empty()) {
    scaffold::AnswerFailure(callback, kEmptyDownloadParameter, "{}");
    return;
  }
  if (!IsIdentifier(id) || !IsIdentifier(version)) {
    scaffold::AnswerFailure(callback, scaffold::kBadParameters, params);
    return;
  }
  if (!jobs_->StartJob([=] { DownloadExtensionInner(id, url, md5, version, callback); }))
    scaffold::AnswerFailure(callback, scaffold::kHostNotReady, params);
}

// Downloads and unpacks in a staging folder beside the extensions tree and
// renames the result into place, so a failure never touches the installed
// version and a loaded library is replaced whole, never rewritten in place.
void ExtensionDownload::DownloadExtensionInner(const std::string& extension_id,
                                               const std::string& url,
                                               const std::string& md5,
                                               const std::string& version,
                                               Callback* callback) {
  std::string staging = services_->GetStagingRoot() + "/" + extension_id + "_" + version + "_" +
                        platform::base::NewUuidV4();
  std::string content = staging + "/content";
  std::string zip = staging + "/extension.zip";
  std::error_code error;
  auto fail = [&](const std::string& reason) {
    services_->Log(1, "EM::DownloadExtension " + reason + "url: " + url);
    std::error_code remove_error;
    fs::remove_all(staging, remove_error);
    scaffold::AnswerFailure(callback, kExtensionDownloadFailed, "{}");
  };
  if (!services_->file_system()->CreateFolders(content, &error)) {
    services_->Log(
        3, "[DefaultExtensionEngine::DownloadExtensionInner] create_directories failed! mag = " +
               error.message());
    fail("create folder failed: " + content + " ");
    return;
  }
  auto connection = services_->NewConnection();
  ExtensionTransferClient transfer(jobs_);
  bool downloaded = false;
  for (int attempt = 0; attempt < 3 && !downloaded; ++attempt) {
    downloaded = connection->Download(url, zip, &transfer);
    if (!downloaded)
      jobs_->Wait(kExtensionRetryWaitMs);
  }
  if (!downloaded) {
    fail("unzip failed: " + zip + " ");
    return;
  }
  if (ToUpper(Md5OfFile(zip)) != ToUpper(md5)) {
    fail("DownloadExtension md5 error: " + md5 + " ");
    return;
  }
  if (!unzip::UnzipToDir(zip, content)) {
    fail("unzip failed: " + zip + " ");
    return;
  }
  std::string parent = services_->GetExtensionsRoot() + "/" + extension_id;
  std::string final_folder = parent + "/" + version;
  if (!services_->file_system()->CreateFolders(parent, &error)) {
    fail("create folder failed: " + parent + " ");
    return;
  }
  // The new version takes the installed one's place in one step: a kill at any moment leaves one
  // whole version at the name, and the installed one, once replaced, lies in the staging folder,
  // which the next start empties.
  if (platform::base::ReplaceFolder(content, final_folder) != platform::base::kWholeFileOk) {
    fail("cannot move the new version into place ");
    return;
  }
  fs::remove_all(staging, error);
  Json::Value answer(Json::objectValue);
  answer[extension_id] = true;
  scaffold::AnswerSuccess(callback, StyledJson(answer));
}

}  // namespace ems
