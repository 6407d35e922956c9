// The callback objects registered with the SDK, one slot per interface. A
// callback runs only while its slot holds the object, and replacing the
// object waits for the callbacks into the old one that run on other threads;
// one running on the replacing thread itself (a setter called from inside a
// callback) is not waited for.
#ifndef PLATFORM_ZEGO_CALLBACK_SLOTS_H_
#define PLATFORM_ZEGO_CALLBACK_SLOTS_H_

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace platform {
namespace zego {

class CallbackSlots {
 public:
  enum Slot {
    kLive,
    kLive2,
    kDeviceState,
    kAudioRecord,
    kLiveEvent,
    kNetType,
    kSoundLevel,
    kMixStream,
    kMediaSide,
    kAudioObserver,
    kMediaRecord,
    kAux,
    kEncryptDecrypt,
    kRender,
    kSlotCount
  };

  // Stores |object| (already converted to the slot's interface type).
  void Set(Slot slot, void* object);
  void ClearAll();
  bool IsSet(Slot slot);

  // Runs |call| with the slot's object, if any; false when empty.
  template <typename T, typename F>
  bool Invoke(Slot slot, F&& call) {
    void* object = Enter(slot);
    if (!object)
      return false;
    call(static_cast<T*>(object));
    Leave(slot);
    return true;
  }

 private:
  void* Enter(Slot slot);
  void Leave(Slot slot);
  // Callers hold mutex_.
  void WaitForOthers(std::unique_lock<std::mutex>& lock, int slot);

  std::mutex mutex_;
  std::condition_variable left_;
  void* objects_[kSlotCount] = {};
  std::multiset<std::pair<int, std::thread::id>> in_flight_;
};

}  // namespace zego
}  // namespace platform

#endif  // PLATFORM_ZEGO_CALLBACK_SLOTS_H_
