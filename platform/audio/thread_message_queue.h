// A small message queue standing in for a thread's message queue: any thread
// posts, one thread takes messages in order, and a quit message ends its loop.
#ifndef PLATFORM_AUDIO_THREAD_MESSAGE_QUEUE_H_
#define PLATFORM_AUDIO_THREAD_MESSAGE_QUEUE_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace platform {
namespace audio {

class WaveInDevice;
struct WaveHeader;

// Message ids, with the values of the messages they stand in for.
constexpr int kMessageQuit = 0x0012;
constexpr int kMessageWaveInData = 0x03C0;

struct ThreadMessage {
  int id = 0;
  WaveInDevice* device = nullptr;
  WaveHeader* header = nullptr;
};

class ThreadMessageQueue {
 public:
  void Post(const ThreadMessage& message);
  void PostQuit() { Post(ThreadMessage{kMessageQuit, nullptr, nullptr}); }
  // Takes the oldest message, waiting at most |timeout_ms| (< 0: no limit).
  // False when none came in time.
  bool Get(ThreadMessage* message, int timeout_ms = -1);
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<ThreadMessage> messages_;
};

}  // namespace audio
}  // namespace platform

#endif  // PLATFORM_AUDIO_THREAD_MESSAGE_QUEUE_H_
