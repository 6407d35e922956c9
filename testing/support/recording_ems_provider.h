/*
 * Turns each frame or error a provider receives into a record that a test can compare with an
 * expected value: one string per frame, its fields joined by "|", and four ints per error. The
 * handlers share one public mutex, so they may run on several threads.
 */
#ifndef TESTING_SUPPORT_RECORDING_EMS_PROVIDER_H_
#define TESTING_SUPPORT_RECORDING_EMS_PROVIDER_H_

#include <stdint.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/cef/ems_provider.h"

namespace zarn_testing {

// A page media-stream provider that records what reaches it and answers
// |result| for every frame. Read the records under |mutex| while frames may
// still come.
class RecordingEmsProvider : public platform::cef::EmsProvider {
 public:
  int OnI420Frame(const char* provider,
                  int,
                  const char* path,
                  int,
                  const uint8_t* y,
                  const uint8_t*,
                  const uint8_t*,
                  int,
                  int,
                  int,
                  int width,
                  int,
                  float,
                  int,
                  int64_t,
                  int,
                  const char* block,
                  const char* extension,
                  CefEmsBufferReleaseCallback* release) override {
    std::lock_guard<std::mutex> lock(mutex);
    // A frame 640 wide from "cam" at "main" whose first Y byte is 16 becomes "cam|main|640|16".
    // provider, path and y must not be null, and y needs at least one byte, as they are read
    // unchecked.
    frames.push_back(std::string(provider) + "|" + path + "|" + std::to_string(width) + "|" +
                     std::to_string(y[0]));
    // Adds 1 only when all three are null; a single one that is set leaves the count alone.
    nulls_passed += !block && !extension && !release;
    return result;
  }
  int OnRGBAFrame(const char* provider,
                  int,
                  const char* path,
                  int,
                  const uint8_t*,
                  int size,
                  int width,
                  int,
                  float,
                  int v10,
                  int,
                  int,
                  int,
                  int v14,
                  const char*,
                  const char*,
                  CefEmsBufferReleaseCallback*) override {
    std::lock_guard<std::mutex> lock(mutex);
    // The size is recorded as passed and the pixels are never read, so their pointer may be null.
    rgba_frames.push_back(std::string(provider) + "|" + path + "|" + std::to_string(width) + "|" +
                          std::to_string(size) + "|" + std::to_string(v10) + "|" +
                          std::to_string(v14));
    return result;
  }
  void OnError(int v1, int v2, int v3, int v4) override {
    std::lock_guard<std::mutex> lock(mutex);
    errors.push_back({v1, v2, v3, v4});
  }

  std::mutex mutex;
  // I420: "provider|path|width|first Y byte"; RGBA: "provider|path|width|
  // size|v10|v14".
  std::vector<std::string> frames;
  std::vector<std::string> rgba_frames;
  std::vector<std::vector<int>> errors;
  // I420 frames that came without block name, extension name and release.
  int nulls_passed = 0;
  // Both frame handlers read this under the lock, so a test that changes it while frames come must
  // hold mutex.
  int result = 0;
};

}  // namespace zarn_testing

#endif  // TESTING_SUPPORT_RECORDING_EMS_PROVIDER_H_
