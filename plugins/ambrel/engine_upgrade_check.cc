// The update check of the local pages: the signed request for the newest
// versions, what of its answer is newer than what is installed, and the
// check that every name in a description is safe to become a path.
#include <algorithm>
#include <set>

#include "plugins/ambrel/ambrel_util.h"
#include "plugins/ambrel/engine_upgrade.h"
#include "plugins/scaffold/method_answer.h"

namespace ems {

namespace {

std::string VersionIn(const std::string& file) {
  std::string text;
  Json::Value root;
  std::string version;
  if (ReadWholeFile(file, &text) && ParseJsonObject(text, &root) &&
      GetString(root, "version", &version))
    return version;
  return "1.0.0.0";
}

}  // namespace

std::string PageUpgrade::GetIndexVersion() {
  return VersionIn(services_->GetLocalPagesDir() + "/index_version.json");
}

std::string PageUpgrade::GetModuleVersion(const std::string& module) {
  return VersionIn(services_->GetLocalPagesDir() + "/" + module + "/version.json");
}

// Appends the key as one more field, sorts the fields and hashes the joined text, so the order of
// the input fields does not matter: pn=a&tn=b with key K is hashed as key=K&pn=a&tn=b.
std::string PageUpgrade::MakeSign(const std::string& text) {
  std::string key = services_->settings().ambrel.signing_key;
  std::vector<std::string> pieces = SplitString(text + "&key=" + key, "&");
  std::sort(pieces.begin(), pieces.end());
  std::string joined;
  for (size_t i = 0; i < pieces.size(); ++i)
    joined += (i ? "&" : "") + pieces[i];
  return Md5OfText(joined);
}

void PageUpgrade::CheckForUpgrade(const std::string& params, Callback* callback) {
  Json::Value root;
  std::string type, module;
  if (!ParseJsonObject(params, &root) || !GetString(root, "upgrade_type", &type)) {
    scaffold::AnswerFailure(callback, scaffold::kBadParameters, params);
    return;
  }
  // A module_name is required only for a module check, where it becomes a folder name in
  // GetModuleVersion; for index and all it stays empty.
  if (type == "module") {
    if (!GetString(root, "module_name", &module) || !IsIdentifier(module)) {
      scaffold::AnswerFailure(callback, scaffold::kBadParameters, params);
      return;
    }
  } else if (type != "index" && type != "all") {
    scaffold::AnswerFailure(callback, scaffold::kBadParameters, params);
    return;
  }
  GetUpgradeInfo(type, callback, module);
  services_->Log(1, "EM::_CheckForUpdates upgrade_type=" + type);
}

void PageUpgrade::GetUpgradeInfo(const std::string& type,
                                 Callback* callback,
                                 const std::string& module) {
  // For all, only the index version is sent; the modules' versions are compared here when the
  // answer arrives.
  std::string web_version = type == "module" ? GetModuleVersion(module) : GetIndexVersion();
  char device_id[64] = {0};
  // The context's lock is held across the host calls. With no context, host or delegate the buffer
  // stays zeroed and guid is sent empty.
  if (ExtensionContext* context = services_->context()) {
    std::lock_guard<std::recursive_mutex> lock(context->lock());
    if (auto* host = context->host()) {
      if (auto* api = host->GetApiDelegate())
        api->GetDeviceId(device_id, sizeof(device_id));
    }
  }
  std::vector<std::pair<std::string, std::string>> fields = {
      {"pn", services_->pn()}, {"tn", services_->tn()}, {"web_version", web_version},
      {"upgrade_type", type},  {"module", module},      {"platform", "Windows"},
      {"guid", device_id}};
  // The sign covers the raw values; the body carries them form-encoded.
  std::string raw, body;
  for (const auto& field : fields) {
    raw += (raw.empty() ? "" : "&") + field.first + "=" + field.second;
    body += (body.empty() ? "" : "&") + field.first + "=" + FormEncode(field.second);
  }
  std::string sign = MakeSign(raw);
  body += "&sign=" + sign;
  std::string url = services_->server_url() + "/architecture/get/update/info";
  // The job copies url and body, since it may run on after this call returns. Once it has started,
  // RequestUpgradeInfo gives the answer; here one is given only when no job starts.
  if (!jobs_->StartJob([=] { RequestUpgradeInfo(url, body, callback); })) {
    scaffold::AnswerFailure(callback, scaffold::kHostNotReady, "{}");
    return;
  }
  services_->Log(1, "EM::GetUpgradeInfo " + raw + "&sign=" + sign);
}

void PageUpgrade::RequestUpgradeInfo(const std::string& url,
                                     const std::string& body,
                                     Callback* callback) {
  std::string answer = services_->NewConnection()->Post(url, body);
  if (answer.empty()) {
    scaffold::AnswerFailure(callback, kEmptyServiceAnswer, "{}");
    return;
  }
  Json::Value root;
  // An answer without a data object cannot be compared with what is installed, so the page gets it
  // unchanged, as a success.
  if (!ParseJson(answer, &root) || !root.isObject() || !root["data"].isObject()) {
    scaffold::AnswerSuccess(callback, answer);
    return;
  }
  scaffold::AnswerSuccess(callback, CountNeededUpgrades(root["data"]) > 0 ? answer : "{}");
}

int PageUpgrade::CountNeededUpgrades(const Json::Value& description) {
  std::string type;
  if (!GetString(description, "upgrade_type", &type) || !description.isMember("upgrade_info"))
    return 0;
  const Json::Value& info = description["upgrade_info"];
  std::set<std::string> needed;
  auto check_extensions = [&](const Json::Value& item) {
    const Json::Value& list = item["extensions"];
    if (!list.isArray())
      return;
    for (const Json::Value& extension : list) {
      std::string version, name;
      if (GetString(extension, "version", &version) &&
          GetString(extension, "extension_name", &name) && IsIdentifier(name) &&
          IsIdentifier(version) &&
          !PathExists(services_->GetExtensionsRoot() + "/" + name + "/" + version))
        needed.insert(name + "/" + version);
    }
  };
  auto check_index = [&](const Json::Value& item) {
    std::string version;
    if (!GetString(item, "version", &version))
      return;
    if (services_->CompareVersion(version, GetIndexVersion()) > 0)
      needed.insert("index.html");
    // Runs even when the page is current, since its plug-ins may still be missing.
    check_extensions(item);
  };
  auto check_module = [&](const Json::Value& item) {
    std::string module, version;
    if (!GetString(item, "module_name", &module) || !GetString(item, "version", &version) ||
        !IsIdentifier(module))
      return;
    if (services_->CompareVersion(version, GetModuleVersion(module)) > 0)
      needed.insert(module);
    check_extensions(item);
  };
  if (type == "index" || type == "module") {
    if (!info.isArray() || info.size() != 1)
      return 0;
    if (type == "index")
      check_index(info[0]);
    else
      check_module(info[0]);
  } else if (type == "all") {
    if (!info.isArray())
      return 0;
    for (const Json::Value& item : info) {
      std::string module;
      if (!GetString(item, "module_name", &module))
        continue;
      if (module == "index")
        check_index(item);
      else
        check_module(item);
    }
  }
  return static_cast<int>(needed.size());
}

// Every name that becomes a path must be a plain identifier.
bool PageUpgrade::IsSafeDescription(const Json::Value& description) {
  // Runs before the job starts, so that one bad name refuses the whole request. Only strings are
  // judged: a missing or differently typed field passes here and is left to the download steps.
  const Json::Value& info = description["upgrade_info"];
  if (!info.isArray())
    return true;  // the worker answers 2 for this itself
  for (const Json::Value& item : info) {
    if (!item.isObject())
      continue;
    if (item.isMember("module_name") && item["module_name"].isString() &&
        !IsIdentifier(item["module_name"].asString()))
      return false;
    if (item.isMember("version") && item["version"].isString() &&
        !IsIdentifier(item["version"].asString()))
      return false;
    // On a const value, operator[] gives null for a missing key and adds nothing, so an entry
    // without plug-ins is simply skipped.
    const Json::Value& extensions = item["extensions"];
    if (!extensions.isArray())
      continue;
    for (const Json::Value& extension : extensions) {
      if (!extension.isObject())
        continue;
      for (const char* key : {"extension_name", "version"}) {
        if (extension.isMember(key) && extension[key].isString() &&
            !IsIdentifier(extension[key].asString()))
          return false;
      }
    }
  }
  return true;
}

}  // namespace ems
