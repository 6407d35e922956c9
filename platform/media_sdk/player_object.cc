/*
 * Plays a stream from the loopback: LoopbackRegistry hands in video and audio for the player's
 * key, and a delivery thread passes them to the registered media callbacks. StartPlaying starts
 * that thread and subscribes; StopPlaying and Shutdown undo both. The fields are shared between
 * the registry's callers, the SDK's callers and the delivery thread under mutex_, which is
 * released around media callbacks and registry calls. Statuses, side info and the periodic
 * statistics do not use the delivery thread but go out through PostCallback.
 */
#include "platform/media_sdk/player_object.h"

#include <algorithm>
#include <cstring>

#include "platform/media_sdk/simulated_sdk.h"

namespace platform {
namespace media_sdk {
namespace {

SimulatedSdk& Sdk() {
  return SimulatedSdk::Instance();
}

}  // namespace

PlayerObject::PlayerObject(script::ObjectKind kind, int index, const std::string& name)
    : SdkObject(kind, index, name) {}

PlayerObject::~PlayerObject() = default;

// Ends the player for good: StartPlaying refuses once shut_down_ is set. A second call returns
// early, having nothing left to release.
void PlayerObject::Shutdown() {
  gate_.Close();
  std::thread thread;
  std::string key;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shut_down_)
      return;
    shut_down_ = true;
    stopping_ = true;
    playing_ = false;
    media_callbacks_.clear();
    snapshot_receiver_ = nullptr;
    queue_.clear();
    key = key_;
    // Moving the handle out under the lock gives it to one caller only, so StopPlaying and
    // Shutdown on two threads cannot both try to end the same thread.
    thread = std::move(delivery_thread_);
  }
  wake_.notify_all();
  if (!key.empty())
    LoopbackRegistry::Instance().Unsubscribe(key, this);
  // Must run without mutex_: the delivery thread needs the lock to see stopping_ and leave its
  // loop.
  StopThread(&thread);
}

bool PlayerObject::MatchesKey(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Compares what follows the first colon, so a key_ of "a:b:c" matches "b:c". Without a colon,
  // find gives npos, and npos + 1 wraps to 0, so the whole key is compared.
  return !key_.empty() && key_.substr(key_.find(':') + 1) == key;
}

// Each media type has one callback; a later one replaces it and null removes it.
void PlayerObject::SetMediaCallback(VantorMediaSdk::MediaDataCallBack* callback, int type) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (callback)
    media_callbacks_[type] = callback;
  else
    media_callbacks_.erase(type);
}

void PlayerObject::SetSnapshotReceiver(VantorMediaSdk::MediaDataCallBack* receiver) {
  std::lock_guard<std::mutex> lock(mutex_);
  snapshot_receiver_ = receiver;
}

// A scripted failure leaves the old source in place. On a stopped player the key is only stored,
// and StartPlaying subscribes to it later; on a playing one the subscription moves to the new key
// at once.
bool PlayerObject::SetSource(const std::string& key, const std::string& conference) {
  if (Sdk().TakeFailure(script::Failure::kSetUrl))
    return false;
  std::string previous;
  bool playing;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    previous = key_;
    key_ = key;
    conference_ = conference;
    playing = playing_;
  }
  if (!playing)
    return true;
  if (!previous.empty())
    LoopbackRegistry::Instance().Unsubscribe(previous, this);
  auto self = std::static_pointer_cast<PlayerObject>(shared_from_this());
  LoopbackRegistry::Instance().Subscribe(key, self);
  if (LoopbackRegistry::Instance().HasPublisher(key))
    PostStatus(kStatusPublisherFound);
  return true;
}

// Fails without a key or after Shutdown. Calling it on a playing player changes nothing and
// answers true.
bool PlayerObject::StartPlaying() {
  std::string key;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shut_down_ || key_.empty())
      return false;
    if (playing_)
      return true;
    playing_ = true;
    // Has to be cleared before the thread starts, or DeliveryLoop would return on its first turn.
    stopping_ = false;
    // With these reset, silence is watched only from the first new video frame on, and a last size
    // of 0 by 0 makes that frame report its size.
    silent_ = had_frames_ = false;
    last_width_ = last_height_ = 0;
    pending_samples_.clear();
    // The clock's zero point lies in the past, so the first paced audio frame is due as soon as
    // enough samples are there.
    next_audio_at_ = SteadyTime();
    counted_frames_ = counted_bytes_ = 0;
    key = key_;
    // Assigning to a std::thread that is still joinable would terminate the program, hence the
    // check. The new thread waits for mutex_ until this block ends, so it sees the reset fields.
    if (!delivery_thread_.joinable())
      delivery_thread_ = std::thread([this] { DeliveryLoop(); });
  }
  auto self = std::static_pointer_cast<PlayerObject>(shared_from_this());
  LoopbackRegistry::Instance().Subscribe(key, self);
  if (LoopbackRegistry::Instance().HasPublisher(key))
    PostStatus(kStatusPublisherFound);
  ScheduleReport();
  return true;
}

// Drops what is still queued. The last picture and its size stay, so VideoSize and TakeSnapshot
// can still use them afterwards.
void PlayerObject::StopPlaying() {
  std::thread thread;
  std::string key;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!playing_)
      return;
    playing_ = false;
    stopping_ = true;
    queue_.clear();
    pending_samples_.clear();
    key = key_;
    thread = std::move(delivery_thread_);
  }
  wake_.notify_all();
  LoopbackRegistry::Instance().Unsubscribe(key, this);
  StopThread(&thread);
}

bool PlayerObject::playing() {
  std::lock_guard<std::mutex> lock(mutex_);
  return playing_;
}

// Gives 0 by 0 until a video frame has been taken from the queue since the last start. Either
// pointer may be null.
void PlayerObject::VideoSize(int* width, int* height) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (width)
    *width = last_width_;
  if (height)
    *height = last_height_;
}

// Call with mutex_ held. An empty conference on either side matches everything: a player in "a"
// takes media from "a" and from "", but not from "b".
bool PlayerObject::Accepts(const std::string& conference) {
  return conference_.empty() || conference.empty() || conference == conference_;
}

void PlayerObject::OnPublisherAppeared() {
  if (playing())
    PostStatus(kStatusPublisherFound);
}

// Queues a reference to the shared buffer; the picture itself is copied only at delivery, and only
// if there is a callback.
void PlayerObject::OnVideo(const VideoBufferRef& buffer, const std::string& conference) {
  const size_t capacity = static_cast<size_t>(std::max(1, Sdk().tuning().queue_length));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!playing_ || !Accepts(conference))
      return;
    queue_.push_back({buffer, nullptr});
    // A player that falls behind loses its oldest frames, never the newest.
    while (queue_.size() > capacity)
      queue_.pop_front();
  }
  wake_.notify_all();
}

// Audio takes one of two routes. With a frame size set by SetAudioFrames, samples collect in
// pending_samples_ and leave at a steady pace; otherwise whole buffers go through queue_ as they
// come. Without an audio callback nothing is kept.
void PlayerObject::OnAudio(const AudioBufferRef& buffer, const std::string& conference) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!playing_ || !Accepts(conference) ||
        !media_callbacks_.count(VantorMediaSdk::MediaAudioRender) || buffer->channels <= 0 ||
        buffer->sample_rate <= 0) {
      return;
    }
    if (PacesAudio()) {
      // All pending samples share one rate, which the conversion relies on, so samples of the old
      // rate are thrown away.
      if (buffer->sample_rate != pending_rate_) {
        pending_samples_.clear();
        pending_rate_ = buffer->sample_rate;
      }
      // Steps over whole interleaved groups and keeps the first channel: stereo samples L1 R1 L2
      // R2 become L1 L2.
      for (size_t i = 0; i < buffer->samples.size(); i += static_cast<size_t>(buffer->channels))
        pending_samples_.push_back(buffer->samples[i]);
      pending_level_ = buffer->level;
      // A player that falls behind keeps the newest second.
      while (pending_samples_.size() > static_cast<size_t>(pending_rate_))
        pending_samples_.pop_front();
    } else {
      // Video and audio share this queue, so the trimming here and in OnVideo removes the oldest
      // item of either kind.
      queue_.push_back({nullptr, buffer});
      if (queue_.size() > 64)
        queue_.pop_front();
    }
  }
  wake_.notify_all();
}

void PlayerObject::OnSideInfo(const std::string& data) {
  if (playing())
    PostCallback([this, data] { EmitSideInfo(data); });
}

// Call without mutex_ held, as the other methods here do.
void PlayerObject::PostStatus(int status) {
  if (!Sdk().tuning().automatic_statuses)
    return;
  PostCallback([this, status] { EmitStatus(status); });
}

void PlayerObject::SetAudioFrames(int sample_rate, int channels, int samples_per_frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Rates and channel counts a sound card has; a frame lasts 1 ms to 1 s, so
  // the pacing never spins and a frame never holds more than a second.
  const bool valid = sample_rate > 0 && sample_rate <= 192000 && channels > 0 && channels <= 8 &&
                     samples_per_frame > 0 && samples_per_frame <= sample_rate &&
                     int64_t{samples_per_frame} * 1000 >= sample_rate;
  // Zeros switch pacing off, and OnAudio then queues whole buffers. At 48000 Hz the shortest
  // accepted frame has 48 samples: 48 * 1000 reaches 48000, while 47 * 1000 does not.
  frame_sample_rate_ = valid ? sample_rate : 0;
  frame_channels_ = valid ? channels : 0;
  frame_samples_ = valid ? samples_per_frame : 0;
  pending_samples_.clear();
  next_audio_at_ = SteadyTime();
}

bool PlayerObject::PacesAudio() const {
  return frame_samples_ > 0;
}

// Valid only while PacesAudio holds, since the rate is 0 otherwise. 480 samples at 48000 Hz give
// 10000 microseconds. The 64-bit product matters: 192000 samples times 1000000 would overflow 32
// bits.
std::chrono::microseconds PlayerObject::AudioFrameDuration() const {
  return std::chrono::microseconds(int64_t{frame_samples_} * 1000000 / frame_sample_rate_);
}

// Counts the source samples that cover one outgoing frame, rounded up. For 1024 samples at 48000
// Hz from a 16000 Hz source, the exact 341.33 becomes 342. The minimum of 1 keeps an empty store
// from ever counting as enough.
size_t PlayerObject::PendingSamplesPerFrame() const {
  const int64_t needed =
      (int64_t{frame_samples_} * pending_rate_ + frame_sample_rate_ - 1) / frame_sample_rate_;
  return static_cast<size_t>(std::max<int64_t>(needed, 1));
}

// Call with mutex_ held and at least PendingSamplesPerFrame samples pending; the indexing and the
// erase below do not check again.
AudioBufferRef PlayerObject::CutAudioFrame() {
  const size_t taken = PendingSamplesPerFrame();
  auto frame = std::make_shared<AudioBuffer>();
  frame->sample_rate = frame_sample_rate_;
  frame->channels = frame_channels_;
  frame->level = pending_level_;
  frame->samples.resize(static_cast<size_t>(frame_samples_) * frame_channels_);
  // Nearest-sample conversion to the frame's rate, the one channel copied
  // into every channel of the frame.
  for (int i = 0; i < frame_samples_; ++i) {
    // Spreads the taken samples over the frame. With 160 taken for 480, outputs 0 to 2 all read
    // sample 0 and output 479 reads sample 159, so the index stays below |taken|.
    const int16_t sample = pending_samples_[static_cast<size_t>(i) * taken / frame_samples_];
    for (int channel = 0; channel < frame_channels_; ++channel)
      frame->samples[static_cast<size_t>(i) * frame_channels_ + channel] = sample;
  }
  pending_samples_.erase(pending_samples_.begin(), pending_samples_.begin() + taken);
  return frame;
}

// Each turn does one thing: deliver a queued item, send a due audio frame, report silence, or
// wait. Whatever releases the lock ends in another turn, because stopping_ and the queues may have
// changed meanwhile.
void PlayerObject::DeliveryLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (stopping_)
      return;
    const SteadyTime now = std::chrono::steady_clock::now();
    const auto silence_timeout = Sdk().tuning().silence_timeout;
    if (!queue_.empty()) {
      // The item leaves the queue before the lock is released, so neither trimming nor StopPlaying
      // can take it away during delivery.
      Item item = std::move(queue_.front());
      queue_.pop_front();
      int type = VantorMediaSdk::MediaAudioRender;
      if (item.video) {
        type = VantorMediaSdk::MediaVideoRender;
        last_video_at_ = now;
        if (silent_) {
          silent_ = false;
          lock.unlock();
          PostStatus(kStatusFramesResumed);
          lock.lock();
        }
        had_frames_ = true;
        if (item.video->width != last_width_ || item.video->height != last_height_) {
          last_width_ = item.video->width;
          last_height_ = item.video->height;
          lock.unlock();
          PostStatus(kStatusVideoSize);
          lock.lock();
        }
        // Kept for TakeSnapshot. This is the buffer as received, without anything a callback draws
        // into its own copy.
        last_received_ = item.video;
        ++counted_frames_;
        counted_bytes_ += item.video->bytes();
      }
      // Looked up after the status posts above, which release the lock, so a callback removed in
      // that time is no longer used.
      auto it = media_callbacks_.find(type);
      VantorMediaSdk::MediaDataCallBack* callback =
          it != media_callbacks_.end() ? it->second : nullptr;
      // Released so that the callback can call methods of this player that take mutex_.
      lock.unlock();
      if (callback) {
        if (item.video) {
          // The receiver may draw into the planes: it gets its own copy.
          VideoBuffer copy = *item.video;
          Invoke([&] { callback->OnMediaData(ToFrame(copy, type), 0); });
        } else {
          Invoke([&] { callback->OnMediaData(ToFrame(*item.audio, type), 0); });
        }
      }
      lock.lock();
      // Counted after the callback has returned, so a test that sees the number rise knows the
      // frame has been handled. Audio is not counted.
      if (item.video)
        ++delivered_;
      continue;
    }
    // PacesAudio has to come first: PendingSamplesPerFrame divides by the frame rate, which is 0
    // without pacing.
    const bool audio_ready =
        PacesAudio() && pending_samples_.size() >= PendingSamplesPerFrame();
    // With 10 ms frames, one due at 100 ms but cut at 130 ms puts the next at 140 ms; the lost
    // time is not made up in a burst.
    if (audio_ready && now >= next_audio_at_) {
      const AudioBufferRef frame = CutAudioFrame();
      // Never faster than one frame per duration, even after a gap.
      next_audio_at_ = std::max(next_audio_at_, now) + AudioFrameDuration();
      auto it = media_callbacks_.find(VantorMediaSdk::MediaAudioRender);
      VantorMediaSdk::MediaDataCallBack* callback =
          it != media_callbacks_.end() ? it->second : nullptr;
      lock.unlock();
      if (callback) {
        Invoke([&] {
          callback->OnMediaData(ToFrame(*frame, VantorMediaSdk::MediaAudioRender), 0);
        });
      }
      lock.lock();
      continue;
    }
    // A stream that has not yet shown a frame is not called silent, and each gap is reported once,
    // until video resumes.
    const bool watching_silence = had_frames_ && !silent_;
    if (watching_silence && now >= last_video_at_ + silence_timeout) {
      silent_ = true;
      lock.unlock();
      PostStatus(kStatusPublisherSilent);
      lock.lock();
      continue;
    }
    // Nothing is tied to a time here, so the thread sleeps until new media or a stop notifies it.
    // A spurious wake-up only costs a turn.
    if (!watching_silence && !audio_ready) {
      wake_.wait(lock);
      continue;
    }
    // The earlier of the two times wins: with silence due in 2 s and audio in 10 ms, the thread
    // wakes after 10 ms.
    SteadyTime deadline = watching_silence ? last_video_at_ + silence_timeout : next_audio_at_;
    if (watching_silence && audio_ready)
      deadline = std::min(deadline, next_audio_at_);
    wake_.wait_until(lock, deadline);
  }
}

int PlayerObject::DeliveredFrames() {
  std::lock_guard<std::mutex> lock(mutex_);
  return delivered_;
}

// The lambda takes mutex_ itself, so TakeSnapshotOf is called without it. Receiver and picture are
// read under one lock and belong together.
int PlayerObject::TakeSnapshot(int quality) {
  return TakeSnapshotOf(quality, [this] {
    std::lock_guard<std::mutex> lock(mutex_);
    return SnapshotSource{SnapshotReceiver(snapshot_receiver_, media_callbacks_), last_received_};
  });
}

// Takes mutex_ itself, so callers must not hold it, and releases it before asking the registry.
int PlayerObject::CurrentLevel() {
  std::string key;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!playing_)
      return 0;
    key = key_;
  }
  return LoopbackRegistry::Instance().PublisherLevel(key);
}

VantorMediaSdk::RtcPlayerStatistics PlayerObject::Statistics() {
  VantorMediaSdk::RtcPlayerStatistics record;
  std::memset(&record, 0, sizeof(record));
  // Fetched before the lock below, since CurrentLevel locks the same non-recursive mutex.
  const int level = CurrentLevel();
  std::lock_guard<std::mutex> lock(mutex_);
  record.video.renderFrameRate = static_cast<float>(counted_frames_);
  record.video.videoWidth = last_width_;
  record.video.videoHeight = last_height_;
  record.video.transBitRate = counted_bytes_ * 8.0f / 1000.0f;
  record.audio.audioChannels = 1;
  record.audio.audioSampleRate = 16000;
  record.audio.audioVolume = level;
  record.audio.realTimeVolume = static_cast<int16_t>(level);
  std::strcpy(record.relayServer, "127.0.0.1");
  return record;
}

// At most one report waits at a time, so stopping and quickly restarting a player does not leave
// two chains of reports running. The interval is read anew each time, so a change applies from the
// next report.
void PlayerObject::ScheduleReport() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (report_scheduled_)
      return;
    report_scheduled_ = true;
  }
  const float interval = Sdk().StatisticsInterval();
  PostCallback([this] { Report(); },
               std::chrono::milliseconds(static_cast<int64_t>(interval * 1000)));
}

// Sends the statistics and volume of the past interval, then schedules its successor. On a stopped
// player the chain ends here.
void PlayerObject::Report() {
  VantorMediaSdk::LivePlayerStatistics record;
  std::memset(&record, 0, sizeof(record));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared even when the player has stopped, or a later StartPlaying could not schedule reports
    // again.
    report_scheduled_ = false;
    if (!playing_)
      return;
    const float interval = Sdk().StatisticsInterval();
    // An interval of 0 or less falls back to 2 s, which avoids dividing by zero. 250000 bytes over
    // 2 s give a videoRate of 1000 kilobits per second.
    const float seconds = interval > 0 ? interval : 2.0f;
    record.videoRenderFrameRate = counted_frames_ / seconds;
    record.videoCodeFrameRate = record.videoRenderFrameRate;
    record.videoRate = counted_bytes_ * 8.0f / 1000.0f / seconds;
    record.videoCodeRate = record.videoRate;
    record.audioRenderFrameRate = record.videoRenderFrameRate;
    record.channel = 1;
    record.samplerate = 16000;
    record.width = last_width_;
    record.height = last_height_;
    record.quality = counted_frames_ > 0 ? 0 : 2;
    record.cpuTotalUsage = 0.25f;
    record.cpuAppUsage = 0.05f;
    counted_frames_ = counted_bytes_ = 0;
  }
  const int level = CurrentLevel();
  record.volume = static_cast<int16_t>(level);
  EmitStatistics(record);
  EmitVolume(level);
  ScheduleReport();
}

// Injected events skip both the automatic_statuses switch and the playing check, so they reach a
// stopped player's callbacks too.
bool PlayerObject::InjectStatus(int status) {
  PostCallback([this, status] { EmitStatus(status); });
  return true;
}
bool PlayerObject::InjectError(int error) {
  PostCallback([this, error] { EmitError(error); });
  return true;
}
bool PlayerObject::InjectVolume(int volume) {
  PostCallback([this, volume] { EmitVolume(volume); });
  return true;
}
bool PlayerObject::InjectSideInfo(const std::string& data) {
  PostCallback([this, data] { EmitSideInfo(data); });
  return true;
}
// The record is copied into the posted call, so the caller's own may be gone by the time it runs.
bool PlayerObject::InjectPlayerStatistics(const VantorMediaSdk::LivePlayerStatistics& record) {
  PostCallback([this, record] { EmitStatistics(record); });
  return true;
}

}  // namespace media_sdk
}  // namespace platform
