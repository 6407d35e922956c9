#ifndef SRC_EXTENSION_COMMON_MEDIA_FRAME_SUPPORT_H_
#define SRC_EXTENSION_COMMON_MEDIA_FRAME_SUPPORT_H_

#include <stdint.h>

#include <initializer_list>
#include <mutex>
#include <set>
#include <utility>

#include "zarn/extension/extension_media_delegate.h"

namespace Corvane {

// Logs "<log_tag> parameter: <name>'s value is nullptr" for the first null
// argument of a frame call; true when none is null.
bool IsVideoFrameDataLegal(const char* log_tag,
                           std::initializer_list<std::pair<const void*, const char*>> arguments);

// The null checks of an RGBA frame call (provider, path, data) and of an
// I420 frame call (provider, path and the three planes), logged as above.
bool IsRGBAFrameLegal(const char* log_tag,
                      const char* provider,
                      const char* path,
                      const uint8_t* data);
bool IsI420FrameLegal(const char* log_tag,
                      const char* provider,
                      const char* path,
                      const uint8_t* y,
                      const uint8_t* u,
                      const uint8_t* v);

// The media listener set of a media apply delegate, in the browser process
// and in an extension child alike.
class MediaListenerSet {
 public:
  // 1 when |listener| was added (0 for null or one already there).
  int Add(IExtensionMediaListener* listener);
  // 1 when |listener| was there.
  int Remove(IExtensionMediaListener* listener);

  // Calls |offer| with each listener under the set's lock, so a listener must
  // not add or remove listeners from inside its frame operation.
  template <typename Offer>
  void ForEach(Offer&& offer) {
    std::lock_guard<std::mutex> guard(lock_);
    for (IExtensionMediaListener* listener : listeners_)
      offer(listener);
  }

 private:
  std::mutex lock_;
  std::set<IExtensionMediaListener*> listeners_;
};

// The media apply half that every media stream delegate has alike: the
// listeners it keeps for the frames it is given.
class MediaApplyDelegate : public zarn::extension::IExtensionMediaApplyDelegate {
 public:
  int AddListener(IExtensionMediaListener* listener) override;
  int RemoveListener(IExtensionMediaListener* listener) override;

 protected:
  MediaListenerSet listeners_;
};

}  // namespace Corvane

#endif  // SRC_EXTENSION_COMMON_MEDIA_FRAME_SUPPORT_H_
