// Tracks an object's callbacks in flight so that its Destroy can wait for
// them, except for the ones running on the destroying thread itself (a
// Destroy from inside a callback).
#ifndef PLATFORM_MEDIA_SDK_CALLBACK_GATE_H_
#define PLATFORM_MEDIA_SDK_CALLBACK_GATE_H_

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace platform {
namespace media_sdk {

class CallbackGate {
 public:
  // false once closed: the callback must not start.
  bool Enter();
  void Leave();
  // No callback starts afterwards; returns once every callback in flight on
  // another thread has returned.
  void Close();
  bool closed();

 private:
  std::mutex mutex_;
  std::condition_variable left_;
  bool closed_ = false;
  std::multiset<std::thread::id> in_flight_;
};

}  // namespace media_sdk
}  // namespace platform

#endif  // PLATFORM_MEDIA_SDK_CALLBACK_GATE_H_
