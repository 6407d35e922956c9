/*
 * Guards the registered objects and the record of running calls with one mutex. Invoke brackets
 * each call with Enter and Leave, and runs it without the lock. Set and ClearAll change the slots
 * before waiting, so no new call can pick up the old object meanwhile.
 */
#include "platform/zego/callback_slots.h"

namespace platform {
namespace zego {

void CallbackSlots::Set(Slot slot, void* object) {
  std::unique_lock<std::mutex> lock(mutex_);
  objects_[slot] = object;
  WaitForOthers(lock, slot);
}

void CallbackSlots::ClearAll() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (auto& object : objects_)
    object = nullptr;
  WaitForOthers(lock, -1);
}

bool CallbackSlots::IsSet(Slot slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  return objects_[slot] != nullptr;
}

void* CallbackSlots::Enter(Slot slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  void* object = objects_[slot];
  if (object)
    in_flight_.insert({slot, std::this_thread::get_id()});
  return object;
}

void CallbackSlots::Leave(Slot slot) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Erases one entry only: a thread nested twice in a slot has two, and its outer call still
    // counts.
    auto it = in_flight_.find({slot, std::this_thread::get_id()});
    if (it != in_flight_.end())
      in_flight_.erase(it);
  }
  left_.notify_all();
}

void CallbackSlots::WaitForOthers(std::unique_lock<std::mutex>& lock, int slot) {
  const std::thread::id self = std::this_thread::get_id();
  left_.wait(lock, [&] {
    for (const auto& entry : in_flight_) {
      if ((slot < 0 || entry.first == slot) && entry.second != self)
        return false;
    }
    return true;
  });
}

}  // namespace zego
}  // namespace platform
