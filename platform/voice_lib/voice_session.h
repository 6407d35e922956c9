// One session of the voice library: its evaluation, its capture thread and
// its delivery thread, which calls the notify callback with result texts.
#ifndef PLATFORM_VOICE_LIB_VOICE_SESSION_H_
#define PLATFORM_VOICE_LIB_VOICE_SESSION_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/voice_lib/audio_sources.h"
#include "platform/voice_lib/vantor_voice.h"
#include "platform/voice_lib/voice_script.h"

namespace platform {
namespace voice_lib {

class VoiceSession : public std::enable_shared_from_this<VoiceSession> {
 public:
  VoiceSession(int id, std::string log_path, std::map<std::string, std::string> resources = {});
  // Shutdown().
  ~VoiceSession();
  VoiceSession(const VoiceSession&) = delete;
  VoiceSession& operator=(const VoiceSession&) = delete;

  int id() const { return id_; }
  // The model file of a local resource ("en.sent.score", ...); empty when not given.
  std::string resource(const std::string& name) const {
    auto found = resources_.find(name);
    return found == resources_.end() ? std::string() : found->second;
  }
  int64_t held_samples() const { return held_samples_.load(); }

  void SetNotify(void* context, VANTORVoice::NotifyCallback callback);
  // What an evaluation reports: the scripted results when a test gave some, else the score of
  // its audio against |text| over the model pack |pack|, or, with no pack, |error| as an
  // error text.
  struct Evaluation {
    bool is_scripted = false;  // even an empty list: the evaluation reports nothing
    std::vector<script::ScriptedResult> scripted;
    std::string pack;
    std::string text;
    std::string error;
  };
  // Begins a new evaluation; a capture still running is ended and dropped.
  void BeginEvaluation(Evaluation evaluation);
  // Starts the capture thread over |source|; |max_samples| caps the audio kept.
  void StartCapture(std::unique_ptr<AudioSource> source, size_t max_samples);
  // Ends the capture (joining its thread) and answers the audio of the
  // evaluation: captured and fed.
  std::vector<int16_t> EndCapture();
  void Feed(const char* data, size_t bytes);
  // Hands the evaluation's results to the delivery thread, for the notify
  // context set now.
  void QueueResults();
  // Stops and joins both threads; no callback runs after it returns. Called from the
  // session's own callback it cannot wait for that callback: it returns at once, no further
  // callback runs, and the delivery thread ends (and lets the session go) once the callback
  // has returned.
  void Shutdown();

  // One line in the session's log file (never holding a secret).
  void Log(const std::string& line);

 private:
  struct Delivery {
    std::chrono::steady_clock::time_point due;
    std::string text;
    void* context;
    VANTORVoice::NotifyCallback callback;
    // When not empty, the text is the score of |audio| over this pack, made on the delivery
    // thread.
    std::string pack;
    std::vector<int16_t> audio;
  };

  void RunCapture(AudioSource* source);
  void KeepSamples(const int16_t* samples, size_t count);
  void RunDelivery();
  void StopCaptureThread();

  const int id_;
  const std::string log_path_;
  const std::map<std::string, std::string> resources_;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool shutting_down_ = false;
  void* notify_context_ = nullptr;
  VANTORVoice::NotifyCallback notify_callback_ = nullptr;
  Evaluation evaluation_;
  std::vector<int16_t> audio_;
  std::atomic<int64_t> held_samples_{0};  // audio_.size(), readable without the lock
  std::string pending_feed_byte_;  // an odd byte waiting for its partner
  bool capture_stop_ = false;
  std::deque<Delivery> deliveries_;

  std::mutex capture_thread_mutex_;  // guards capture_thread_ (joins happen outside mutex_)
  std::thread capture_thread_;
  std::unique_ptr<AudioSource> source_;  // while capturing; guarded as capture_thread_
  size_t max_samples_ = 0;
  std::thread delivery_thread_;
  // Set by Shutdown: a scoring in progress on the delivery thread stops within half a second
  // of audio, so that deleting a session never waits for a whole reading to be scored.
  std::atomic<bool> stop_scoring_{false};
};

}  // namespace voice_lib
}  // namespace platform

#endif  // PLATFORM_VOICE_LIB_VOICE_SESSION_H_
