// Where players find what capturers publish on this machine: keyed by push
// URL ("live:" + URL) or stream id ("rtc:" + stream id). The registry copies
// its lists under its lock and calls publishers and subscribers after
// releasing it.
#ifndef PLATFORM_MEDIA_SDK_LOOPBACK_REGISTRY_H_
#define PLATFORM_MEDIA_SDK_LOOPBACK_REGISTRY_H_

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media_sdk/video_buffer.h"

namespace platform {
namespace media_sdk {

class LoopbackPublisher {
 public:
  // The microphone level heard by players, 0 while muted.
  virtual int PublishedLevel() = 0;
  // The conference the stream was pushed into, empty when none.
  virtual std::string PublishedConference() = 0;
  virtual ~LoopbackPublisher() {}
};

class LoopbackSubscriber {
 public:
  virtual void OnPublisherAppeared() = 0;
  virtual void OnVideo(const VideoBufferRef& buffer, const std::string& conference) = 0;
  virtual void OnAudio(const AudioBufferRef& buffer, const std::string& conference) = 0;
  virtual void OnSideInfo(const std::string& data) = 0;
  virtual ~LoopbackSubscriber() {}
};

class LoopbackRegistry {
 public:
  static LoopbackRegistry& Instance();

  void AddPublisher(const std::string& key, const std::shared_ptr<LoopbackPublisher>& publisher);
  void RemovePublisher(const std::string& key, const LoopbackPublisher* publisher);
  bool HasPublisher(const std::string& key);
  // The level of the key's first publisher; 0 when none.
  int PublisherLevel(const std::string& key);

  void Subscribe(const std::string& key, const std::shared_ptr<LoopbackSubscriber>& subscriber);
  void Unsubscribe(const std::string& key, const LoopbackSubscriber* subscriber);

  void PublishVideo(const std::string& key,
                    const VideoBufferRef& buffer,
                    const std::string& conference);
  void PublishAudio(const std::string& key,
                    const AudioBufferRef& buffer,
                    const std::string& conference);
  void PublishSideInfo(const std::string& key, const std::string& data);

  // The keys someone publishes or plays now.
  size_t KeyCount();
  void Clear();

 private:
  struct Entry {
    std::vector<std::weak_ptr<LoopbackPublisher>> publishers;
    std::vector<std::weak_ptr<LoopbackSubscriber>> subscribers;
  };
  // Under mutex_: erases the entry when no live publisher or subscriber is
  // left in it.
  void DropIfUnused(std::map<std::string, Entry>::iterator it);
  std::vector<std::shared_ptr<LoopbackSubscriber>> SubscribersOf(const std::string& key);

  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

}  // namespace media_sdk
}  // namespace platform

#endif  // PLATFORM_MEDIA_SDK_LOOPBACK_REGISTRY_H_
