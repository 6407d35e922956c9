/*
 * Runs one voice session on two threads: a capture thread that appends samples to audio_, and a
 * delivery thread that scores recordings and calls the notify callback. An evaluation goes through
 * BeginEvaluation, then StartCapture or Feed, then EndCapture for a capture, and last
 * QueueResults, which copies what the delivery thread needs into a queue. mutex_ guards the audio,
 * the queue and the flags, and changed_ wakes both threads. Where both locks are needed,
 * capture_thread_mutex_ is taken before mutex_, and neither a join nor a callback happens under
 * mutex_.
 */
#include "platform/voice_lib/voice_session.h"

#include <cstdio>
#include <ctime>
#include <memory>

#include "platform/base/rotating_log.h"
#include "platform/voice_lib/voice_scorer.h"

namespace platform {
namespace voice_lib {

namespace {

// The library's log (the audio test's "AudioTextLog.txt"): a session writes a
// handful of lines; 1 MiB holds thousands of sessions, one older copy beside.
constexpr size_t kVoiceLogFileBytes = 1u << 20;
constexpr size_t kVoiceLogRotatedFiles = 1;
// A line names a session's settings and counts; past this it is cut.
constexpr size_t kVoiceLogLineBytes = 4096;

}  // namespace

VoiceSession::VoiceSession(int id,
                           std::string log_path,
                           std::map<std::string, std::string> resources)
    : id_(id), log_path_(std::move(log_path)), resources_(std::move(resources)) {
  // Started in the body and not in the initializer list, because stop_scoring_ is declared after
  // delivery_thread_ and the new thread must find every member built.
  delivery_thread_ = std::thread(&VoiceSession::RunDelivery, this);
}

VoiceSession::~VoiceSession() {
  // Harmless after an earlier Shutdown: the queue is empty by then and threads already joined are
  // skipped.
  Shutdown();
  // The last owner let go on the delivery thread, after a callback deleted its own session:
  // the thread only returns from here on.
  if (delivery_thread_.joinable())
    delivery_thread_.detach();
}

void VoiceSession::SetNotify(void* context, VANTORVoice::NotifyCallback callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  notify_context_ = context;
  notify_callback_ = callback;
}

// The capture is stopped before mutex_ is taken, since its thread needs that lock to finish.
// Whatever the stop still drains from a file is then cleared with the rest. Deliveries already
// queued carry their own copies and still go out.
void VoiceSession::BeginEvaluation(Evaluation evaluation) {
  StopCaptureThread();
  std::lock_guard<std::mutex> lock(mutex_);
  evaluation_ = std::move(evaluation);
  audio_.clear();
  held_samples_.store(0);
  pending_feed_byte_.clear();
}

void VoiceSession::StartCapture(std::unique_ptr<AudioSource> source, size_t max_samples) {
  StopCaptureThread();
  // Held from the shutdown check until the thread exists. A Shutdown at the same time is either
  // seen by the check, or waits in StopCaptureThread for this lock and then joins the new thread.
  std::lock_guard<std::mutex> thread_lock(capture_thread_mutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shutting_down_)
      return;
    capture_stop_ = false;
    max_samples_ = max_samples;
  }
  source_ = std::move(source);
  capture_thread_ = std::thread(&VoiceSession::RunCapture, this, source_.get());
}

// Answers a copy; audio_ stays in place so that a following QueueResults can hand the same samples
// to scoring.
std::vector<int16_t> VoiceSession::EndCapture() {
  StopCaptureThread();
  std::lock_guard<std::mutex> lock(mutex_);
  return audio_;
}

// Joins bytes into 16-bit samples, low byte first, across calls. Feeding 34 12 FF (hex) stores
// 0x1234 and keeps FF; a later 7F completes it as 0x7FFF, or 32767. A byte still unpaired when the
// next evaluation begins is dropped there.
void VoiceSession::Feed(const char* data, size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string all = pending_feed_byte_ + std::string(data, bytes);
  const size_t whole = all.size() / 2;
  for (size_t i = 0; i < whole; ++i) {
    const uint16_t v = static_cast<uint16_t>(static_cast<unsigned char>(all[2 * i]) |
                                             (static_cast<unsigned char>(all[2 * i + 1]) << 8));
    audio_.push_back(static_cast<int16_t>(v));
  }
  pending_feed_byte_ = all.substr(whole * 2);
  held_samples_.store(static_cast<int64_t>(audio_.size()));
}

void VoiceSession::QueueResults() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (shutting_down_)
    return;
  // Delays add up, and a negative one counts as 0: delays of 100, 50 and -5 ms fall due 100, 150
  // and 150 ms from now.
  auto due = std::chrono::steady_clock::now();
  if (evaluation_.is_scripted) {
    for (const script::ScriptedResult& result : evaluation_.scripted) {
      due += std::chrono::milliseconds(result.delay_ms > 0 ? result.delay_ms : 0);
      deliveries_.push_back(Delivery{due, result.text, notify_context_, notify_callback_, "", {}});
    }
  } else if (!evaluation_.pack.empty()) {
    // Text, pack and audio are copied, so a new evaluation may begin while this one is still being
    // scored. The delivery's text is what was to be read until RunDelivery replaces it with the
    // result.
    deliveries_.push_back(
        Delivery{due, evaluation_.text, notify_context_, notify_callback_, evaluation_.pack, audio_});
  } else {
    deliveries_.push_back(Delivery{due, evaluation_.error, notify_context_, notify_callback_, "", {}});
  }
  changed_.notify_all();
}

void VoiceSession::Shutdown() {
  {
    // The flag goes up before the capture is stopped, so that no later StartCapture or
    // QueueResults can bring in new work.
    std::lock_guard<std::mutex> lock(mutex_);
    shutting_down_ = true;
    deliveries_.clear();
    changed_.notify_all();
  }
  // An atomic, because the delivery thread may be deep in ScoreRecording without mutex_; without
  // it the join below would wait for the whole recording to be scored.
  stop_scoring_.store(true);
  StopCaptureThread();
  if (delivery_thread_.joinable() && delivery_thread_.get_id() != std::this_thread::get_id())
    delivery_thread_.join();
}

// Touches only const members, so it needs no lock. When the log cannot be opened the line is
// dropped and the session goes on.
void VoiceSession::Log(const std::string& line) {
  if (log_path_.empty())
    return;
  // Opened for the line: every session of every process that loads the
  // library writes into the one file.
  std::unique_ptr<platform::base::RotatingLogFile> file = platform::base::RotatingLogFile::Open(
      log_path_,
      platform::base::LogFileBound{kVoiceLogFileBytes, kVoiceLogRotatedFiles, kVoiceLogLineBytes});
  if (!file)
    return;
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // The reentrant form, as delivery threads of several sessions may log at the same moment and
  // std::localtime shares one buffer.
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &local);
  file->WriteLine(std::string(stamp) + " [session " + std::to_string(id_) + "] " + line);
}

// Must be called without mutex_: the capture thread takes that lock in each round, so joining it
// with the lock held would deadlock. With no capture running it does nothing of note, which lets
// every caller use it freely.
void VoiceSession::StopCaptureThread() {
  std::lock_guard<std::mutex> thread_lock(capture_thread_mutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    capture_stop_ = true;
    changed_.notify_all();
  }
  if (capture_thread_.joinable())
    capture_thread_.join();
  // A file is taken whole, however soon the capture ends.
  if (source_ && source_->finite()) {
    // Reads here only after the join, so that two threads never read the source at once. Samples
    // past the cap are read and discarded until the file ends.
    int16_t block[4096];
    long n;
    while ((n = source_->Read(block, 4096, 0)) > 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      KeepSamples(block, static_cast<size_t>(n));
    }
  }
  source_.reset();
}

// The caller holds mutex_. Keeps what fits under the cap: with max_samples_ 1000 and 900 held, a
// block of 320 adds 100. The comparison comes first because fed audio may already exceed the cap,
// and the unsigned difference would wrap.
void VoiceSession::KeepSamples(const int16_t* samples, size_t count) {
  const size_t room = max_samples_ > audio_.size() ? max_samples_ - audio_.size() : 0;
  audio_.insert(audio_.end(), samples, samples + std::min(count, room));
  held_samples_.store(static_cast<int64_t>(audio_.size()));
}

void VoiceSession::RunCapture(AudioSource* source) {
  constexpr size_t kBlock = kSampleRate / 50;  // 20 ms
  int16_t block[kBlock];
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (capture_stop_)
        return;
    }
    // Read without mutex_, so feeding and delivery go on meanwhile. A block that arrives after the
    // stop was asked for is still kept, as the flag is looked at only before the next read.
    const long n = source->Read(block, kBlock, 20);
    // A negative answer ends the capture but keeps the audio so far; it must not reach the cast
    // below, where it would become a huge count.
    if (n < 0)
      return;
    std::unique_lock<std::mutex> lock(mutex_);
    KeepSamples(block, static_cast<size_t>(n));
    // Generated sources run in real time; a used-up file waits for the stop.
    if (source->paced() || (n == 0 && source->finite()))
      changed_.wait_for(lock, std::chrono::milliseconds(20), [this] { return capture_stop_; });
  }
}

// Only the front of the queue is looked at, so order wins over due time: a result due at once
// waits behind an earlier one due in 500 ms.
void VoiceSession::RunDelivery() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (shutting_down_)
      return;
    if (deliveries_.empty()) {
      // No predicate is needed: a spurious wake, or one meant for the capture thread, just goes
      // round the loop and checks everything again.
      changed_.wait(lock);
      continue;
    }
    const auto due = deliveries_.front().due;
    if (std::chrono::steady_clock::now() < due) {
      changed_.wait_until(lock, due);
      continue;
    }
    Delivery delivery = std::move(deliveries_.front());
    deliveries_.pop_front();
    // The callback may delete this session: it stays alive until the callback has returned.
    std::shared_ptr<VoiceSession> keep_alive = weak_from_this().lock();
    // Scoring and the callback run unlocked, so the callback may call back into the session. If
    // keep_alive is empty, the destructor is already running on another thread, and its join keeps
    // the members alive until this loop returns.
    lock.unlock();
    bool stopped = false;
    if (!delivery.pack.empty()) {
      Log("scoring " + std::to_string(delivery.audio.size()) + " samples");
      delivery.text = ScoreRecording(delivery.pack, delivery.text, delivery.audio, &stop_scoring_,
                                     &stopped);
      Log(stopped ? std::string("scoring stopped by the session's deletion")
                  : "evaluated " + std::to_string(delivery.audio.size()) + " samples: " +
                        delivery.text);
    }
    // A stopped scoring has no usable text, so nothing is reported. The context and callback are
    // those of QueueResults time, whatever SetNotify has stored since.
    if (delivery.callback && !stopped)
      delivery.callback(delivery.context, delivery.text.c_str(),
                        static_cast<int>(delivery.text.size()));
    lock.lock();
    if (shutting_down_) {
      // Unlocked before the owner is let go: the destructor locks mutex_ again in Shutdown and
      // then destroys it, and a lock that no longer owns the mutex leaves it alone when it goes
      // out of scope.
      lock.unlock();
      // Possibly the last owner: the destructor then runs here, on this thread.
      keep_alive.reset();
      return;
    }
  }
}

}  // namespace voice_lib
}  // namespace platform
