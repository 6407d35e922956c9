/*
 * Serves a page that saves crash recovery records through the host and then reads back what the
 * host handed over after a crash. Initialize keeps the context and registers this object with the
 * host's delegate, and DispatchMethod answers page calls from that same context. InitCrashRecovery
 * fills the recovery fields and RecoveredText turns them into JSON, both under lock_, so the two
 * may run on different threads.
 */
#include "testing/plugins/recovery/recovery_extension_engine.h"

#include <json/json.h>

#include <memory>

#include "platform/base/json.h"
#include "plugins/scaffold/method_answer.h"

namespace ems {
namespace {

constexpr char kExtensionId[] = "recovery";
// Leaves out the terminating NUL: the array is 9 bytes, the length passed on is 8.
constexpr int kExtensionIdLength = static_cast<int>(sizeof(kExtensionId) - 1);

}  // namespace

int RecoveryExtensionEngine::Initialize(ExtensionContext* context) {
  context_ = context;
  // A missing host or delegate is not an error here; it shows later, when SaveRecord answers
  // kHostNotReady.
  if (auto* host = context->host()) {
    if (auto* recovery = host->GetCrashRecoveryDelegate()) {
      recovery->RegisterHeartBeat(this, kExtensionId, kExtensionIdLength);
      recovery->NotifyInitFinish(kExtensionId, kExtensionIdLength);
    }
  }
  return 0;
}

int RecoveryExtensionEngine::UnInitialize() {
  return 0;
}

void RecoveryExtensionEngine::DispatchMethod(const std::string& method,
                                             const std::string& params,
                                             zarn::extension::IExtensionMethodCallback* callback) {
  if (method == "Recovered") {
    scaffold::AnswerSuccess(callback, RecoveredText());
    return;
  }
  if (method != "SaveRecord") {
    scaffold::AnswerFailure(callback, scaffold::kNoSuchMethod, method);
    return;
  }
  Json::Value args;
  // A missing member reads as null and so fails isString(); empty strings pass.
  if (!platform::base::ParseJsonObject(params, &args) || !args["key"].isString() || !args["data"].isString()) {
    scaffold::AnswerFailure(callback, scaffold::kBadParameters, params);
    return;
  }
  auto* host = context_ ? context_->host() : nullptr;
  auto* recovery = host ? host->GetCrashRecoveryDelegate() : nullptr;
  auto* store = recovery ? recovery->GetPersistentStore(kExtensionId, kExtensionIdLength) : nullptr;
  if (!store) {
    scaffold::AnswerFailure(callback, scaffold::kHostNotReady, "");
    return;
  }
  const std::string key = args["key"].asString();
  const std::string data = args["data"].asString();
  Json::Value result;
  result["ret"] = store->Save(key.c_str(), static_cast<int>(key.size()), data.c_str(),
                              static_cast<int>(data.size()));
  scaffold::AnswerSuccess(callback, platform::base::WriteCompactJson(result));
}

// Takes ownership of records, which must come from new char[] or be null. The text is copied by
// length, so embedded NULs survive, while length_ keeps the raw number even when nothing was
// copied.
int RecoveryExtensionEngine::InitCrashRecovery(bool recover, char* records, int length) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    ++calls_;
    recover_ = recover;
    records_ = records && length > 0 ? std::string(records, static_cast<size_t>(length)) : "";
    length_ = length;
  }
  delete[] records;
  return 0;
}

int RecoveryExtensionEngine::HeartBeat(zarn::extension::IExtensionHeartBeatCallback* callback) {
  if (callback)
    callback->OnHeartBeat();
  return 0;
}

// Takes lock_ itself, so a caller must not hold it.
std::string RecoveryExtensionEngine::RecoveredText() {
  std::lock_guard<std::mutex> guard(lock_);
  Json::Value result;
  result["calls"] = calls_;
  result["recover"] = recover_;
  result["records"] = records_;
  result["length"] = length_;
  return platform::base::WriteCompactJson(result);
}

}  // namespace ems

std::unique_ptr<ems::ExtensionEngine> CreateExtensionEngine() {
  return std::make_unique<ems::RecoveryExtensionEngine>();
}
