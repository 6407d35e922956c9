// Page methods of the doodle file store.
#include "plugins/ambrel/ambrel_util.h"
#include "plugins/ambrel/default_extension_engine.h"
#include "plugins/scaffold/method_answer.h"

namespace ems {

void DefaultExtensionEngine::OnCallMethod_WriteFile(const std::string& params,
                                                    Callback* callback) {
  Json::Value root;
  std::string path, content;
  int mode = 0;
  if (!ParseJsonObject(params, &root) || !GetString(root, "path", &path) ||
      !GetString(root, "content", &content) || !GetInt(root, "mode", &mode) ||
      (mode != 0 && mode != 1)) {
    scaffold::AnswerFailure(callback, scaffold::kBadParameters, params);
    return;
  }
  if (!DoodleFileStore::IsValidPath(path)) {
    scaffold::AnswerFailure(callback, kDoodlePathRefused, params);
    return;
  }
  if (doodle_->Write(path, mode, content))
    scaffold::AnswerSuccess(callback, "{}");
  else
    scaffold::AnswerFailure(callback, kDoodleWriteNotQueued, params);
}

void DefaultExtensionEngine::OnCallMethod_ReadFile(const std::string& params,
                                                   Callback* callback) {
  Json::Value root;
  std::string path;
  if (!ParseJsonObject(params, &root) || !GetString(root, "path", &path)) {
    scaffold::AnswerFailure(callback, scaffold::kBadParameters, params);
    return;
  }
  if (!DoodleFileStore::IsValidPath(path)) {
    scaffold::AnswerFailure(callback, kDoodlePathRefused, params);
    return;
  }
  std::string content;
  if (!doodle_->Read(path, &content)) {
    scaffold::AnswerFailure(callback, kDoodleWriteNotQueued, params);
    return;
  }
  Json::Value answer(Json::objectValue);
  answer["content"] = content;
  scaffold::AnswerSuccess(callback, StyledJson(answer));
}

void DefaultExtensionEngine::OnCallMethod_ListFile(const std::string& params,
                                                   Callback* callback) {
  Json::Value root;
  std::string path;
  if (!ParseJsonObject(params, &root) || !GetString(root, "path", &path)) {
    scaffold::AnswerFailure(callback, scaffold::kBadParameters, params);
    return;
  }
  if (!path.empty() && !DoodleFileStore::IsValidPath(path)) {
    scaffold::AnswerFailure(callback, kDoodlePathRefused, params);
    return;
  }
  Json::Value answer(Json::objectValue);
  answer["file_list"] = Json::Value();
  for (const std::string& name : doodle_->List(path))
    answer["file_list"].append(name);
  scaffold::AnswerSuccess(callback, StyledJson(answer));
}

void DefaultExtensionEngine::OnCallMethod_RemoveDirs(const std::string& params,
                                                     Callback* callback) {
  Json::Value root;
  if (!ParseJsonObject(params, &root) || !root["paths"].isArray()) {
    scaffold::AnswerFailure(callback, scaffold::kBadParameters, params);
    return;
  }
  std::vector<std::string> paths;
  for (const Json::Value& item : root["paths"]) {
    if (item.isString() && DoodleFileStore::IsValidPath(item.asString()))
      paths.push_back(item.asString());
  }
  if (doodle_->Remove(paths))
    scaffold::AnswerSuccess(callback, "{}");
  else
    scaffold::AnswerFailure(callback, kDoodleRemoveNotQueued, params);
}

}  // namespace ems
