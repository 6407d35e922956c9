// Installed plug-in versions, local page versions, page log lines and the
// signed-in user's identity.
#include <filesystem>

#include "plugins/ambrel/ambrel_util.h"
#include "plugins/ambrel/engine_versions.h"
#include "plugins/scaffold/method_answer.h"
#include "src/file_collector/upload_config_file.h"

namespace fs = std::filesystem;

namespace ems {

// Each name registered here is a method callers can invoke. The handlers share one shape: parse
// the JSON parameters, answer the callback exactly once, and return straight after a failure
// answer. GetLatestInstalledVersion is not registered; it serves C++ callers directly.
void Versions::AddMethods(MethodTable* table) {
  auto add = [&](const char* name, auto handler) { AddMethod(table, name, this, handler); };
  add("WriteLog", &Versions::WriteLog);
  add("GetExtensionVersions", &Versions::GetExtensionVersions);
  add("GetLatestExtensionVersion", &Versions::GetLatestExtensionVersion);
  add("GetAllExtensionsVersions", &Versions::GetAllExtensionsVersions);
  add("SetUserInfo", &Versions::SetUserInfo);
  add("GetNativeWebVersions", &Versions::GetNativeWebVersions);
}

// type and msg are required, log_name is optional. Without a log_name the message goes to the
// ordinary log with the "EM::WriteLog " prefix; with one it goes unprefixed to LogTo.
void Versions::WriteLog(const std::string& params, Callback* callback) {
  Json::Value root;
  int type = 0;
  std::string message;
  if (!ParseJsonObject(params, &root) || !GetInt(root, "type", &type) ||
      !GetString(root, "msg", &message)) {
    scaffold::AnswerFailure(callback, scaffold::kBadParameters, params);
    return;
  }
  std::string log_name;
  bool named = GetString(root, "log_name", &log_name);
  if (named && !IsSingleFileName(log_name)) {
    // The name becomes a file name beside the client's log.
    scaffold::AnswerFailure(callback, scaffold::kBadParameters, params);
    return;
  }
  // Answered before anything is logged, so "ret" : true means the parameters were accepted, not
  // that the message was written.
  scaffold::AnswerSuccess(callback, "{\n   \"ret\" : true\n}\n");
  if (named)
    services_->LogTo(type, message, log_name);
  else
    services_->Log(type, "EM::WriteLog " + message);
}

// This check also cleans up: a real folder that fails the manifest or dll_name test is deleted
// with everything in it. Since CollectVersions calls it for each subfolder, merely asking for
// versions can remove broken ones from disk. Pass only version folders, never an extension's own
// folder, which would normally have no manifest.json and be removed.
bool Versions::IsValidExtension(const std::string& folder) {
  std::error_code error;
  // symlink_status does not follow links, so a link to a folder is rejected here, before
  // remove_version can run, and stays on disk.
  if (!fs::is_directory(fs::symlink_status(folder, error)))
    return false;
  std::string manifest_path = folder + "/manifest.json";
  auto remove_version = [&](const std::string& reason) {
    if (!reason.empty())
      services_->Log(1, "DefaultExtensionEngine::IsValidExtension " + reason);
    // The error_code overload keeps a failed delete from throwing. The failure is logged and the
    // folder still counts as invalid, so the next listing tries again.
    std::error_code remove_error;
    fs::remove_all(folder, remove_error);
    if (remove_error)
      services_->Log(3, "DefaultExtensionEngine::IsValidExtension cannot delete " + folder + ": " +
                            remove_error.message());
    return false;
  };
  if (!fs::exists(manifest_path, error))
    return remove_version("manifest.json does not exit");
  std::string text;
  Json::Value manifest;
  std::string dll_name;
  // An unreadable manifest, broken JSON or a missing dll_name passes an empty reason, so the
  // folder is removed without a reason in the log.
  if (!ReadWholeFile(manifest_path, &text) || !ParseJsonObject(text, &manifest) ||
      !GetString(manifest, "dll_name", &dll_name))
    return remove_version("");
  std::string dll_path = folder + "/" + dll_name;
  // dll_name comes from the manifest and is joined to the folder path, so it must be a single file
  // name before the disk is asked about it.
  if (!IsSingleFileName(dll_name) || !fs::exists(dll_path, error))
    return remove_version("dll_name does not exit " + dll_path);
  return true;
}

// Names of the valid versions in |folder|; false when it cannot be listed.
bool Versions::CollectVersions(const std::string& folder, Json::Value* versions) {
  *versions = Json::Value(Json::arrayValue);
  std::error_code error;
  // Paths are gathered before any is checked, because IsValidExtension may delete folders and the
  // iterator should not be walking a directory that changes under it.
  std::vector<fs::path> entries;
  fs::directory_iterator it(folder, error);
  if (error)
    return false;
  for (; !error && it != fs::directory_iterator(); it.increment(error))
    entries.push_back(it->path());
  // A failed increment also ends the loop, so this test tells a complete listing from one cut
  // short; a partial list is never returned.
  if (error)
    return false;
  for (const fs::path& entry : entries) {
    // Kept apart from the listing's error: an entry whose status cannot be read is skipped without
    // failing the whole list.
    std::error_code status_error;
    if (fs::is_directory(fs::symlink_status(entry, status_error)) &&
        IsValidExtension(entry.string()))
      versions->append(entry.filename().string());
  }
  return true;
}

void Versions::GetExtensionVersions(const std::string& params, Callback* callback) {
  Json::Value root;
  std::string id;
  // The id becomes part of a path under the extensions root, so it must pass IsIdentifier before
  // the folder is built.
  if (!ParseJsonObject(params, &root) || !GetString(root, "extension_id", &id) ||
      !IsIdentifier(id)) {
    scaffold::AnswerFailure(callback, scaffold::kBadParameters, params);
    return;
  }
  Json::Value answer(Json::objectValue);
  Json::Value versions;
  std::string folder = services_->GetExtensionsRoot() + "/" + id;
  std::error_code error;
  // A missing or unlistable folder fails with the id mapped to false, while a folder without valid
  // versions succeeds with an empty array.
  if (!fs::is_directory(folder, error) || !CollectVersions(folder, &versions)) {
    answer[id] = false;
    scaffold::AnswerFailure(callback, kExtensionFolderMissing, StyledJson(answer));
    return;
  }
  answer[id] = versions;
  scaffold::AnswerSuccess(callback, StyledJson(answer));
  services_->Log(1, "EM::GetExtensionVersions");
}

std::string Versions::GetLatestInstalledVersion(const std::string& extension_id) {
  std::string best = "0.0.0.0";
  Json::Value versions;
  if (!IsIdentifier(extension_id) ||
      !CollectVersions(services_->GetExtensionsRoot() + "/" + extension_id, &versions))
    return best;
  for (const Json::Value& name : versions) {
    if (services_->CompareVersion(name.asString(), best) > 0)
      best = name.asString();
  }
  return best;
}

void Versions::GetLatestExtensionVersion(const std::string& params, Callback* callback) {
  Json::Value root;
  std::string id;
  if (!ParseJsonObject(params, &root) || !GetString(root, "extension_id", &id) ||
      !IsIdentifier(id)) {
    scaffold::AnswerFailure(callback, scaffold::kBadParameters, params);
    return;
  }
  Json::Value answer(Json::objectValue);
  std::string folder = services_->GetExtensionsRoot() + "/" + id;
  std::error_code error;
  Json::Value versions;
  if (!fs::is_directory(folder, error) || !CollectVersions(folder, &versions)) {
    answer[id] = false;
    scaffold::AnswerFailure(callback, kExtensionFolderMissing, StyledJson(answer));
    return;
  }
  std::string best = "0.0.0.0";
  for (const Json::Value& name : versions) {
    if (services_->CompareVersion(name.asString(), best) > 0)
      best = name.asString();
  }
  answer[id] = best;
  scaffold::AnswerSuccess(callback, StyledJson(answer));
  services_->Log(1, "EM::GetLatestExtensionVersion");
}

void Versions::GetAllExtensionsVersions(const std::string&, Callback* callback) {
  std::string root = services_->GetExtensionsRoot();
  std::error_code error;
  std::vector<fs::path> entries;
  fs::directory_iterator it(root, error);
  // When the root cannot be opened, error is already set, so the loop is skipped and the check
  // below answers the failure.
  for (; !error && it != fs::directory_iterator(); it.increment(error))
    entries.push_back(it->path());
  if (error || !fs::is_directory(root)) {
    scaffold::AnswerFailure(callback, kExtensionsRootMissing, "{}");
    return;
  }
  Json::Value answer;  // null when there is no extension folder at all
  for (const fs::path& entry : entries) {
    std::error_code status_error;
    if (!fs::is_directory(fs::symlink_status(entry, status_error)))
      continue;
    Json::Value versions;
    // An extension whose versions were all invalid still appears, with an empty array; one that
    // cannot be listed is left out.
    if (CollectVersions(entry.string(), &versions))
      answer[entry.filename().string()] = versions;
  }
  std::string text = StyledJson(answer);
  scaffold::AnswerSuccess(callback, text);
  services_->Log(1, "EM::GetAllExtensionsVersions " + text);
}

void Versions::SetUserInfo(const std::string& params, Callback* callback) {
  Json::Value root;
  std::string user_id, institution_id, description;
  if (!ParseJsonObject(params, &root) || !GetString(root, "user_id", &user_id) ||
      !GetString(root, "institution_id", &institution_id)) {
    scaffold::AnswerFailure(callback, scaffold::kBadParameters, params);
    return;
  }
  // The result is ignored on purpose: description is optional, unlike the two ids above.
  GetString(root, "description", &description);
  // The core, the host and the uploader use the same file from other
  // processes; its locked read-modify-write keeps their keys and ours.
  std::string tn_value = services_->tn();
  // The value names a folder under upload_config. If it is no identifier, nothing is stored, yet
  // the call still succeeds.
  if (IsIdentifier(tn_value)) {
    std::string folder = services_->data_folder() + "/upload_config/" + tn_value;
    std::string path = folder + "/upload_config.json";
    std::error_code error;
    fs::create_directories(folder, error);
    // Sets just these three keys and leaves the rest of the object alone; both update attempts
    // below share it.
    auto set_identity = [&](Json::Value* config) {
      (*config)["user_id"] = user_id;
      (*config)["institution_id"] = institution_id;
      (*config)["description"] = description;
      return true;
    };
    int result = file_collector::UpdateUploadConfig(path, false, set_identity);
    // Only kUnreadable leads to the second attempt. Any other failure is just logged, and the page
    // still gets its success answer.
    if (result == file_collector::kUnreadable) {
      // A missing or broken file starts from an empty object; one that
      // another writer created meanwhile is kept (the lock is ours here).
      result = file_collector::UpdateUploadConfig(path, true, [&](Json::Value* config) {
        std::string text;
        Json::Value existing;
        if (ReadWholeFile(path, &text) && ParseJsonObject(text, &existing))
          *config = existing;
        return set_identity(config);
      });
    }
    if (result != file_collector::kUpdated)
      services_->Log(3, "EM::SetUserInfo write failed, result = " + std::to_string(result));
  }
  scaffold::AnswerSuccess(callback, "{\"ret\":true}");
  services_->Log(1, "EM::SetUserInfo user_id=" + user_id + " institution_id=" + institution_id);
}

void Versions::GetNativeWebVersions(const std::string&, Callback* callback) {
  // app.json is the program folder's, as at initialisation, never the
  // working folder's.
  std::string text;
  Json::Value config;
  std::string tn;
  // tn is read from app.json on each call and must be an identifier, because it selects the folder
  // under localpages.
  if (!ReadWholeFile(services_->GetExeDir() + "/app.json", &text) ||
      !ParseJsonObject(text, &config) || !GetString(config, "tn", &tn) || !IsIdentifier(tn)) {
    scaffold::AnswerFailure(callback, kLocalPagesUnusable, "{}");
    return;
  }
  std::string folder = services_->data_folder() + "/localpages/" + tn;
  std::error_code error;
  std::vector<std::string> names;
  fs::directory_iterator it(folder, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    std::error_code status_error;
    // Page versions get no manifest check: every real subfolder is listed by name and nothing is
    // deleted.
    if (fs::is_directory(fs::symlink_status(it->path(), status_error)))
      names.push_back(it->path().filename().string());
  }
  if (error || !fs::is_directory(folder)) {
    Json::Value answer(Json::objectValue);
    // The error code matches the app.json failure above; the body differs, "versions" : 0 here
    // against {} there.
    answer["versions"] = 0;
    scaffold::AnswerFailure(callback, kLocalPagesUnusable, StyledJson(answer));
    return;
  }
  Json::Value answer(Json::objectValue);
  // Created as an array up front, so a folder without versions answers [] rather than null.
  answer["versions"] = Json::Value(Json::arrayValue);
  for (const std::string& name : names)
    answer["versions"].append(name);
  std::string answer_text = StyledJson(answer);
  scaffold::AnswerSuccess(callback, answer_text);
  services_->Log(1, "EM::GetNativeWebVersions " + answer_text);
}

}  // namespace ems
