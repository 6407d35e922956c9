// One watched page stream and its encoder thread: the newest frame waiting,
// the watchers and what they want, and the last few pictures.
#ifndef PLATFORM_CEF_EMS_PAGE_STREAM_ENCODER_H_
#define PLATFORM_CEF_EMS_PAGE_STREAM_ENCODER_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/cef/ems_page_frame.h"
#include "platform/cef/ems_page_stream.h"

namespace platform {
namespace cef {

class EmsPageStream {
 public:
  explicit EmsPageStream(EmsPageStreams* owner) : owner_(owner) {}
  ~EmsPageStream() { Stop(); }
  EmsPageStream(const EmsPageStream&) = delete;
  EmsPageStream& operator=(const EmsPageStream&) = delete;

  // A frame has come for the stream. Under the registry's lock.
  bool sending = false;

  // Joins the encoder; a frame still waiting goes back. Idempotent.
  void Stop();

  // The encoder thread starts with the stream's first frame, so a page that
  // names streams nobody sends costs no thread. A thread that cannot start
  // drops the frame (its block goes back); the next frame tries again. The
  // frame waits for someone to want its picture, and goes back unencoded
  // when a newer one comes first.
  void Submit(std::unique_ptr<PendingFrame> frame);

  // Answers the picture the new watcher starts with, if any (see
  // EmsPageStreams::Watch).
  EmsPicture Add(std::shared_ptr<EmsStreamWatcher> watcher, uint64_t after);
  void Remove(EmsStreamWatcher* watcher);

  void HoldUntil(std::chrono::steady_clock::time_point until);
  bool Expired(std::chrono::steady_clock::time_point now);
  // When Expired turns true; max() while watched.
  std::chrono::steady_clock::time_point ExpiresAt();

  // The watchers, which the stream no longer keeps.
  std::vector<std::shared_ptr<EmsStreamWatcher>> TakeWatchers();

 private:
  struct Watching {
    std::shared_ptr<EmsStreamWatcher> watcher;
    EmsStreamWatcher::Demand demand = EmsStreamWatcher::Demand::kEveryFrame;
    // A watcher of one picture has it.
    bool served = false;
    // It named the picture it had before: a page pulling one after another.
    bool pulls = false;
  };
  struct KeptPicture {
    EmsPicture picture;
    uint64_t frame = 0;  // the number of its frame
  };

  // Whether the frame waiting, if any, is to be encoded now.
  bool WantedLocked() const { return every_frame_ > 0 || waiting_ > 0 || ahead_; }
  // Whether the encoder, idle before what waited, must look at |frame| that
  // replaces |replaced|: to encode it, or to time a block frame's wait.
  bool WakesEncoderLocked(const PendingFrame& frame, const PendingFrame* replaced) const;

  // A request took the newest picture. When a page pulling one picture
  // after another has taken one of every frame since the last taken, the
  // next frame is encoded ahead for its next request, which then need not
  // wait for an encode: that page is held back by each wait. A slower page
  // would find the picture made ahead older than the newest frame, or too
  // old to be answered at all; its requests wait for the newest frame.
  void TookNewestLocked(bool pulls);
  void ForgetLocked(const Watching& watching);

  // For a watcher of every frame, or of none: the newest kept picture for
  // |after| 0, else the oldest numbered above |after|.
  EmsPicture KeptPictureLocked(uint64_t after) const;
  // For a watcher of one picture: for |after| 0 the newest kept picture when
  // no newer frame waits or is being encoded; else the oldest numbered above
  // |after| of the last few frames. Null when the newest frame is to be
  // encoded for it instead.
  EmsPicture OnePictureLocked(uint64_t after) const;

  void EncodeLoop();
  // Encodes the frame waiting and hands its picture to the watchers that
  // want it. Called and returns with |hold| locked; unlocked meanwhile.
  void EncodeNewest(std::unique_lock<std::mutex>* hold);
  // The frame waiting, in a child's block nobody wanted a picture of for a
  // while, waits on as a copy; its block goes back. A newer frame that came
  // meanwhile replaces the copy. Called and returns with |hold| locked.
  void CopyNewest(std::unique_lock<std::mutex>* hold);

  EmsPageStreams* const owner_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::chrono::steady_clock::time_point unwatched_since_;
  std::chrono::steady_clock::time_point held_until_;  // see EmsPageStreams::Hold
  std::unique_ptr<PendingFrame> pending_;
  uint64_t frames_ = 0;  // frames submitted, numbered from 1
  bool taken_ = false;   // the encoder works on the newest frame
  // Watchers of every frame, and watchers of one picture still waiting.
  int every_frame_ = 0;
  int waiting_ = 0;
  // The next frame is encoded for a pulling page's next request.
  bool ahead_ = false;
  uint64_t frames_at_last_take_ = 0;  // frames_ when a request last took the newest picture
  std::vector<Watching> watchers_;
  std::deque<KeptPicture> kept_;  // oldest first
  std::mutex stop_lock_;          // one joiner at a time
  std::thread encoder_;           // from the first frame; under lock_
};

}  // namespace cef
}  // namespace platform

#endif  // PLATFORM_CEF_EMS_PAGE_STREAM_ENCODER_H_
