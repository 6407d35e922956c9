// The streams published in this process's SDK, by stream ID. Players read a
// publisher's frame descriptor (frame number and size) and draw the picture
// themselves, as a decoder would; no pixels move between them.
#ifndef PLATFORM_ZEGO_STREAM_DIRECTORY_H_
#define PLATFORM_ZEGO_STREAM_DIRECTORY_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace platform {
namespace zego {

struct FrameDescriptor {
  uint32_t frame_number = 0;
  int width = 0;
  int height = 0;
  int fps = 15;
};

class StreamDirectory {
 public:
  void Publish(const std::string& stream, const FrameDescriptor& first);
  void Withdraw(const std::string& stream);
  void Update(const std::string& stream, const FrameDescriptor& latest);
  // false when |stream| is not published.
  bool Latest(const std::string& stream, FrameDescriptor* latest);
  void Clear();

 private:
  std::mutex mutex_;
  std::map<std::string, FrameDescriptor> streams_;
};

}  // namespace zego
}  // namespace platform

#endif  // PLATFORM_ZEGO_STREAM_DIRECTORY_H_
