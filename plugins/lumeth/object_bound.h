// The live objects of one kind a page may have at once. Objects still being
// made count too, so calls made side by side cannot pass the bound together:
// a place is taken before the object is made and given back once it is in
// its table (or not made), and the table is read under the bound's lock.
#ifndef PLUGINS_LUMETH_OBJECT_BOUND_H_
#define PLUGINS_LUMETH_OBJECT_BOUND_H_

#include <cstddef>
#include <functional>
#include <mutex>

namespace lumeth {

// A classroom has one camera, one screen and one screen with camera (two
// entries) per road, and a device check makes one more: 8 capturers of each
// kind leave room for a page's overlap of old and new. Every capturer is a
// frame thread with its buffers (500 once made 503 threads and 1.76 GB), and
// a recovery makes them all again.
constexpr size_t kMaxLiveCapturers = 8;
constexpr size_t kMaxRtcCapturers = 8;
// A class page shows at most 25 video tiles; 32 players of each kind leave
// room for those being replaced.
constexpr size_t kMaxLivePlayers = 32;
constexpr size_t kMaxRtcPlayers = 32;

class ObjectBound {
 public:
  explicit ObjectBound(size_t bound) : bound_(bound) {}
  ObjectBound(const ObjectBound&) = delete;
  ObjectBound& operator=(const ObjectBound&) = delete;

  // Takes a place when the objects |live| reads (under the table's own
  // lock) and the places taken stay below the bound.
  bool Take(const std::function<size_t()>& live) {
    std::lock_guard<std::mutex> lock(lock_);
    if (live() + taken_ >= bound_)
      return false;
    ++taken_;
    return true;
  }
  void Give() {
    std::lock_guard<std::mutex> lock(lock_);
    --taken_;
  }
  size_t bound() const { return bound_; }

 private:
  const size_t bound_;
  std::mutex lock_;
  size_t taken_ = 0;
};

// One creation's place, given back when the creation ends, whichever way.
class ObjectPlace {
 public:
  ObjectPlace(ObjectBound& bound, const std::function<size_t()>& live)
      : bound_(bound), taken_(bound.Take(live)) {}
  ~ObjectPlace() {
    if (taken_)
      bound_.Give();
  }
  ObjectPlace(const ObjectPlace&) = delete;
  ObjectPlace& operator=(const ObjectPlace&) = delete;
  bool taken() const { return taken_; }

 private:
  ObjectBound& bound_;
  const bool taken_;
};

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_OBJECT_BOUND_H_
