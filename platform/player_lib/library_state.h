// Process-wide state of the player library: scripts, the call log, the trust
// settings, the count of its live threads.
#ifndef PLATFORM_PLAYER_LIB_LIBRARY_STATE_H_
#define PLATFORM_PLAYER_LIB_LIBRARY_STATE_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kxplayer {

struct UrlFailure {
  int error_type = 0;
  int error_code = 0;
};

struct Scripts {
  double clock_scale = 1.0;
  std::string ca_bundle;
  std::string ca_folder;
  int64_t fetch_timeout_ms = 20000;
  int open_result = 0;
  bool synchronous_stop = false;
  int login_result = 0;
  int login_state = 0;
  bool login_state_before_return = false;
  std::map<std::string, UrlFailure> url_failures;
  std::map<std::string, int64_t> url_delays;
};

class LibraryState {
 public:
  static LibraryState& Get();

  // A copy of the scripts; the first call reads the program folder's app.json
  // (trust settings) and, in the test build only, the file of KXPLAYER_SCRIPT.
  Scripts scripts();
  template <typename F>
  void UpdateScripts(F change) {
    EnsureLoaded();
    std::lock_guard<std::mutex> lock(mutex_);
    change(&scripts_);
  }
  void ResetScripts();
#if KXPLAYER_SCRIPTING
  bool LoadScriptFile(const std::string& path);
#endif

  void Log(const std::string& line);
  // The library's own log (decoder warnings and the like); the last lines are
  // kept, nothing goes to stderr.
  void Diagnostic(const std::string& line);
  std::vector<std::string> diagnostics();
  std::vector<std::string> call_log();
  void ClearCallLog();

#if KXPLAYER_SCRIPTING
  // The sound handed to the output, while a test listens (bounded), in
  // stretches: a flush of the output starts the next one.
  void ListenToSound(bool on);
  void HeardSound(const std::vector<int16_t>& samples);
  void SoundFlushed();
  std::vector<int16_t> TakeSound();
  std::vector<std::vector<int16_t>> TakeSoundStretches();
#endif

  void ThreadStarted() { ++live_threads_; }
  void ThreadEnded() { --live_threads_; }
  int live_threads() const { return live_threads_; }
  void CountNetworkFetch() { ++network_fetches_; }
  int64_t network_fetches() const { return network_fetches_; }

  int NextPlayerId() { return ++next_player_id_; }

 private:
  LibraryState() = default;
  void EnsureLoaded();

  std::mutex mutex_;
  bool loaded_ = false;
  Scripts scripts_;
  std::vector<std::string> call_log_;
  std::vector<std::string> diagnostics_;
#if KXPLAYER_SCRIPTING
  bool listening_ = false;
  std::vector<std::vector<int16_t>> sound_;  // stretches, the last one open
  size_t sound_samples_ = 0;
  bool stretch_ended_ = false;
#endif
  std::atomic<int> live_threads_{0};
  std::atomic<int64_t> network_fetches_{0};
  std::atomic<int> next_player_id_{0};
};

// Formats a float the way the call log shows it ("%.3f").
std::string FormatNumber(double value);

}  // namespace kxplayer

#endif  // PLATFORM_PLAYER_LIB_LIBRARY_STATE_H_
