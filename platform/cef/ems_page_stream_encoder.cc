#include "platform/cef/ems_page_stream_encoder.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>
#include <utility>

namespace platform {
namespace cef {

namespace {

// Pictures a stream keeps, so that a page that asks a little late for the
// next one still gets it rather than skipping to the newest. A page's request
// takes a kept picture only while it is of one of this many newest frames.
constexpr size_t kRecentPictures = 3;

// How long a stream stays after its last watcher left.
constexpr std::chrono::seconds kStay(2);

// A frame in a child's block that nobody has wanted a picture of for this
// long is copied out and its block goes back, so that a child whose frames
// stop gets all its blocks back although the last frame waits for a request.
// Frames that keep coming replace each other sooner and are never copied.
constexpr std::chrono::milliseconds kBlockKeptUnwanted(500);

}  // namespace

bool EmsPageStream::WakesEncoderLocked(const PendingFrame& frame,
                                       const PendingFrame* replaced) const {
  if (WantedLocked())
    return true;
  // The encoder waits without end before nothing or a frame in memory, and
  // times a block frame's wait from the frame it last looked at. A block
  // frame that takes the place of nothing or of a frame in memory (a copy of
  // an earlier block among them) must start that time itself, or its block
  // stays with the stream until some other event. One that replaces a block
  // frame is seen when the wait for that one ends.
  return frame.in_block() && (!replaced || !replaced->in_block());
}

void EmsPageStream::Stop() {
  std::lock_guard<std::mutex> one_joiner(stop_lock_);
  std::thread encoder;
  std::unique_ptr<PendingFrame> waiting;
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
    encoder = std::move(encoder_);
    waiting = std::move(pending_);
  }
  wake_.notify_all();
  if (encoder.joinable())
    encoder.join();
}

void EmsPageStream::Submit(std::unique_ptr<PendingFrame> frame) {
  std::unique_ptr<PendingFrame> replaced;
  bool wanted = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (stopping_)
      return;
    if (!encoder_.joinable()) {
      try {
        encoder_ = std::thread([this] { EncodeLoop(); });
      } catch (const std::system_error&) {
        replaced = std::move(frame);
      }
    }
    if (!replaced) {
      frame->number = ++frames_;
      replaced = std::move(pending_);
      wanted = WakesEncoderLocked(*frame, replaced.get());
      pending_ = std::move(frame);
    }
  }
  if (wanted)
    wake_.notify_one();
  // |replaced| gives its block back here, outside the lock.
}

EmsPicture EmsPageStream::Add(std::shared_ptr<EmsStreamWatcher> watcher, uint64_t after) {
  Watching watching;
  watching.demand = watcher->demand();
  watching.watcher = std::move(watcher);
  watching.pulls = after != 0;
  EmsPicture first;
  bool wanted = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (watching.demand == EmsStreamWatcher::Demand::kOnePicture) {
      first = OnePictureLocked(after);
      if (first) {
        watching.served = true;
        if (first == kept_.back().picture)
          TookNewestLocked(watching.pulls);
      } else {
        ++waiting_;
      }
    } else {
      first = KeptPictureLocked(after);
      if (watching.demand == EmsStreamWatcher::Demand::kEveryFrame)
        ++every_frame_;
    }
    watchers_.push_back(std::move(watching));
    wanted = pending_ && WantedLocked();
  }
  if (wanted)
    wake_.notify_one();
  return first;
}

void EmsPageStream::Remove(EmsStreamWatcher* watcher) {
  std::lock_guard<std::mutex> hold(lock_);
  for (auto it = watchers_.begin(); it != watchers_.end(); ++it) {
    if (it->watcher.get() == watcher) {
      ForgetLocked(*it);
      watchers_.erase(it);
      if (watchers_.empty())
        unwatched_since_ = std::chrono::steady_clock::now();
      return;
    }
  }
}

void EmsPageStream::HoldUntil(std::chrono::steady_clock::time_point until) {
  std::lock_guard<std::mutex> hold(lock_);
  held_until_ = std::max(held_until_, until);
}

bool EmsPageStream::Expired(std::chrono::steady_clock::time_point now) {
  std::lock_guard<std::mutex> hold(lock_);
  return watchers_.empty() && now - unwatched_since_ > kStay && now > held_until_;
}

std::chrono::steady_clock::time_point EmsPageStream::ExpiresAt() {
  std::lock_guard<std::mutex> hold(lock_);
  if (!watchers_.empty())
    return std::chrono::steady_clock::time_point::max();
  return std::max(unwatched_since_ + kStay, held_until_) + std::chrono::milliseconds(1);
}

std::vector<std::shared_ptr<EmsStreamWatcher>> EmsPageStream::TakeWatchers() {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<std::shared_ptr<EmsStreamWatcher>> watchers;
  for (Watching& watching : watchers_) {
    ForgetLocked(watching);
    watchers.push_back(std::move(watching.watcher));
  }
  watchers_.clear();
  return watchers;
}

void EmsPageStream::TookNewestLocked(bool pulls) {
  ahead_ = pulls && frames_ - frames_at_last_take_ <= 1;
  frames_at_last_take_ = frames_;
}

void EmsPageStream::ForgetLocked(const Watching& watching) {
  if (watching.demand == EmsStreamWatcher::Demand::kEveryFrame)
    --every_frame_;
  else if (watching.demand == EmsStreamWatcher::Demand::kOnePicture && !watching.served)
    --waiting_;
}

EmsPicture EmsPageStream::KeptPictureLocked(uint64_t after) const {
  if (after == 0)
    return kept_.empty() ? nullptr : kept_.back().picture;
  for (const KeptPicture& kept : kept_) {
    if (kept.picture->sequence > after)
      return kept.picture;
  }
  return nullptr;
}

EmsPicture EmsPageStream::OnePictureLocked(uint64_t after) const {
  if (kept_.empty())
    return nullptr;
  if (after == 0)
    return pending_ || taken_ ? nullptr : kept_.back().picture;
  for (const KeptPicture& kept : kept_) {
    if (kept.picture->sequence > after && frames_ - kept.frame < kRecentPictures)
      return kept.picture;
  }
  return nullptr;
}

void EmsPageStream::EncodeLoop() {
  pthread_setname_np(pthread_self(), "ems_encoder");
  std::unique_lock<std::mutex> hold(lock_);
  while (!stopping_) {
    if (pending_ && WantedLocked()) {
      EncodeNewest(&hold);
    } else if (pending_ && pending_->in_block()) {
      const auto until = pending_->came + kBlockKeptUnwanted;
      if (std::chrono::steady_clock::now() >= until)
        CopyNewest(&hold);
      else
        wake_.wait_until(hold, until);
    } else {
      wake_.wait(hold);
    }
  }
}

void EmsPageStream::EncodeNewest(std::unique_lock<std::mutex>* hold) {
  std::unique_ptr<PendingFrame> frame = std::move(pending_);
  // This picture is the one made ahead.
  ahead_ = false;
  taken_ = true;
  hold->unlock();
  auto picture = std::make_shared<EmsStreamPicture>();
  picture->arrived = frame->arrived;
  const uint64_t number = frame->number;
  const bool encoded = EncodeFrame(*frame, &picture->jpeg);
  // Counted before the block goes back: whoever sees the block back sees
  // its picture counted.
  if (encoded)
    owner_->CountPicture();
  // The sender's block goes back as soon as its picture exists.
  frame.reset();
  hold->lock();
  taken_ = false;
  if (!encoded)
    return;  // those waiting wait for the next frame
  picture->sequence = owner_->NextSequence();
  kept_.push_back(KeptPicture{picture, number});
  if (kept_.size() > kRecentPictures)
    kept_.pop_front();
  std::vector<std::shared_ptr<EmsStreamWatcher>> told;
  bool served = false;
  bool pulled = false;
  for (Watching& watching : watchers_) {
    if (watching.demand == EmsStreamWatcher::Demand::kOnePicture) {
      if (watching.served)
        continue;
      watching.served = true;
      --waiting_;
      served = true;
      pulled |= watching.pulls;
    }
    told.push_back(watching.watcher);
  }
  if (served)
    TookNewestLocked(pulled);
  hold->unlock();
  for (const auto& watcher : told)
    watcher->OnPicture(picture);
  hold->lock();
}

void EmsPageStream::CopyNewest(std::unique_lock<std::mutex>* hold) {
  std::unique_ptr<PendingFrame> frame = std::move(pending_);
  taken_ = true;
  hold->unlock();
  if (!CopyOutOfBlock(frame.get()))
    frame.reset();
  hold->lock();
  taken_ = false;
  if (frame && !pending_) {
    pending_ = std::move(frame);
    return;
  }
  hold->unlock();
  frame.reset();
  hold->lock();
}

}  // namespace cef
}  // namespace platform
