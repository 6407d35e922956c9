#include "src/vorla_extension_system/host/vorla_extension_callback_ids.h"

namespace vorla_extension {

int32_t VorlaExtensionCallbackIds::MakeCallbackId(int request_id, int browser_id) {
  std::lock_guard<std::mutex> guard(lock_);
  int64_t readable = -1;
  if (browser_id == 0) {
    readable = request_id;
  } else if (browser_id > 0 && request_id >= 0 && request_id < kBrowserBlock) {
    readable = request_id + static_cast<int64_t>(browser_id) * kBrowserBlock;
  }
  // -1 means "no callback" on the wire.
  if (readable >= 0 && readable <= INT32_MAX && holds_.count(static_cast<int32_t>(readable)) == 0)
    return static_cast<int32_t>(readable);
  return MakeFreeIdLocked();
}

int32_t VorlaExtensionCallbackIds::MakeFreeId() {
  std::lock_guard<std::mutex> guard(lock_);
  return MakeFreeIdLocked();
}

int32_t VorlaExtensionCallbackIds::MakeFreeIdLocked() {
  // Counting down from the top keeps these ids far from the readable ones of
  // the first browsers; a wrap-around starts at the top again.
  for (;;) {
    const int32_t id = next_free_;
    next_free_ = next_free_ > 0 ? next_free_ - 1 : INT32_MAX;
    if (holds_.count(id) == 0)
      return id;
  }
}

void VorlaExtensionCallbackIds::Retain(int32_t id) {
  std::lock_guard<std::mutex> guard(lock_);
  ++holds_[id];
}

void VorlaExtensionCallbackIds::Release(int32_t id) {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = holds_.find(id);
  if (found != holds_.end() && --found->second <= 0)
    holds_.erase(found);
}

bool VorlaExtensionCallbackIds::InUse(int32_t id) const {
  std::lock_guard<std::mutex> guard(lock_);
  return holds_.count(id) != 0;
}

}  // namespace vorla_extension
