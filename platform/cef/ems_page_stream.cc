#include "platform/cef/ems_page_stream.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <system_error>
#include <thread>
#include <vector>

#include <libyuv/planar_functions.h>
#include <libyuv/rotate.h>
#include <libyuv/rotate_argb.h>

#include "platform/cef/ems_frame_jpeg.h"
#include "platform/cef/ems_provider.h"
#include "platform/cef/ref_counted.h"
#include "platform/os/sealed_block.h"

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

// Larger frames are refused rather than allocated.
constexpr int kMaxSide = 8192;

bool ValidSize(int width, int height) {
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide;
}

// What the encoder works on: an upright picture in memory, or a block of a
// child's pool that holds one, to be given back once it is encoded.
struct PendingFrame {
  std::chrono::system_clock::time_point arrived = std::chrono::system_clock::now();
  std::chrono::steady_clock::time_point came = std::chrono::steady_clock::now();
  uint64_t number = 0;  // of the stream's frames, from 1
  bool rgba = false;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // tight I420 planes one after another, or RGBA rows
  std::string block_name;
  std::string extension_name;
  RefPtr<CefEmsBufferReleaseCallback> release;

  ~PendingFrame() { GiveBack(); }

  bool in_block() const { return !block_name.empty(); }
  // The child gets its block back.
  void GiveBack() {
    if (release) {
      release->OnBufferRelease(block_name.c_str(), static_cast<int>(block_name.size()),
                               extension_name.c_str(), static_cast<int>(extension_name.size()));
    }
    release = nullptr;
    block_name.clear();
  }
};

size_t I420Size(int width, int height) {
  const size_t chroma = static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
  return static_cast<size_t>(width) * height + 2 * chroma;
}

bool EncodeTightI420(const uint8_t* bytes, int width, int height, std::string* out) {
  const int chroma_width = (width + 1) / 2;
  const size_t luma = static_cast<size_t>(width) * height;
  const size_t chroma = static_cast<size_t>(chroma_width) * ((height + 1) / 2);
  return EncodeI420Jpeg(bytes, bytes + luma, bytes + luma + chroma, width, chroma_width,
                        chroma_width, width, height, kEmsJpegQuality, out);
}

// Encodes the picture straight from the block, which goes back once its
// picture exists. The block comes only as the descriptor its release callback
// holds; it belongs to the child, which could resize a block that is not
// sealed against it at any time, and a view of a block cut short faults
// (SIGBUS) on the pages cut off. So a block that is not sealed against
// shrinking, or no longer holds the frame whole, is dropped. A child that
// writes into its block while it is encoded spoils only its own picture: the
// encoder reads the planes within the frame's size and nothing else.
bool EncodeBlock(const PendingFrame& frame, std::string* out) {
  const int fd = frame.release ? frame.release->block_descriptor() : -1;
  bool encoded = false;
  platform::os::ReadSealedBlock(fd, I420Size(frame.width, frame.height), [&](const void* view) {
    encoded = EncodeTightI420(static_cast<const uint8_t*>(view), frame.width, frame.height, out);
  });
  return encoded;
}

// Turns a frame in a child's block into one in memory and gives the block
// back; false when the block cannot be read. The frame's size was checked as
// it came.
bool CopyOutOfBlock(PendingFrame* frame) {
  const int fd = frame->release ? frame->release->block_descriptor() : -1;
  const size_t size = I420Size(frame->width, frame->height);
  const bool copied = platform::os::ReadSealedBlock(fd, size, [&](const void* view) {
    const uint8_t* bytes = static_cast<const uint8_t*>(view);
    frame->pixels.assign(bytes, bytes + size);
  });
  frame->GiveBack();
  return copied;
}

libyuv::RotationMode RotationModeOf(int rotation) {
  switch (rotation) {
    case 90:
      return libyuv::kRotate90;
    case 180:
      return libyuv::kRotate180;
    case 270:
      return libyuv::kRotate270;
    default:
      return libyuv::kRotate0;
  }
}

// The frame's one copy, turned as the sender asked: 90, 180 and 270 turn it
// clockwise, a value above 360 mirrors it left to right, any other value
// keeps it as it is.
std::unique_ptr<PendingFrame> CopyI420(const uint8_t* y,
                                       const uint8_t* u,
                                       const uint8_t* v,
                                       int y_stride,
                                       int u_stride,
                                       int v_stride,
                                       int width,
                                       int height,
                                       int rotation) {
  auto frame = std::make_unique<PendingFrame>();
  const bool turned = rotation == 90 || rotation == 270;
  frame->width = turned ? height : width;
  frame->height = turned ? width : height;
  frame->pixels.resize(I420Size(width, height));
  uint8_t* dy = frame->pixels.data();
  const int dcw = (frame->width + 1) / 2;
  uint8_t* du = dy + static_cast<size_t>(frame->width) * frame->height;
  uint8_t* dv = du + static_cast<size_t>(dcw) * ((frame->height + 1) / 2);
  int result;
  if (rotation > 360) {
    result = libyuv::I420Mirror(y, y_stride, u, u_stride, v, v_stride, dy, frame->width, du, dcw,
                                dv, dcw, width, height);
  } else {
    result = libyuv::I420Rotate(y, y_stride, u, u_stride, v, v_stride, dy, frame->width, du, dcw,
                                dv, dcw, width, height, RotationModeOf(rotation));
  }
  if (result != 0)
    return nullptr;
  return frame;
}

std::unique_ptr<PendingFrame> CopyRgba(const uint8_t* data, int width, int height, int rotation) {
  auto frame = std::make_unique<PendingFrame>();
  frame->rgba = true;
  const bool turned = rotation == 90 || rotation == 270;
  frame->width = turned ? height : width;
  frame->height = turned ? width : height;
  frame->pixels.resize(static_cast<size_t>(width) * height * 4);
  // libyuv moves whole 4-byte pixels, whatever their channel order.
  int result;
  if (rotation > 360) {
    result =
        libyuv::ARGBMirror(data, width * 4, frame->pixels.data(), frame->width * 4, width, height);
  } else {
    result = libyuv::ARGBRotate(data, width * 4, frame->pixels.data(), frame->width * 4, width,
                                height, RotationModeOf(rotation));
  }
  if (result != 0)
    return nullptr;
  return frame;
}

}  // namespace

// One watched stream and its encoder thread.
class EmsPageStream {
 public:
  explicit EmsPageStream(EmsPageStreams* owner) : owner_(owner) {}

  // A frame has come for the stream. Under the registry's lock.
  bool sending = false;

  ~EmsPageStream() { Stop(); }

  // Joins the encoder; a frame still waiting goes back. Idempotent.
  void Stop() {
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

  // The encoder thread starts with the stream's first frame, so a page that
  // names streams nobody sends costs no thread. A thread that cannot start
  // drops the frame (its block goes back); the next frame tries again. The
  // frame waits for someone to want its picture, and goes back unencoded
  // when a newer one comes first.
  void Submit(std::unique_ptr<PendingFrame> frame) {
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
        // The encoder, idle without a frame, starts to time a block frame's wait.
        wanted = WantedLocked() || (!replaced && frame->in_block());
        pending_ = std::move(frame);
      }
    }
    if (wanted)
      wake_.notify_one();
    // |replaced| gives its block back here, outside the lock.
  }

  // Answers the picture the new watcher starts with, if any (see
  // EmsPageStreams::Watch).
  EmsPicture Add(std::shared_ptr<EmsStreamWatcher> watcher, uint64_t after) {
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

  void Remove(EmsStreamWatcher* watcher) {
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

  void HoldUntil(std::chrono::steady_clock::time_point until) {
    std::lock_guard<std::mutex> hold(lock_);
    held_until_ = std::max(held_until_, until);
  }

  bool Expired(std::chrono::steady_clock::time_point now) {
    std::lock_guard<std::mutex> hold(lock_);
    return watchers_.empty() && now - unwatched_since_ > kStay && now > held_until_;
  }

  // When Expired turns true; max() while watched.
  std::chrono::steady_clock::time_point ExpiresAt() {
    std::lock_guard<std::mutex> hold(lock_);
    if (!watchers_.empty())
      return std::chrono::steady_clock::time_point::max();
    return std::max(unwatched_since_ + kStay, held_until_) + std::chrono::milliseconds(1);
  }

  // The watchers, which the stream no longer keeps.
  std::vector<std::shared_ptr<EmsStreamWatcher>> TakeWatchers() {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::shared_ptr<EmsStreamWatcher>> watchers;
    for (Watching& watching : watchers_) {
      ForgetLocked(watching);
      watchers.push_back(std::move(watching.watcher));
    }
    watchers_.clear();
    return watchers;
  }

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

  // A request took the newest picture. When a page pulling one picture
  // after another has taken one of every frame since the last taken, the
  // next frame is encoded ahead for its next request, which then need not
  // wait for an encode: that page is held back by each wait. A slower page
  // would find the picture made ahead older than the newest frame, or too
  // old to be answered at all; its requests wait for the newest frame.
  void TookNewestLocked(bool pulls) {
    ahead_ = pulls && frames_ - frames_at_last_take_ <= 1;
    frames_at_last_take_ = frames_;
  }

  void ForgetLocked(const Watching& watching) {
    if (watching.demand == EmsStreamWatcher::Demand::kEveryFrame)
      --every_frame_;
    else if (watching.demand == EmsStreamWatcher::Demand::kOnePicture && !watching.served)
      --waiting_;
  }

  // For a watcher of every frame, or of none: the newest kept picture for
  // |after| 0, else the oldest numbered above |after|.
  EmsPicture KeptPictureLocked(uint64_t after) const {
    if (after == 0)
      return kept_.empty() ? nullptr : kept_.back().picture;
    for (const KeptPicture& kept : kept_) {
      if (kept.picture->sequence > after)
        return kept.picture;
    }
    return nullptr;
  }

  // For a watcher of one picture: for |after| 0 the newest kept picture when
  // no newer frame waits or is being encoded; else the oldest numbered above
  // |after| of the last few frames. Null when the newest frame is to be
  // encoded for it instead.
  EmsPicture OnePictureLocked(uint64_t after) const {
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

  void EncodeLoop() {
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

  // Encodes the frame waiting and hands its picture to the watchers that
  // want it. Called and returns with |hold| locked; unlocked meanwhile.
  void EncodeNewest(std::unique_lock<std::mutex>* hold) {
    std::unique_ptr<PendingFrame> frame = std::move(pending_);
    // This picture is the one made ahead.
    ahead_ = false;
    taken_ = true;
    hold->unlock();
    auto picture = std::make_shared<EmsStreamPicture>();
    picture->arrived = frame->arrived;
    const uint64_t number = frame->number;
    bool encoded;
    if (frame->in_block())
      encoded = EncodeBlock(*frame, &picture->jpeg);
    else if (frame->rgba)
      encoded = EncodeRgbaJpeg(frame->pixels.data(), frame->width * 4, frame->width,
                               frame->height, kEmsJpegQuality, &picture->jpeg);
    else
      encoded = EncodeTightI420(frame->pixels.data(), frame->width, frame->height, &picture->jpeg);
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

  // The frame waiting, in a child's block nobody wanted a picture of for a
  // while, waits on as a copy; its block goes back. A newer frame that came
  // meanwhile replaces the copy. Called and returns with |hold| locked.
  void CopyNewest(std::unique_lock<std::mutex>* hold) {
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

  EmsPageStreams* const owner_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::chrono::steady_clock::time_point unwatched_since_;
  std::chrono::steady_clock::time_point held_until_;  // see EmsPageStreams::Hold
  std::unique_ptr<PendingFrame> pending_;
  uint64_t frames_ = 0;     // frames submitted, numbered from 1
  bool taken_ = false;      // the encoder works on the newest frame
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

EmsPageStreams* EmsPageStreams::Get() {
  // Never deleted: senders may still call while the process ends. Only its
  // streams and threads end when the library unloads.
  static EmsPageStreams* streams = new EmsPageStreams;
  static struct Teardown {
    ~Teardown() { streams->Shutdown(); }
  } teardown;
  return streams;
}

EmsPageStreams::EmsPageStreams() = default;

EmsPageStreams::~EmsPageStreams() {
  Shutdown();
}

void EmsPageStreams::Shutdown() {
  std::map<Key, std::shared_ptr<EmsPageStream>> ended;
  std::thread janitor;
  {
    std::lock_guard<std::mutex> hold(lock_);
    shut_down_ = true;
    ended.swap(streams_);
    open_streams_.fetch_sub(static_cast<int>(ended.size()));
    janitor = std::move(janitor_);
  }
  janitor_wake_.notify_all();
  if (janitor.joinable())
    janitor.join();
  // A sender may still hold a stream; its encoder is joined here all the same.
  for (auto& entry : ended) {
    entry.second->TakeWatchers();
    entry.second->Stop();
  }
}

std::chrono::steady_clock::time_point EmsPageStreams::NextExpiryLocked() {
  auto next = std::chrono::steady_clock::time_point::max();
  for (const auto& entry : streams_)
    next = std::min(next, entry.second->ExpiresAt());
  return next;
}

void EmsPageStreams::JanitorLoop() {
  pthread_setname_np(pthread_self(), "ems_streams");
  std::unique_lock<std::mutex> hold(lock_);
  while (!shut_down_) {
    const auto next = NextExpiryLocked();
    if (next == std::chrono::steady_clock::time_point::max())
      janitor_wake_.wait(hold);
    else
      janitor_wake_.wait_until(hold, next);
    if (shut_down_)
      return;
    std::vector<std::shared_ptr<EmsPageStream>> expired;
    TakeExpiredLocked(&expired);
    if (expired.empty())
      continue;
    // The encoders are joined outside the lock.
    hold.unlock();
    expired.clear();
    hold.lock();
  }
}

bool EmsPageStreams::Watch(const std::string& provider,
                           const std::string& path,
                           std::shared_ptr<EmsStreamWatcher> watcher,
                           uint64_t after,
                           uint64_t ends_seen) {
  EmsPicture first;
  EmsStreamWatcher* const told = watcher.get();
  std::vector<std::shared_ptr<EmsPageStream>> expired;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (shut_down_)
      return false;
    auto ends = ends_.find(Key(provider, path));
    if (ends != ends_.end() && ends->second > ends_seen)
      return false;
    if (!janitor_.joinable()) {
      // Without it streams still end, at the next watch or frame; a later
      // watch tries again.
      try {
        janitor_ = std::thread(&EmsPageStreams::JanitorLoop, this);
      } catch (const std::system_error&) {
      }
    }
    TakeExpiredLocked(&expired);
    const Key key(provider, path);
    auto found = streams_.find(key);
    if (found == streams_.end()) {
      // Names come from the page: a page that invents them by the thousand
      // gets an error past the bound instead of the browser's memory. A
      // stream a provider has sent to lately is always opened again.
      if (std::find(sending_keys_.begin(), sending_keys_.end(), key) == sending_keys_.end()) {
        size_t silent = 0;
        for (const auto& entry : streams_)
          silent += entry.second->sending ? 0 : 1;
        if (silent >= kMaxSilentStreams)
          return false;
      }
      found = streams_.emplace(key, std::make_shared<EmsPageStream>(this)).first;
      open_streams_.fetch_add(1);
    }
    first = found->second->Add(std::move(watcher), after);
  }
  if (first)
    told->OnPicture(first);
  return true;
}

void EmsPageStreams::Unwatch(const std::string& provider,
                             const std::string& path,
                             EmsStreamWatcher* watcher) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = streams_.find(Key(provider, path));
    if (found == streams_.end())
      return;
    found->second->Remove(watcher);
  }
  // The stream's stay may now have begun.
  janitor_wake_.notify_all();
}

void EmsPageStreams::Hold(const std::string& provider,
                          const std::string& path,
                          std::chrono::steady_clock::time_point until) {
  std::lock_guard<std::mutex> hold(lock_);
  auto found = streams_.find(Key(provider, path));
  if (found != streams_.end())
    found->second->HoldUntil(until);
}

void EmsPageStreams::TakeExpiredLocked(std::vector<std::shared_ptr<EmsPageStream>>* expired) {
  const auto now = std::chrono::steady_clock::now();
  for (auto it = streams_.begin(); it != streams_.end();) {
    if (it->second->Expired(now)) {
      expired->push_back(std::move(it->second));
      it = streams_.erase(it);
      open_streams_.fetch_sub(1);
    } else {
      ++it;
    }
  }
}

std::shared_ptr<EmsPageStream> EmsPageStreams::Find(const char* provider,
                                                    int provider_length,
                                                    const char* path,
                                                    int path_length) {
  // The count alone decides for a process where no page watches.
  if (open_streams_.load(std::memory_order_relaxed) == 0 || !provider || !path ||
      provider_length < 0 || path_length < 0) {
    return nullptr;
  }
  Key key(std::string(provider, static_cast<size_t>(provider_length)),
          std::string(path, static_cast<size_t>(path_length)));
  std::vector<std::shared_ptr<EmsPageStream>> expired;
  std::shared_ptr<EmsPageStream> stream;
  {
    std::lock_guard<std::mutex> hold(lock_);
    TakeExpiredLocked(&expired);
    auto found = streams_.find(key);
    if (found != streams_.end()) {
      stream = found->second;
      if (!stream->sending) {
        stream->sending = true;
        sending_keys_.push_back(key);
        if (sending_keys_.size() > kMaxStreams)
          sending_keys_.pop_front();
      }
    }
  }
  // |expired| joins their encoders here, outside the lock.
  return stream;
}

int EmsPageStreams::OnI420Frame(const char* provider,
                                int provider_length,
                                const char* path,
                                int path_length,
                                const uint8_t* y,
                                const uint8_t* u,
                                const uint8_t* v,
                                int y_stride,
                                int u_stride,
                                int v_stride,
                                int width,
                                int height,
                                int rotation,
                                const char* block_name,
                                const char* extension_name,
                                CefEmsBufferReleaseCallback* release) {
  std::shared_ptr<EmsPageStream> stream = Find(provider, provider_length, path, path_length);
  if (!stream)
    return 0;
  if (!ValidSize(width, height))
    return -1;
  if (block_name) {
    // The block already holds the picture upright: its sender turned it.
    // It is read only through the descriptor its release callback holds.
    if (!release || release->block_descriptor() < 0)
      return -1;
    auto frame = std::make_unique<PendingFrame>();
    frame->width = width;
    frame->height = height;
    frame->block_name = block_name;
    frame->extension_name = extension_name ? extension_name : "";
    frame->release = release;
    stream->Submit(std::move(frame));
    return 1;
  }
  const int chroma_width = (width + 1) / 2;
  if (!y || !u || !v || y_stride < width || u_stride < chroma_width || v_stride < chroma_width)
    return -1;
  std::unique_ptr<PendingFrame> frame =
      CopyI420(y, u, v, y_stride, u_stride, v_stride, width, height, rotation);
  if (!frame)
    return -1;
  stream->Submit(std::move(frame));
  return 0;
}

int EmsPageStreams::OnRGBAFrame(const char* provider,
                                int provider_length,
                                const char* path,
                                int path_length,
                                const uint8_t* data,
                                int size,
                                int width,
                                int height,
                                int rotation) {
  std::shared_ptr<EmsPageStream> stream = Find(provider, provider_length, path, path_length);
  if (!stream)
    return 0;
  if (!data || !ValidSize(width, height) || size < 0 ||
      static_cast<uint64_t>(size) < static_cast<uint64_t>(width) * height * 4) {
    return -1;
  }
  std::unique_ptr<PendingFrame> frame = CopyRgba(data, width, height, rotation);
  if (!frame)
    return -1;
  stream->Submit(std::move(frame));
  return 0;
}

uint64_t EmsPageStreams::EndsOf(const std::string& provider, const std::string& path) {
  std::lock_guard<std::mutex> hold(lock_);
  auto found = ends_.find(Key(provider, path));
  return found == ends_.end() ? 0 : found->second;
}

void EmsPageStreams::OnError(int v1, int, int, int) {
  std::map<Key, std::shared_ptr<EmsPageStream>> ended;
  {
    std::lock_guard<std::mutex> hold(lock_);
    ended.swap(streams_);
    open_streams_.fetch_sub(static_cast<int>(ended.size()));
    for (const auto& entry : ended)
      ++ends_[entry.first];
  }
  for (auto& entry : ended) {
    for (const auto& watcher : entry.second->TakeWatchers())
      watcher->OnStreamEnded(v1);
  }
  // The encoders are joined here, outside the lock.
}

}  // namespace cef
}  // namespace platform
