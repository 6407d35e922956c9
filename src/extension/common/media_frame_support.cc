#include "src/extension/common/media_frame_support.h"

#include "src/extension/common/extension_log.h"

namespace Corvane {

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

}  // namespace Corvane
