// A stand-in for the collection plug-in Tamsin, which lies outside the
// system. Built in variants that export none, each one alone, or all three
// of its entry points (TAMSIN_EXPORTS: 1 the frame input setter, 2 the scope
// entry, 4 the frame sink getter). Once it holds a frame input it sends I420
// frames (64 x 48, luma 77) to it from its own thread every 5 ms, until it
// is handed a null input, which stops and joins that thread. What it is
// handed is appended, one line each, to the file named by TAMSIN_LOG:
// "input set", "input null", "scope <a> <x> <y> <w> <h>", "sink asked",
// "sink frame <w> <h>".
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#define TAMSIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using FrameInput = void (*)(uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int);

std::mutex log_lock;

void Record(const std::string& line) {
  const char* path = std::getenv("TAMSIN_LOG");
  if (!path)
    return;
  std::lock_guard<std::mutex> lock(log_lock);
  if (FILE* file = std::fopen(path, "a")) {
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
  }
}

class Sender {
 public:
  ~Sender() { Set(nullptr, false); }

  void Set(FrameInput input, bool record) {
    std::lock_guard<std::mutex> lock(set_lock_);
    stop_ = true;
    if (thread_.joinable())
      thread_.join();
    if (record)
      Record(input ? "input set" : "input null");
    if (!input)
      return;
    stop_ = false;
    thread_ = std::thread([this, input] {
      std::vector<uint8_t> y(64 * 48, 77), u(32 * 24, 128), v(32 * 24, 128);
      while (!stop_) {
        input(y.data(), u.data(), v.data(), 64, 32, 32, 64, 48);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }

 private:
  std::mutex set_lock_;
  std::atomic<bool> stop_{true};
  std::thread thread_;
};

Sender sender;

[[maybe_unused]] void FrameSink(uint8_t*, uint8_t*, uint8_t*, int, int, int, int width, int height, float, int,
               int, int) {
  Record("sink frame " + std::to_string(width) + " " + std::to_string(height));
}

}  // namespace

#if TAMSIN_EXPORTS & 1
TAMSIN_EXPORT void set_video_data_output_entry_callback(FrameInput input) {
  sender.Set(input, true);
}
#endif

#if TAMSIN_EXPORTS & 2
TAMSIN_EXPORT void set_scope_2_collection(int a, int x, int y, int width, int height) {
  Record("scope " + std::to_string(a) + " " + std::to_string(x) + " " + std::to_string(y) + " " +
         std::to_string(width) + " " + std::to_string(height));
}
#endif

#if TAMSIN_EXPORTS & 4
using Sink = void (*)(uint8_t*, uint8_t*, uint8_t*, int, int, int, int, int, float, int, int, int);
TAMSIN_EXPORT Sink get_video_data_input_entry_callback() {
  Record("sink asked");
  return &FrameSink;
}
#endif
