// One session of the voice library: its evaluation, its capture thread and
// its delivery thread, which calls the notify callback with result texts.
#ifndef PLATFORM_VOICE_LIB_VOICE_SESSION_H_
#define PLATFORM_VOICE_LIB_VOICE_SESSION_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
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

class VoiceSession {
 public:
  VoiceSession(int id, std::string log_path);
  // Shutdown().
  ~VoiceSession();
  VoiceSession(const VoiceSession&) = delete;
  VoiceSession& operator=(const VoiceSession&) = delete;

  int id() const { return id_; }
  int64_t held_samples() const { return held_samples_.load(); }

  void SetNotify(void* context, VANTORVoice::NotifyCallback callback);
  // Begins a new evaluation with the results it will report; a capture still
  // running is ended and dropped.
  void BeginEvaluation(std::vector<script::ScriptedResult> results);
  // Starts the capture thread over |source|; |max_samples| caps the audio kept.
  void StartCapture(std::unique_ptr<AudioSource> source, size_t max_samples);
  // Ends the capture (joining its thread) and answers the audio of the
  // evaluation: captured and fed.
  std::vector<int16_t> EndCapture();
  void Feed(const char* data, size_t bytes);
  // Hands the evaluation's results to the delivery thread, for the notify
  // context set now.
  void QueueResults();
  // Stops and joins both threads; no callback runs after it returns.
  void Shutdown();

  // One line in the session's log file (never holding a secret).
  void Log(const std::string& line);

 private:
  struct Delivery {
    std::chrono::steady_clock::time_point due;
    std::string text;
    void* context;
    VANTORVoice::NotifyCallback callback;
  };

  void RunCapture(AudioSource* source);
  void KeepSamples(const int16_t* samples, size_t count);
  void RunDelivery();
  void StopCaptureThread();

  const int id_;
  const std::string log_path_;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool shutting_down_ = false;
  void* notify_context_ = nullptr;
  VANTORVoice::NotifyCallback notify_callback_ = nullptr;
  std::vector<script::ScriptedResult> results_;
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
};

}  // namespace voice_lib
}  // namespace platform

#endif  // PLATFORM_VOICE_LIB_VOICE_SESSION_H_
