#include "src/browser/client_context.h"

#include <json/json.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "platform/os/folders.h"

namespace Corvane {
namespace {

bool ParseJson(const std::string& text, Json::Value* root) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), root, &errors);
}

std::string TextMember(const Json::Value& object, const char* name) {
  const Json::Value& value = object[name];
  return value.isString() ? value.asString() : std::string();
}

}  // namespace

ClientContext* ClientContext::GetInstance() {
  static ClientContext* instance = [] {
    auto* context = new ClientContext();
    context->LoadLoaclConfig();
    return context;
  }();
  return instance;
}

ClientContext::ClientContext() = default;

bool ClientContext::LoadLoaclConfig() {
  std::string folder = platform::os::GetProgramFolder();
  if (folder.empty())
    return false;
  return LoadAppConfig(folder + "/app.json");
}

bool ClientContext::LoadAppConfig(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file)
    return false;
  std::stringstream text;
  text << file.rdbuf();
  Json::Value root;
  if (!ParseJson(text.str(), &root) || !root.isObject())
    return false;
  for (const char* key : {"server_url", "tn", "pn", "share_memory"}) {
    if (!root.isMember(key))
      return false;
  }
  const Json::Value& framework = root["vorla_framework_config"];
  bool disable = false;
  if (framework.isObject() && framework["disable_multi_process_mode"].isBool())
    disable = framework["disable_multi_process_mode"].asBool();
  std::lock_guard<std::mutex> lock(lock_);
  tn_ = TextMember(root, "tn");
  sls_log_project_name_ = TextMember(root, "sls_log_project_name");
  sls_log_end_point_ = TextMember(root, "sls_log_end_point");
  disable_multi_process_mode_ = disable;
  return true;
}

std::string ClientContext::GetTn() {
  std::lock_guard<std::mutex> lock(lock_);
  return tn_;
}

bool ClientContext::disable_multi_process_mode() {
  std::lock_guard<std::mutex> lock(lock_);
  return disable_multi_process_mode_;
}

std::string ClientContext::sls_log_end_point() {
  std::lock_guard<std::mutex> lock(lock_);
  return sls_log_end_point_;
}

std::string ClientContext::sls_log_project_name() {
  std::lock_guard<std::mutex> lock(lock_);
  return sls_log_project_name_;
}

void ClientContext::ParseProxyData(const std::string& text) {
  Json::Value root;
  if (!ParseJson(text, &root) || !root.isObject() || !root["data"].isArray())
    return;
  std::lock_guard<std::mutex> lock(lock_);
  for (const Json::Value& entry : root["data"]) {
    if (!entry.isObject() || !entry["agency_ip"].isString() || !entry["user_name"].isString() ||
        !entry["password"].isString()) {
      continue;
    }
    proxy_list_[entry["agency_ip"].asString()] = {entry["user_name"].asString(),
                                                  entry["password"].asString()};
  }
}

void ClientContext::SetRequestParameters(const std::string& text) {
  std::lock_guard<std::mutex> lock(lock_);
  request_parameters_ = text;
}

std::map<std::string, std::pair<std::string, std::string>> ClientContext::proxy_list() {
  std::lock_guard<std::mutex> lock(lock_);
  return proxy_list_;
}

}  // namespace Corvane
