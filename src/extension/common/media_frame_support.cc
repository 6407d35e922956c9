/*
 * Checks the pointer arguments of media frames for null, and keeps the set of media listeners
 * behind a lock. The RGBA and I420 checks differ only in the arguments they list;
 * MediaApplyDelegate forwards to its MediaListenerSet.
 */
#include "src/extension/common/media_frame_support.h"

#include "src/extension/common/extension_log.h"

namespace Corvane {

// Stops at the first null in list order and logs that name alone. Only null is tested: an empty
// provider name or path passes.
bool IsVideoFrameDataLegal(const char* log_tag,
                           std::initializer_list<std::pair<const void*, const char*>> arguments) {
  for (const auto& argument : arguments) {
    if (!argument.first) {
      EXTENSION_LOG(kError) << log_tag << " parameter: " << argument.second
                            << "'s value is nullptr";
      return false;
    }
  }
  return true;
}

bool IsRGBAFrameLegal(const char* log_tag,
                      const char* provider,
                      const char* path,
                      const uint8_t* data) {
  return IsVideoFrameDataLegal(log_tag,
                               {{provider, "provider_name"}, {path, "path"}, {data, "data"}});
}

bool IsI420FrameLegal(const char* log_tag,
                      const char* provider,
                      const char* path,
                      const uint8_t* y,
                      const uint8_t* u,
                      const uint8_t* v) {
  return IsVideoFrameDataLegal(
      log_tag,
      {{provider, "provider_name"}, {path, "path"}, {y, "y_data"}, {u, "u_data"}, {v, "v_data"}});
}

// Answers 1 only when the set changes: adding one listener twice gives 1, then 0, and a single
// Remove takes it out again.
int MediaListenerSet::Add(IExtensionMediaListener* listener) {
  if (!listener)
    return 0;
  std::lock_guard<std::mutex> guard(lock_);
  return listeners_.insert(listener).second ? 1 : 0;
}

int MediaListenerSet::Remove(IExtensionMediaListener* listener) {
  std::lock_guard<std::mutex> guard(lock_);
  return listeners_.erase(listener) ? 1 : 0;
}

int MediaApplyDelegate::AddListener(IExtensionMediaListener* listener) {
  return listeners_.Add(listener);
}

int MediaApplyDelegate::RemoveListener(IExtensionMediaListener* listener) {
  return listeners_.Remove(listener);
}

}  // namespace Corvane
