// Page methods of the doodle file store.
#include "plugins/ambrel/engine_file_store.h"
#include "plugins/ambrel/ambrel_util.h"
#include "plugins/scaffold/method_answer.h"

namespace ems {

// Turns page calls with JSON parameters into operations on one DoodleFileStore, which this object
// creates and owns. A handler parses its parameters, holds paths against the store's own rule and
// only then touches the store, answering the callback once on whichever route it leaves. Start and
// Stop pass straight through to the store, whose Stop writes out what is still queued and ends the
// writer.
DoodleFiles::DoodleFiles(const std::string& root)
    : store_(std::make_unique<DoodleFileStore>(root)) {}

// The owner may have called Stop already, so the store's Stop has to bear a second call.
DoodleFiles::~DoodleFiles() {
  store_->Stop();
}

void DoodleFiles::Start() {
  store_->Start();
}

void DoodleFiles::Stop() {
  store_->Stop();
}

void DoodleFiles::AddMethods(MethodTable* table) {
  auto add = [&](const char* name, auto handler) { AddMethod(table, name, this, handler); };
  add("WriteFile", &DoodleFiles::WriteFile);
  add("ReadFile", &DoodleFiles::ReadFile);
  add("ListFile", &DoodleFiles::ListFile);
  add("RemoveDirs", &DoodleFiles::RemoveDirs);
}

void DoodleFiles::WriteFile(const std::string& params, Callback* callback) {
  Json::Value root;
  std::string path, content;
  int mode = 0;
  // A missing mode is refused just like a value other than 0 or 1; the initial 0 is no default.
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
  if (store_->Write(path, mode, content))
    scaffold::AnswerSuccess(callback, "{}");
  else
    scaffold::AnswerFailure(callback, kDoodleWriteNotQueued, params);
}

void DoodleFiles::ReadFile(const std::string& params, Callback* callback) {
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
  if (!store_->Read(path, &content)) {
    scaffold::AnswerFailure(callback, kDoodleWriteNotQueued, params);
    return;
  }
  Json::Value answer(Json::objectValue);
  answer["content"] = content;
  scaffold::AnswerSuccess(callback, StyledJson(answer));
}

void DoodleFiles::ListFile(const std::string& params, Callback* callback) {
  Json::Value root;
  std::string path;
  if (!ParseJsonObject(params, &root) || !GetString(root, "path", &path)) {
    scaffold::AnswerFailure(callback, scaffold::kBadParameters, params);
    return;
  }
  // An empty path skips the path rule here, unlike in ReadFile and WriteFile, and goes to List as
  // it is.
  if (!path.empty() && !DoodleFileStore::IsValidPath(path)) {
    scaffold::AnswerFailure(callback, kDoodlePathRefused, params);
    return;
  }
  Json::Value answer(Json::objectValue);
  // The list starts as null and becomes an array with the first append, so an empty listing
  // answers null, not [].
  answer["file_list"] = Json::Value();
  for (const std::string& name : store_->List(path))
    answer["file_list"].append(name);
  scaffold::AnswerSuccess(callback, StyledJson(answer));
}

void DoodleFiles::RemoveDirs(const std::string& params, Callback* callback) {
  Json::Value root;
  if (!ParseJsonObject(params, &root) || !root["paths"].isArray()) {
    scaffold::AnswerFailure(callback, scaffold::kBadParameters, params);
    return;
  }
  std::vector<std::string> paths;
  // Entries that are no string or break the path rule are dropped without failing the call: of
  // ["a", 5] the 5 is skipped.
  for (const Json::Value& item : root["paths"]) {
    if (item.isString() && DoodleFileStore::IsValidPath(item.asString()))
      paths.push_back(item.asString());
  }
  if (store_->Remove(paths))
    scaffold::AnswerSuccess(callback, "{}");
  else
    scaffold::AnswerFailure(callback, kDoodleRemoveNotQueued, params);
}

}  // namespace ems
