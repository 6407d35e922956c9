// The page media streams of the browser process. A page watches a stream by
// provider name and path; the frames the provider functions receive for it
// are turned into JPEG pictures on the stream's own encoder thread, once per
// picture however many pages watch, and every watcher gets the same picture.
//
// A stream keeps only the newest frame it has not encoded: a frame that
// arrives before the one waiting was encoded replaces it (and a shared-memory
// block of the replaced one goes back to its sender at once). That frame is
// encoded only when someone wants a picture of it: a page's request that no
// kept picture answers, a page pulling a picture of every frame (its next
// picture is made ahead, so it need not wait for an encode), or a watcher of
// every frame. So a slow page or encoder drops
// frames before they cost an encode, and a stream whose pages stopped asking
// encodes nothing. A frame of a stream that no page watches is counted and
// goes no further.
#ifndef PLATFORM_CEF_EMS_PAGE_STREAM_H_
#define PLATFORM_CEF_EMS_PAGE_STREAM_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class CefEmsBufferReleaseCallback;

namespace platform {
namespace cef {

// One encoded frame. Sequence numbers grow with every picture of the
// process, so a stream opened again never repeats one.
struct EmsStreamPicture {
  uint64_t sequence = 0;
  // When its frame reached the provider functions.
  std::chrono::system_clock::time_point arrived;
  std::string jpeg;
};
using EmsPicture = std::shared_ptr<const EmsStreamPicture>;

class EmsStreamWatcher {
 public:
  // What a watcher makes its stream encode; asked once, when it starts.
  enum class Demand {
    // A picture of every frame while it watches; it gets each one.
    kEveryFrame,
    // One picture: a kept one that answers its watch (see
    // EmsPageStreams::Watch), else the next one encoded; nothing after it.
    kOnePicture,
    // Nothing: it sees the pictures encoded for the others.
    kNone,
  };

  virtual ~EmsStreamWatcher() = default;
  virtual Demand demand() const { return Demand::kEveryFrame; }
  // A new picture, on the stream's encoder thread; must not block.
  virtual void OnPicture(const EmsPicture& picture) = 0;
  // The stream has ended with the provider's first error value; nothing
  // follows.
  virtual void OnStreamEnded(int code) = 0;
};

class EmsPageStream;

class EmsPageStreams {
 public:
  // Streams that no frame has come for yet, open at once (watched or in
  // their stay): a page may name streams nobody sends, and past this bound
  // its watches of new names are refused. Streams whose provider has sent,
  // of the last kMaxStreams such names, are always opened.
  static constexpr size_t kMaxSilentStreams = 64;
  static constexpr size_t kMaxStreams = 256;

  // The process's registry. Its streams and threads end when the library
  // unloads (or the process exits); the object itself stays for senders that
  // still call then.
  static EmsPageStreams* Get();

  EmsPageStreams();
  // Shutdown.
  ~EmsPageStreams();
  EmsPageStreams(const EmsPageStreams&) = delete;
  EmsPageStreams& operator=(const EmsPageStreams&) = delete;

  // Ends every stream without a word to its watchers (their pages are gone),
  // joining its encoder and giving back a frame still waiting, and joins the
  // thread that ends idle streams. Afterwards watches are refused and frames
  // cost only the count.
  void Shutdown();

  // A watcher of a stream that has pictures gets one at once: for |after| 0
  // the newest, else the oldest of the last few numbered above |after|. A
  // watcher of one picture gets only a picture of the newest frame for
  // |after| 0, and for a later |after| only one of the last few frames;
  // otherwise it waits for the newest frame's picture. False,
  // adding nothing, when the stream has ended (EndsOf) more often than
  // |ends_seen|: the watcher has not heard of an end yet; or when the stream
  // is not open, has not been sent to lately and kMaxSilentStreams are open.
  bool Watch(const std::string& provider,
             const std::string& path,
             std::shared_ptr<EmsStreamWatcher> watcher,
             uint64_t after = 0,
             uint64_t ends_seen = std::numeric_limits<uint64_t>::max());
  // A stream stays for a short while after its last watcher went, so that a
  // page that asks for one picture after another misses no frame in between;
  // after that it ends, frames or no frames (its encoder thread is joined and
  // a frame still waiting is given back), and frames again cost only the
  // count.
  void Unwatch(const std::string& provider, const std::string& path, EmsStreamWatcher* watcher);
  // A page that asks for one picture after another may take longer than
  // the stay between two requests (a busy page or browser): the stream then
  // stays, keeping its newest frame, until |until| even while nobody
  // watches, so that the next request still gets a picture of the frames
  // that came after its last.
  // Nothing for a stream that is not open.
  void Hold(const std::string& provider,
            const std::string& path,
            std::chrono::steady_clock::time_point until);

  // The provider functions' work. A frame in memory (|block_name| null) is
  // copied, turned and mirrored as |rotation| asks, and answers 0; a frame
  // in a child's block, read through the descriptor |release| holds, answers
  // 1 (one reference, released through |release| as soon as its picture is
  // encoded, a newer frame replaces it, its stream ends, or, when nobody has
  // wanted its picture for a while, it has been copied) when a page watches
  // and 0 when none does. -1 for a frame that
  // cannot be read (a block frame without a descriptor among them); a block
  // that is not sealed against shrinking or too small is dropped unread.
  int OnI420Frame(const char* provider,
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
                  CefEmsBufferReleaseCallback* release);
  // The rotation of an RGBA frame is the first of its five integers.
  int OnRGBAFrame(const char* provider,
                  int provider_length,
                  const char* path,
                  int path_length,
                  const uint8_t* data,
                  int size,
                  int width,
                  int height,
                  int rotation);
  // The error values name no stream: every open stream ends, and its pages
  // see their answers end. A page may open the stream again.
  void OnError(int v1, int v2, int v3, int v4);

  // How many times the stream has been ended by an error.
  uint64_t EndsOf(const std::string& provider, const std::string& path);

  // Pictures encoded since the process started.
  int64_t pictures_encoded() const { return pictures_encoded_.load(); }
  void CountPicture() { pictures_encoded_.fetch_add(1, std::memory_order_relaxed); }
  uint64_t NextSequence() { return next_sequence_.fetch_add(1) + 1; }

 private:
  using Key = std::pair<std::string, std::string>;
  std::shared_ptr<EmsPageStream> Find(const char* provider,
                                      int provider_length,
                                      const char* path,
                                      int path_length);

  // Removes streams whose last watcher left longer ago than the stay; they
  // are destroyed by the caller, outside the lock.
  void TakeExpiredLocked(std::vector<std::shared_ptr<EmsPageStream>>* expired);
  // When the next unwatched stream's stay ends; max() when none is unwatched.
  std::chrono::steady_clock::time_point NextExpiryLocked();
  // Ends streams when their stay is over, so an idle stream's encoder thread
  // does not wait for a frame or a watch that may never come.
  void JanitorLoop();

  std::atomic<int> open_streams_{0};
  std::atomic<int64_t> pictures_encoded_{0};
  std::atomic<uint64_t> next_sequence_{0};
  std::mutex lock_;
  std::map<Key, std::shared_ptr<EmsPageStream>> streams_;
  std::map<Key, uint64_t> ends_;
  std::deque<Key> sending_keys_;  // streams frames came for, oldest first
  bool shut_down_ = false;
  std::condition_variable janitor_wake_;
  std::thread janitor_;  // from the first watch until Shutdown
};

}  // namespace cef
}  // namespace platform

#endif  // PLATFORM_CEF_EMS_PAGE_STREAM_H_
