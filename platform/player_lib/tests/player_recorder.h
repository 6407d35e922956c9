// Records what a player of the library reports, for the library's tests.
#ifndef PLATFORM_PLAYER_LIB_TESTS_PLAYER_RECORDER_H_
#define PLATFORM_PLAYER_LIB_TESTS_PLAYER_RECORDER_H_

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/player_lib/kxplayer.h"
#include "testing/media/test_media.h"

namespace kxplayer_test {

// Keeps what a player's state and picture callbacks report, so that a test can wait for it and
// check it afterwards. Attach registers the two static callbacks with the recorder as their
// context; each appends an entry, stamped with the thread it ran on, to a list under one mutex and
// then wakes waiters. Tests read copies of these lists, directly or through the Wait methods,
// which re-evaluate a condition on each wake-up until it holds or the time runs out.
struct SeenFrame {
  zarn_testing::FrameCode code;
  int center_luma = -1;  // the Y value at the picture's centre
  int64_t pts = 0;
  std::thread::id thread;
  std::chrono::steady_clock::time_point at;  // when the callback ran
};

struct SeenState {
  int state = 0;
  std::thread::id thread;
};

class PlayerRecorder {
 public:
  // The player is handed a bare pointer to this recorder, so the recorder must outlive the last
  // callback.
  void Attach(JWMediaPlayer* player) {
    player->SetStateCallback(&PlayerRecorder::OnState, this);
    player->SetVideoCallback(&PlayerRecorder::OnFrame, this);
  }
  // After reading each picture, the callback writes over all its pixels, as
  // the writable planes of the callback allow.
  void WriteOverPictures() { write_over_ = true; }

  std::vector<SeenState> states() {
    std::lock_guard<std::mutex> lock(mutex_);
    return states_;
  }
  std::vector<SeenFrame> frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  std::vector<int> state_values() {
    std::vector<int> values;
    for (const SeenState& s : states())
      values.push_back(s.state);
    return values;
  }
  bool WaitFor(const std::function<bool()>& condition,
               std::chrono::milliseconds bound = std::chrono::milliseconds(15000)) {
    std::unique_lock<std::mutex> lock(mutex_);
    // wait_for calls this with the mutex held, but conditions call frames() or states(), which
    // lock the same non-recursive mutex; hence the unlock around the condition. The lock must be
    // held again on return.
    return changed_.wait_for(lock, bound, [&] {
      lock.unlock();
      const bool met = condition();
      lock.lock();
      return met;
    });
  }
  bool WaitForState(int state, size_t occurrences = 1) {
    // Counts from the first state recorded, so a state reported before this call satisfies the
    // wait too.
    return WaitFor([&] {
      size_t n = 0;
      for (int s : state_values())
        n += s == state;
      return n >= occurrences;
    });
  }
  // The count is a total, not a number of new pictures: with 12 recorded, waiting for 5 more takes
  // 17.
  bool WaitForFrames(size_t count) {
    return WaitFor([&] { return frames().size() >= count; });
  }

 private:
  static void OnState(int state, void* context) {
    auto* self = static_cast<PlayerRecorder*>(context);
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->states_.push_back(SeenState{state, std::this_thread::get_id()});
    }
    self->changed_.notify_all();
  }
  static void OnFrame(void*,
                      uint8_t** planes,
                      int* strides,
                      int width,
                      int height,
                      int64_t pts,
                      int,
                      int,
                      int,
                      int,
                      int,
                      void* context) {
    auto* self = static_cast<PlayerRecorder*>(context);
    SeenFrame frame;
    frame.code = zarn_testing::ReadFrameCode(planes[0], strides[0], width, height);
    frame.center_luma = planes[0][static_cast<ptrdiff_t>(height / 2) * strides[0] + width / 2];
    if (self->write_over_) {
      for (int plane = 0; plane < 3; ++plane) {
        // Chroma planes are half size, rounded up: a width of 97 gives 49.
        const int plane_width = plane == 0 ? width : (width + 1) / 2;
        const int plane_height = plane == 0 ? height : (height + 1) / 2;
        for (int row = 0; row < plane_height; ++row)
          std::memset(planes[plane] + static_cast<ptrdiff_t>(row) * strides[plane], 0x80,
                      static_cast<size_t>(plane_width));
      }
    }
    frame.pts = pts;
    frame.thread = std::this_thread::get_id();
    // Taken before locking, so that waiting for the mutex does not make the picture look late.
    frame.at = std::chrono::steady_clock::now();
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->frames_.push_back(frame);
    }
    self->changed_.notify_all();
  }

  bool write_over_ = false;  // set before the player starts
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SeenState> states_;
  std::vector<SeenFrame> frames_;
};

}  // namespace kxplayer_test

#endif  // PLATFORM_PLAYER_LIB_TESTS_PLAYER_RECORDER_H_
