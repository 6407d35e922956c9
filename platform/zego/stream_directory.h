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
  int level = 0;  // the publisher's audio level, 0-100
  int tone = 0;   // the frequency of the publisher's tone, Hz
};

class StreamDirectory {
 public:
  void Publish(const std::string& stream, const FrameDescriptor& first);
  void Withdraw(const std::string& stream);
  void Update(const std::string& stream, const FrameDescriptor& latest);
  // What the registry reports of other processes' streams.
  void UpdateRemote(const std::string& stream, const FrameDescriptor& latest);
  void WithdrawRemote(const std::string& stream);
  // This process's own stream first, else the registry's; false when
  // |stream| is published by nobody known.
  bool Latest(const std::string& stream, FrameDescriptor* latest);
  // This process's own streams with their latest descriptors.
  std::map<std::string, FrameDescriptor> Local();
  size_t RemoteCount();
  void Clear();

 private:
  std::mutex mutex_;
  std::map<std::string, FrameDescriptor> streams_;
  std::map<std::string, FrameDescriptor> remote_;
};

}  // namespace zego
}  // namespace platform

#endif  // PLATFORM_ZEGO_STREAM_DIRECTORY_H_
