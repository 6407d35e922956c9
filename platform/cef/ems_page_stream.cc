/*
 * Keeps the open streams in a map keyed by provider and path, and links page watchers to arriving
 * frames. Watch opens a stream; a frame is looked up with Find, checked, wrapped in a PendingFrame
 * and submitted to the stream, whose encoder does the rest. Streams leave the map by expiry,
 * OnError or Shutdown. All three move the pointers out under lock_ and let go of them after
 * releasing it, because ending a stream joins a thread. open_streams_ changes together with the
 * map, under the same lock.
 */
#include "platform/cef/ems_page_stream.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/cef/ems_page_frame.h"
#include "platform/cef/ems_page_stream_encoder.h"
#include "platform/cef/ems_provider.h"

namespace platform {
namespace cef {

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

// A std::thread that is still joinable when destroyed terminates the process, so the janitor must
// be joined before the members go.
EmsPageStreams::~EmsPageStreams() {
  Shutdown();
}

// May run twice: the second call finds an empty map, subtracts 0 and has no thread to join.
void EmsPageStreams::Shutdown() {
  std::map<Key, std::shared_ptr<EmsPageStream>> ended;
  std::thread janitor;
  {
    std::lock_guard<std::mutex> hold(lock_);
    shut_down_ = true;
    ended.swap(streams_);
    open_streams_.fetch_sub(static_cast<int>(ended.size()));
    // Moved out so that the join happens without lock_, which JanitorLoop must take again before
    // it can see shut_down_ and return.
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
    // With no deadline the thread sleeps until Unwatch or Shutdown notifies it.
    if (next == std::chrono::steady_clock::time_point::max())
      janitor_wake_.wait(hold);
    else
      janitor_wake_.wait_until(hold, next);
    if (shut_down_)
      return;
    std::vector<std::shared_ptr<EmsPageStream>> expired;
    TakeExpiredLocked(&expired);
    // Empty after a spurious wake, or when a Hold moved the deadline during the sleep; the next
    // round works out a new one.
    if (expired.empty())
      continue;
    // The encoders are joined outside the lock.
    hold.unlock();
    expired.clear();
    // Shutdown may have run while the lock was free, so the loop condition is tested again before
    // any wait.
    hold.lock();
  }
}

bool EmsPageStreams::Watch(const std::string& provider,
                           const std::string& path,
                           std::shared_ptr<EmsStreamWatcher> watcher,
                           uint64_t after,
                           uint64_t ends_seen) {
  EmsPicture first;
  // Taken now because |watcher| is moved into Add below.
  EmsStreamWatcher* const told = watcher.get();
  // Declared outside the locked scope, so even the early returns release lock_ before these
  // streams are destroyed.
  std::vector<std::shared_ptr<EmsPageStream>> expired;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (shut_down_)
      return false;
    auto ends = ends_.find(Key(provider, path));
    // A caller that read 2 from EndsOf is refused once an error has made it 3; the default
    // |ends_seen| is the largest value and is never exceeded.
    if (ends != ends_.end() && ends->second > ends_seen)
      return false;
    if (!janitor_.joinable()) {
      // Without it streams still end, at the next watch or frame; a later
      // watch tries again.
      try {
        // The new thread first waits for lock_, which this call still holds, so it sees the map
        // only after the watcher was added or refused.
        janitor_ = std::thread(&EmsPageStreams::JanitorLoop, this);
      } catch (const std::system_error&) {
      }
    }
    // Done before the lookup, so that a stream whose stay is over is not reused and does not count
    // towards the silent ones.
    TakeExpiredLocked(&expired);
    const Key key(provider, path);
    auto found = streams_.find(key);
    if (found == streams_.end()) {
      // Names come from the page: a page that invents them by the thousand
      // gets an error past the bound instead of the browser's memory. A
      // stream a provider has sent to lately is always opened again.
      if (std::find(sending_keys_.begin(), sending_keys_.end(), key) == sending_keys_.end()) {
        // Only streams not marked as sending count: with 64 of them open a new name is refused,
        // with 63 it is opened, however many others are sending.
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
  // Called on the watching thread with lock_ free, so the watcher can call back into the registry
  // without a deadlock.
  if (first)
    told->OnPicture(first);
  return true;
}

// The janitor may be sleeping without a deadline or towards a later one, so it is woken to work
// out the next expiry again.
void EmsPageStreams::Unwatch(const std::string& provider,
                             const std::string& path,
                             EmsStreamWatcher* watcher) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = streams_.find(Key(provider, path));
    // An error, expiry or shutdown may already have removed the stream.
    if (found == streams_.end())
      return;
    found->second->Remove(watcher);
  }
  // The stream's stay may now have begun.
  janitor_wake_.notify_all();
}

// Does not wake the janitor: if it wakes at the old deadline, it asks Expired again and goes back
// to sleep.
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
      // Moving the pointer out first leaves erase an empty one to destroy, so no encoder is joined
      // under the lock.
      expired->push_back(std::move(it->second));
      it = streams_.erase(it);
      open_streams_.fetch_sub(1);
    } else {
      ++it;
    }
  }
}

// The unlocked count is only a shortcut: a frame racing the first Watch may be missed, while a
// nonzero count still leads to the locked lookup. Expired streams are removed here too, which ends
// them even if the janitor could not be started.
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
      // The caller's own reference keeps the stream alive through Submit, even if it leaves the
      // map meanwhile.
      stream = found->second;
      // The flag stops a stream from adding its key with every frame. It is set before the frame
      // is checked, so a refused frame counts as sending too.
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
  // Checked before any size arithmetic: at most 8192 x 8192, an I420 copy takes 100,663,296 bytes.
  if (!ValidFrameSize(width, height))
    return -1;
  if (block_name) {
    // The block already holds the picture upright: its sender turned it.
    // It is read only through the descriptor its release callback holds.
    if (!release || release->block_descriptor() < 0)
      return -1;
    // From here the PendingFrame gives the block back, at the latest in its destructor. The
    // earlier returns of 0 and -1 never call |release|.
    auto frame = std::make_unique<PendingFrame>();
    frame->width = width;
    frame->height = height;
    frame->block_name = block_name;
    frame->extension_name = extension_name ? extension_name : "";
    frame->release = release;
    stream->Submit(std::move(frame));
    return 1;
  }
  // Rounded up for odd widths: a width of 5 needs chroma strides of at least 3.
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
  // Rows are tight, so 640 x 480 needs at least 1,228,800 bytes. The size check comes first, as a
  // negative side would turn huge in the unsigned product.
  if (!data || !ValidFrameSize(width, height) || size < 0 ||
      static_cast<uint64_t>(size) < static_cast<uint64_t>(width) * height * 4) {
    return -1;
  }
  std::unique_ptr<PendingFrame> frame = CopyRgba(data, width, height, rotation);
  if (!frame)
    return -1;
  stream->Submit(std::move(frame));
  return 0;
}

// A caller reads this before Watch and passes it as |ends_seen|, so an error in between is
// noticed.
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
    // Raised under the same lock that empties the map: a racing Watch either joins the old stream
    // and is told of its end, or meets the new count.
    for (const auto& entry : ended)
      ++ends_[entry.first];
  }
  for (auto& entry : ended) {
    // Watchers are told without lock_, so OnStreamEnded can call Watch or Unwatch.
    for (const auto& watcher : entry.second->TakeWatchers())
      watcher->OnStreamEnded(v1);
  }
  // The encoders are joined here, outside the lock.
}

}  // namespace cef
}  // namespace platform
