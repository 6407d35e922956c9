// The request record that travels from a page call through the engine's
// message thread to a worker and back with each result. The engine and the
// worker's notify context share it, so a late result never touches freed
// memory.
#ifndef PLUGINS_RENDLE_RENDLE_REQUEST_H_
#define PLUGINS_RENDLE_RENDLE_REQUEST_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rendle {

enum RendleMode { kCloudMode = 0, kLocalMode = 1 };

struct RendleRequest {
  std::string context;
  std::string activity_type;
  int mode = kCloudMode;
  int multi_stem = 0;
  std::string text;
  std::vector<std::string> stems;
  // The buffer path's audio; the page methods leave it empty.
  std::string audio;
  std::string wav_path;
  bool save_file = false;
  float rate_scale = 1.0f;

  // The last result text of the voice library.
  void SetAnswer(const std::string& answer);
  std::string answer();

  // Set by the engine at the first result with a score of 0 or more; later
  // results of the same recording are ignored.
  std::atomic<bool> finished{false};

 private:
  std::mutex answer_mutex_;
  std::string answer_;
};

using RequestPtr = std::shared_ptr<RendleRequest>;

}  // namespace rendle

#endif  // PLUGINS_RENDLE_RENDLE_REQUEST_H_
