// The page stream tests' fixture: recording watchers and releases, frame
// blocks, test pictures and the encoder threads' count.
#ifndef PLATFORM_CEF_TESTS_EMS_PAGE_STREAM_TEST_FIXTURE_H_
#define PLATFORM_CEF_TESTS_EMS_PAGE_STREAM_TEST_FIXTURE_H_

#include "platform/cef/ems_page_stream.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/jpeg_codec.h"
#include "platform/cef/ems_provider.h"

namespace platform {
namespace cef {
namespace page_stream_test {

// Keeps what a stream delivers so that a test can wait for it. The callbacks and the waiting test
// share one lock and one condition variable, and pictures are never removed, so their positions
// stay valid for the watcher's whole life.
class RecordingWatcher : public EmsStreamWatcher {
 public:
  explicit RecordingWatcher(Demand demand = Demand::kEveryFrame) : demand_(demand) {}
  Demand demand() const override { return demand_; }
  void OnPicture(const EmsPicture& picture) override {
    std::lock_guard<std::mutex> hold(lock_);
    pictures_.push_back(picture);
    changed_.notify_all();
  }
  void OnStreamEnded(int code) override {
    std::lock_guard<std::mutex> hold(lock_);
    ended_code_ = code;
    changed_.notify_all();
  }
  // |count| is the total since the watcher was made, starting at 1, not the number of new
  // pictures: WaitForPicture(2) returns the second one even if a third has already come. Gives
  // null after 10 s.
  EmsPicture WaitForPicture(size_t count) {
    std::unique_lock<std::mutex> hold(lock_);
    if (!changed_.wait_for(hold, std::chrono::seconds(10),
                           [&] { return pictures_.size() >= count; })) {
      return nullptr;
    }
    return pictures_[count - 1];
  }
  size_t count() {
    std::lock_guard<std::mutex> hold(lock_);
    return pictures_.size();
  }
  bool WaitForEnd(int code) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(10), [&] { return ended_code_ == code; });
  }

 private:
  const Demand demand_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<EmsPicture> pictures_;
  // No end heard yet. WaitForEnd compares with the latest code only, so waiting for -1 would
  // succeed at once.
  int ended_code_ = -1;
};

class RecordingRelease : public CefEmsBufferReleaseCallback {
 public:
  // |block| is the frame block's descriptor, as the frame host hands it on.
  explicit RecordingRelease(int block = -1) : block_(block) {}
  // The descriptor stays the test's own: this class neither duplicates nor closes it, so it must
  // stay open while frames using it are in flight.
  int block_descriptor() const override { return block_; }
  void OnBufferRelease(const char* block_name, int block_name_length, const char*, int) override {
    std::lock_guard<std::mutex> hold(lock_);
    // The name is copied by its length, so it needs no terminator and outlives the call.
    released_.emplace_back(block_name, static_cast<size_t>(block_name_length));
    changed_.notify_all();
  }
  // Whether a block has gone back within 10 s.
  bool WaitForRelease() {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(10), [&] { return !released_.empty(); });
  }
  std::vector<std::string> released() {
    std::lock_guard<std::mutex> hold(lock_);
    return released_;
  }

 private:
  const int block_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> released_;
};

// An anonymous block holding |bytes|, sealed against resizing or not.
inline int MakeBlock(const std::vector<uint8_t>& bytes, bool sealed) {
  // Without MFD_ALLOW_SEALING the kernel refuses any later seal, and the sealed case would fail.
  const int fd = memfd_create("ems_page_stream_test", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  // The size is set before sealing because F_SEAL_GROW would refuse it afterwards. A failure is
  // recorded but does not stop the test, and the caller closes the descriptor returned.
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(bytes.size())) != 0 ||
      pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()) ||
      (sealed && fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) != 0)) {
    ADD_FAILURE() << "cannot make a block: " << strerror(errno);
  }
  return fd;
}

// A grey picture in four quadrants of luma 20, 80, 160 and 240 (top left,
// top right, bottom left, bottom right).
struct QuadrantPicture {
  int width, height;
  std::vector<uint8_t> bytes;  // tight I420
  QuadrantPicture(int w, int h) : width(w), height(h) {
    // Chroma sizes round up so that odd sizes keep their last column and row: 64x33 gives 32x17
    // planes, 2112 + 2 * 544 = 3200 bytes in all. Chroma stays at 128, which is neutral grey.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    bytes.assign(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch, 128);
    // With an odd size the middle column or row counts as left or top: at width 33, x = 16 is left
    // (32 < 33) and x = 17 is right.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        bytes[static_cast<size_t>(y) * w + x] = Luma(x * 2 >= w, y * 2 >= h);
  }
  static uint8_t Luma(bool right, bool bottom) {
    return static_cast<uint8_t>(bottom ? (right ? 240 : 160) : (right ? 80 : 20));
  }
  const uint8_t* y() const { return bytes.data(); }
  const uint8_t* u() const { return y() + static_cast<size_t>(width) * height; }
  const uint8_t* v() const {
    return u() + static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
  }
};

struct Decoded {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  // Reads the green byte of a tightly packed RGB pixel, enough for a grey picture. At width 64,
  // (60, 30) is byte (30 * 64 + 60) * 3 + 1 = 5941. The point must lie inside the picture.
  int Grey(int x, int y) const { return rgb[(static_cast<size_t>(y) * width + x) * 3 + 1]; }
};

inline Decoded Decode(const EmsPicture& picture) {
  Decoded decoded;
  EXPECT_EQ(base::kJpegOk,
            base::DecodeJpeg(reinterpret_cast<const uint8_t*>(picture->jpeg.data()),
                             picture->jpeg.size(), &decoded.rgb, &decoded.width, &decoded.height));
  return decoded;
}

// The threads of this process named |name|.
inline int CountThreads(const std::string& name) {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* task = readdir(tasks)) {
      std::ifstream comm(std::string("/proc/self/task/") + task->d_name + "/comm");
      std::string line;
      // Linux keeps at most 15 characters of a thread name, so a longer |name| would never match.
      // A thread that ends during the scan fails the read and is not counted.
      if (std::getline(comm, line) && line == name)
        ++count;
    }
    closedir(tasks);
  }
  return count;
}

// Whether the threads named |name| become |count| within 15 s (a thread
// names itself once it runs).
inline bool ThreadsBecome(const std::string& name, int count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (CountThreads(name) != count && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Counts afresh, so a change during the last sleep is still seen.
  return CountThreads(name) == count;
}

class EmsPageStreamTest : public ::testing::Test {
 protected:
  void Watch(const std::string& path) {
    // Only the latest path is remembered for TearDown, so a test that watches several must unwatch
    // the earlier ones itself.
    path_ = path;
    EmsPageStreams::Get()->Watch("camera", path_, watcher_);
  }
  void TearDown() override {
    // The streams outlive the test, so the watcher is taken off here. A test that has already
    // unwatched can clear path_ to skip this.
    if (!path_.empty())
      EmsPageStreams::Get()->Unwatch("camera", path_, watcher_.get());
  }
  int SendI420(const QuadrantPicture& picture, int rotation, int y_stride = 0) {
    const int cw = (picture.width + 1) / 2;
    // Sends to path_, so Watch comes first. A |y_stride| of 0 means tight rows; 63 for a 64 wide
    // picture makes a frame that must be refused.
    return cef_ems_provider_manager_onincomingcapturedi420data(
        "camera", 6, path_.c_str(), static_cast<int>(path_.size()), picture.y(), picture.u(),
        picture.v(), y_stride ? y_stride : picture.width, cw, cw, picture.width, picture.height,
        30.0f, rotation, 0, 0, nullptr, nullptr, nullptr);
  }

  std::string path_;
  std::shared_ptr<RecordingWatcher> watcher_ = std::make_shared<RecordingWatcher>();
};

}  // namespace page_stream_test
}  // namespace cef
}  // namespace platform

#endif  // PLATFORM_CEF_TESTS_EMS_PAGE_STREAM_TEST_FIXTURE_H_
