// One video thread: calls |tick| at |fps| until stopped. Stop wakes and joins
// it; the destructor stops.
#ifndef PLATFORM_ZEGO_VIDEO_SOURCE_H_
#define PLATFORM_ZEGO_VIDEO_SOURCE_H_

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace platform {
namespace zego {

class VideoSource {
 public:
  VideoSource(std::string name, std::function<int()> fps, std::function<void()> tick);
  ~VideoSource();
  VideoSource(const VideoSource&) = delete;
  VideoSource& operator=(const VideoSource&) = delete;

  void Stop();

 private:
  void Run();

  const std::string name_;
  std::function<int()> fps_;
  std::function<void()> tick_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace zego
}  // namespace platform

#endif  // PLATFORM_ZEGO_VIDEO_SOURCE_H_
