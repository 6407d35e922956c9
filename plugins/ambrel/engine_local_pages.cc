// The pages' own files: folder removal, download-and-unzip into a folder,
// existence checks and clearing of the resource folder.
#include <filesystem>

#include "plugins/ambrel/ambrel_util.h"
#include "plugins/ambrel/engine_local_pages.h"
#include "plugins/ambrel/unzip/unzip_to_dir.h"
#include "plugins/scaffold/method_answer.h"

namespace fs = std::filesystem;

namespace ems {

// Serves page requests that remove, fetch, check and clear files, with the folders and paths the
// page names held strictly below the data folder. Most requests are done within the call; a
// download claims the single busy slot of the shared JobControl and runs as a job, which fetches a
// zip, checks its MD5, unpacks it and renames the result. Whoever claimed the slot must release it
// on every way out, or later downloads are refused with -5.
LocalPagesStore::LocalPagesStore(EngineServices* services, JobControl* jobs)
    : services_(services), jobs_(jobs) {}

void LocalPagesStore::AddMethods(MethodTable* table) {
  auto add = [&](const char* name, auto handler) { AddMethod(table, name, this, handler); };
  add("Removedir", &LocalPagesStore::Removedir);
  add("DownLoadAndUnzip", &LocalPagesStore::DownLoadAndUnzip);
  add("GetTnPath", &LocalPagesStore::GetTnPath);
  add("CheckFileExist", &LocalPagesStore::CheckFileExist);
  add("DeleteOtherDirs", &LocalPagesStore::DeleteOtherDirs);
}

void LocalPagesStore::Removedir(const std::string& params, Callback* callback) {
  Json::Value root;
  std::string path;
  if (!ParseJsonObject(params, &root) || !GetString(root, "path", &path) ||
      !IsStrictlyBelow(services_->data_folder(), path)) {
    scaffold::AnswerFailure(callback, scaffold::kBadParameters, params);
    return;
  }
  std::error_code error;
  // symlink_status does not follow links, so a link to a folder counts as no folder and gets -2,
  // as does a missing path.
  if (!fs::is_directory(fs::symlink_status(path, error))) {
    scaffold::AnswerFailure(callback, -2, "delete fail, path not exists");
    return;
  }
  ClearOld(path, true);
  // Success is judged by looking again, since ClearOld's outcome is not used here; a link left
  // without its target would still count as present.
  if (fs::exists(fs::symlink_status(path, error))) {
    scaffold::AnswerFailure(callback, -1, "delete fail");
    return;
  }
  scaffold::AnswerSuccess(callback, "delete success");
}

void LocalPagesStore::DownLoadAndUnzip(const std::string& params, Callback* callback) {
  // This early look answers -5 before the parameters are even parsed. It claims nothing:
  // BeginBusyJob below decides, as another download may begin in between.
  if (jobs_->busy()) {
    scaffold::AnswerFailure(callback, -5, "download exists");
    return;
  }
  Json::Value root;
  std::string folder, url, md5, file_name;
  if (!ParseJsonObject(params, &root) || !GetString(root, "file_path", &folder) ||
      !GetString(root, "file_url", &url) || !GetString(root, "file_md5", &md5) ||
      !GetString(root, "file_name", &file_name) ||
      !IsStrictlyBelow(services_->data_folder(), folder) || !IsSingleFileName(file_name)) {
    scaffold::AnswerFailure(callback, scaffold::kBadParameters, params);
    return;
  }
  if (!jobs_->BeginBusyJob(callback, 1, 1)) {
    scaffold::AnswerFailure(callback, -5, "download exists");
    return;
  }
  // The lambda copies the strings because the job outlives this call. If no job starts, the worker
  // never runs to release the slot, so it is released here.
  if (!jobs_->StartJob([=] { DownLoadAndUnzipWorker(folder, url, md5, file_name, callback); })) {
    jobs_->EndBusyJob();
    scaffold::AnswerFailure(callback, scaffold::kHostNotReady, params);
  }
}

void LocalPagesStore::DownLoadAndUnzipWorker(const std::string& folder,
                                             const std::string& url,
                                             const std::string& md5,
                                             const std::string& file_name,
                                             Callback* callback) {
  // The name is the same for each download into this folder; the busy slot keeps two jobs from
  // writing it at once.
  std::string zip = folder + "/tmp.zip";
  std::error_code error;
  if (!services_->file_system()->CreateFolders(folder, &error)) {
    std::string text = "create dir error, msg = " + error.message();
    services_->Log(3, text);
    // The slot is freed before the answer, so a page that reacts by asking again is not refused
    // with -5.
    jobs_->EndBusyJob();
    scaffold::AnswerFailure(callback, -1, text);
    return;
  }
  int code = 0;
  std::string text = "download,unzip and rename success";
  bool downloaded = false;
  auto connection = services_->NewConnection();
  // Up to three attempts, with a wait after the first and second only; a cancelled job does not
  // wait.
  for (int attempt = 0; attempt < 3 && !downloaded; ++attempt) {
    downloaded = connection->Download(url, zip, jobs_);
    if (!downloaded && attempt < 2 && !jobs_->IsCancelled())
      jobs_->Wait(kUnzipRetryWaitMs);
  }
  // The first failing step sets the code and skips the rest, so nothing is unpacked before its
  // digest matches. Both digests are compared in upper case, as hex digits may come in either
  // case.
  if (!downloaded) {
    code = -2;
    text = "download file error";
  } else if (ToUpper(Md5OfFile(zip)) != ToUpper(md5)) {
    code = -3;
    text = "file md5 error";
  } else if (!unzip::UnzipToDir(zip, folder)) {
    code = -4;
    text = "unzip file error";
  } else if (url.find('/') == std::string::npos || url.find('.') == std::string::npos) {
    code = -6;
    text = "rename file error pls chek file_url type";
  } else {
    // The archive is expected to hold one entry named like itself without the last extension:
    // x/lesson.v2.zip gives lesson.v2, looked for in the folder and renamed to file_name. A URL
    // ending in a slash gives an empty base and -6.
    std::string name = url.substr(url.rfind('/') + 1);
    std::string base = name.substr(0, name.rfind('.'));
    std::string source = folder + "/" + base;
    if (base.empty() || !IsSingleFileName(base) || !fs::exists(fs::symlink_status(source, error))) {
      code = -6;
      text = "rename file error original_name not exist";
    } else if (!services_->file_system()->RenameNoReplace(source, folder + "/" + file_name,
                                                          &error)) {
      code = -6;
      text = "rename file error target_name exists or cannot be renamed";
    }
  }
  // The zip must go before the slot is freed, since the next job may use the same path.
  ClearOld(zip, true);
  jobs_->EndBusyJob();
  scaffold::AnswerFailure(callback, code, text);
}

void LocalPagesStore::GetTnPath(const std::string&, Callback* callback) {
  Json::Value answer(Json::objectValue);
  answer["path"] = services_->GetLocalPagesDir();
  scaffold::AnswerSuccess(callback, StyledJson(answer));
}

void LocalPagesStore::CheckFileExist(const std::string& params, Callback* callback) {
  Json::Value root;
  std::string path;
  if (!ParseJsonObject(params, &root) || !GetString(root, "file_name", &path) ||
      !IsStrictlyBelow(services_->data_folder(), path)) {
    scaffold::AnswerFailure(callback, scaffold::kBadParameters, params);
    return;
  }
  std::error_code error;
  // Unlike the check in Removedir this follows links, so a link without its target counts as
  // absent; a failed lookup does too.
  if (fs::exists(path, error))
    scaffold::AnswerSuccess(callback, "{\n   \"result\" : true\n}\n");
  else
    scaffold::AnswerFailure(callback, -1, "{\n   \"result\" : false\n}\n");
  services_->Log(1, "EM::CheckFileExist file_path=" + path);
}

void LocalPagesStore::DeleteOtherDirs(const std::string& params, Callback* callback) {
  Json::Value root;
  std::string keep;
  if (!ParseJsonObject(params, &root) || !GetString(root, "dir", &keep)) {
    scaffold::AnswerFailure(callback, scaffold::kBadParameters, params);
    return;
  }
  // Only the direct children of the resource folder are compared by name;
  // the kept child keeps all of its content.
  std::string resource = services_->GetLocalPagesDir() + "/resource";
  std::error_code error;
  // Paths are collected first because removing entries during the iteration may change what the
  // iterator meets. Plain files are collected as well as folders, and a name that matches no child
  // spares none. A missing resource folder sets the error and leaves the list empty.
  std::vector<fs::path> doomed;
  fs::directory_iterator it(resource, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    if (it->path().filename().string() != keep)
      doomed.push_back(it->path());
  }
  for (const fs::path& path : doomed) {
    // A fresh error code per entry lets the others be removed when one fails; the answer is 0
    // either way.
    std::error_code remove_error;
    fs::remove_all(path, remove_error);
  }
  scaffold::AnswerFailure(callback, 0, "");
}

}  // namespace ems
