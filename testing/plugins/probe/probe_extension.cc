// A bare plug-in (no scaffold) whose load behaviour a test sets through
// behaviour.json beside the library:
//   {"initialize": <result>, "uninitialize": <result>}
// Page methods: Version answers {"version": "<PROBE_VERSION>"};
// RefuseUninitialize {"refuse": bool} sets the Uninitialize result to -1 or 0.
// Hold answers {"held":true} and keeps its callback; AnswerHeld answers the
// kept callback again with {"late":true}, then its own with {}: a plug-in
// that outlives a refused unload still uses the callbacks it was given.
#include <dlfcn.h>
#include <json/json.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/base/json.h"
#include "platform/base/whole_file.h"
#include "zarn/extension/zarn_extension.h"

#ifndef PROBE_VERSION
#define PROBE_VERSION "0"
#endif

namespace {

std::string OwnFolder() {
  Dl_info info;
  if (!dladdr(reinterpret_cast<void*>(&OwnFolder), &info) || !info.dli_fname)
    return ".";
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

Json::Value ReadJson(const std::string& text) {
  Json::Value root;
  if (!platform::base::ParseJsonObject(text, &root))
    return Json::Value(Json::objectValue);
  return root;
}

void Answer(zarn::extension::IExtensionMethodCallback* callback, const std::string& text) {
  callback->OnSucceed(text.c_str(), static_cast<int>(text.size()));
}

class ProbeExtension : public zarn::extension::IExtension {
 public:
  int Initialize(zarn::extension::IExtensionManager*,
                 zarn::extension::IExtensionEventNotify*) override {
    std::string text;
    platform::base::ReadWholeFile(OwnFolder() + "/behaviour.json", &text);
    Json::Value behaviour = ReadJson(text);
    int initialize = behaviour["initialize"].isInt() ? behaviour["initialize"].asInt() : 0;
    uninitialize_ = behaviour["uninitialize"].isInt() ? behaviour["uninitialize"].asInt() : 0;
    return initialize;
  }
  int Uninitialize() override { return uninitialize_.load(); }
  int CallMethod(const char* method,
                 int,
                 const char* params,
                 int,
                 zarn::extension::IExtensionMethodCallback* callback) override {
    std::string name = method ? method : "";
    if (name == "Version") {
      Answer(callback, std::string("{\"version\":\"") + PROBE_VERSION + "\"}");
    } else if (name == "Hold") {
      Answer(callback, "{\"held\":true}");
      held_ = callback;
    } else if (name == "AnswerHeld") {
      if (zarn::extension::IExtensionMethodCallback* held = held_.exchange(nullptr))
        Answer(held, "{\"late\":true}");
      Answer(callback, "{}");
    } else if (name == "RefuseUninitialize") {
      uninitialize_ = ReadJson(params ? params : "")["refuse"].asBool() ? -1 : 0;
      Answer(callback, "{}");
    } else {
      callback->OnFailed(1, name.c_str(), static_cast<int>(name.size()));
    }
    return 0;
  }

 private:
  std::atomic<int> uninitialize_{0};
  std::atomic<zarn::extension::IExtensionMethodCallback*> held_{nullptr};
};

ProbeExtension probe;

}  // namespace

extern "C" int GetIExtension(zarn::extension::IExtension** out) {
  if (out)
    *out = &probe;
  return 0;
}
