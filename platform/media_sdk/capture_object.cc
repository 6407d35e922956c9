/*
 * Simulates the SDK's capturer: a frame thread makes pictures from a grabbed screen or a drawn
 * test pattern, gives copies to the media callbacks and publishes to the loopback registry.
 * Preview or push keeps that thread running. Publish is the common exit for the object's own
 * frames, frames shared by another capturer and frames supplied from outside; it scales, counts
 * and records them. Settings sit under mutex_, which is released before receivers, the registry or
 * another capturer are called, so that those may call back in. Shutdown must run while a
 * shared_ptr still owns the object, because PublishKeys uses shared_from_this.
 */
#include "platform/media_sdk/capture_object.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/media_sdk/screen_grabber_xcb.h"
#include "platform/media_sdk/simulated_sdk.h"
#include "platform/test_pattern/test_pattern.h"

namespace platform {
namespace media_sdk {
namespace {

constexpr int kDefaultFrameRate = 15;
constexpr int kMaxSideInfo = 4096;

SimulatedSdk& Sdk() {
  return SimulatedSdk::Instance();
}

}  // namespace

CaptureObject::CaptureObject(script::ObjectKind kind, int index, const std::string& name)
    : SdkObject(kind, index, name) {}

CaptureObject::~CaptureObject() = default;

void CaptureObject::Shutdown() {
  // Closed before mutex_ is taken: a callback in flight may be waiting for that mutex in one of
  // the setters, and holding it here would block both sides.
  gate_.Close();
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shut_down_)
      return;
    shut_down_ = true;
    stopping_ = true;
    previewing_ = pushing_ = false;
    media_callbacks_.clear();
    snapshot_receiver_ = nullptr;
    // Moved out so that the thread is stopped without the lock; FrameLoop needs mutex_ to see
    // stopping_ and leave.
    thread = std::move(frame_thread_);
  }
  wake_.notify_all();
  PublishKeys(false);
  StopThread(&thread);
  std::lock_guard<std::mutex> lock(mutex_);
  recorder_.reset();
}

bool CaptureObject::MatchesKey(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::string& known : keys_) {
    // "live:" + URL or "rtc:" + stream id.
    if (known.substr(known.find(':') + 1) == key)
      return true;
  }
  return false;
}

void CaptureObject::SetMediaCallback(VantorMediaSdk::MediaDataCallBack* callback, int type) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (callback)
    media_callbacks_[type] = callback;
  else
    media_callbacks_.erase(type);
  // Registering for screen content is enough to make this a screen capturer, even with no scope
  // set; taking the callback away does not undo it.
  if (type == VantorMediaSdk::MediaContentCapture && callback)
    screen_ = true;
}

void CaptureObject::SetSnapshotReceiver(VantorMediaSdk::MediaDataCallBack* receiver) {
  std::lock_guard<std::mutex> lock(mutex_);
  snapshot_receiver_ = receiver;
}

void CaptureObject::SetPreview(bool on) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    previewing_ = on;
  }
  StartOrStopFrames();
}

void CaptureObject::SetPush(bool on) {
  bool changed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    changed = pushing_ != on;
    pushing_ = on;
    // The conference is fixed here for the whole push, so a later SetConference has no effect on
    // it until SetPush(true) is called again. A repeated SetPush(true) also comes through here and
    // restarts the counts, although it then returns early.
    if (on) {
      push_conference_ = conference_;
      counted_frames_ = counted_bytes_ = 0;
    }
  }
  if (!changed)
    return;
  // Keys are registered before the frame thread may start, so the first pushed frame already has
  // its publisher in the registry.
  PublishKeys(on);
  StartOrStopFrames();
  OnPushStateChanged(on);
  if (on)
    ScheduleReport();
}

bool CaptureObject::pushing() {
  std::lock_guard<std::mutex> lock(mutex_);
  return pushing_;
}

void CaptureObject::PublishKeys(bool add) {
  std::set<std::string> keys;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (add) {
      keys = keys_;
      published_keys_ = keys_;
    } else {
      // The swap empties published_keys_, so a second removal, such as Shutdown after
      // SetPush(false), finds nothing to do.
      keys.swap(published_keys_);
    }
  }
  auto self = std::static_pointer_cast<CaptureObject>(shared_from_this());
  for (const std::string& key : keys) {
    if (add)
      LoopbackRegistry::Instance().AddPublisher(key, self);
    else
      LoopbackRegistry::Instance().RemovePublisher(key, this);
  }
}

void CaptureObject::SetVideoKeys(const std::set<std::string>& keys) {
  std::set<std::string> added;
  std::set<std::string> removed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    keys_ = keys;
    // Without a push the keys are only remembered; PublishKeys copies them when the push starts.
    if (!pushing_)
      return;
    // Only the difference reaches the registry: going from {a, b} to {b, c} removes a, adds c and
    // leaves b registered throughout.
    for (const std::string& key : keys)
      if (!published_keys_.count(key))
        added.insert(key);
    for (const std::string& key : published_keys_)
      if (!keys.count(key))
        removed.insert(key);
    published_keys_ = keys;
  }
  auto self = std::static_pointer_cast<CaptureObject>(shared_from_this());
  for (const std::string& key : removed)
    LoopbackRegistry::Instance().RemovePublisher(key, this);
  for (const std::string& key : added)
    LoopbackRegistry::Instance().AddPublisher(key, self);
}

void CaptureObject::SetConference(const std::string& conference) {
  std::lock_guard<std::mutex> lock(mutex_);
  conference_ = conference;
}

void CaptureObject::SetCamera(const std::string& device_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  camera_id_ = device_id;
}

void CaptureObject::SetCameraSize(int width, int height, int frame_rate) {
  // A refused size changes nothing, so the earlier width, height and rate stay together as one
  // valid set.
  if (!ValidVideoSize(width, height, frame_rate))
    return;
  std::lock_guard<std::mutex> lock(mutex_);
  camera_width_ = width;
  camera_height_ = height;
  camera_rate_ = frame_rate;
}

void CaptureObject::SetScreen(int x, int y, int width, int height, int frame_rate) {
  if (!ValidScreenScope(x, y, width, height, frame_rate))
    return;
  std::lock_guard<std::mutex> lock(mutex_);
  screen_ = true;
  scope_x_ = x;
  scope_y_ = y;
  scope_width_ = width;
  scope_height_ = height;
  scope_rate_ = frame_rate;
}

void CaptureObject::SetMonitorName(const std::string& name, int frame_rate) {
  if (!ValidVideoSize(0, 0, frame_rate))
    return;
  std::lock_guard<std::mutex> lock(mutex_);
  screen_ = true;
  monitor_ = name;
  scope_rate_ = frame_rate;
}

void CaptureObject::SetEncodeSize(int width, int height, int frame_rate) {
  if (!ValidVideoSize(width, height, frame_rate))
    return;
  std::lock_guard<std::mutex> lock(mutex_);
  encode_width_ = width;
  encode_height_ = height;
  encode_rate_ = frame_rate;
}

void CaptureObject::SetExternalInput(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  external_input_ = on;
}

void CaptureObject::SetMicrophone(const std::string& device_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  microphone_id_ = device_id;
}

void CaptureObject::SetMicrophoneMute(bool muted, int volume) {
  std::lock_guard<std::mutex> lock(mutex_);
  microphone_muted_ = muted;
  // Clamped to 0..100: 150 is stored as 100 and -5 as 0.
  microphone_volume_ = std::max(0, std::min(100, volume));
}

void CaptureObject::GetMicrophone(bool* muted, int* volume) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (muted)
    *muted = microphone_muted_;
  if (volume)
    *volume = microphone_volume_;
}

// A muted microphone gives 0 whatever its device says. The id is copied so that the SDK's device
// table is asked without mutex_ held.
int CaptureObject::PublishedLevel() {
  std::string microphone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (microphone_muted_)
      return 0;
    microphone = microphone_id_;
  }
  return Sdk().MicrophoneLevel(microphone);
}

std::string CaptureObject::PublishedConference() {
  std::lock_guard<std::mutex> lock(mutex_);
  return push_conference_;
}

// The caller holds mutex_. True means a screen source, filled in completely; false leaves the
// source untouched, and FrameLoop then fills it from the camera settings.
bool CaptureObject::ResolveSource(Source* source) {
  if (screen_) {
    source->screen = true;
    source->name = monitor_.empty() ? "screen" : monitor_;
    source->x = scope_x_;
    source->y = scope_y_;
    // Width, height and rate fall back separately: a scope of 800 by 0 with no rate becomes
    // 800x720 at 15.
    source->width = scope_width_ > 0 ? scope_width_ : 1280;
    source->height = scope_height_ > 0 ? scope_height_ : 720;
    source->frame_rate = scope_rate_ > 0 ? scope_rate_ : kDefaultFrameRate;
    return true;
  }
  // A camera: the device table has its own lock, read without ours.
  return false;
}

void CaptureObject::StartOrStopFrames() {
  std::thread finished;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shut_down_)
      return;
    // Preview and push share one thread, so ending one of them leaves it running while the other
    // is still on.
    const bool wanted = previewing_ || pushing_;
    if (wanted && !frame_thread_.joinable()) {
      stopping_ = false;
      loop_running_ = true;
      frame_thread_ = std::thread([this] { FrameLoop(); });
      return;
    }
    if (wanted || !frame_thread_.joinable())
      return;
    // Set under the lock and followed by a notify, so that the loop wakes from its wait at once
    // rather than at the next frame time.
    stopping_ = true;
    finished = std::move(frame_thread_);
  }
  wake_.notify_all();
  StopThread(&finished);
}

void CaptureObject::FrameLoop() {
  auto next = std::chrono::steady_clock::now();
  // A screen capturer grabs the display when there is one; without, it
  // shows the test picture at the scope's size.
  std::unique_ptr<ScreenGrabber> grabber;
  bool grabber_tried = false;
  std::vector<std::weak_ptr<CaptureObject>> sharers;
  for (;;) {
    Source source;
    std::string camera_id;
    bool screen;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Read anew on each turn, so a script can switch between timed and stepped frames while the
      // thread runs.
      const bool stepped = Sdk().tuning().frame_mode == script::FrameMode::kStepped;
      if (stepped) {
        // Bounded, so that a change of the frame mode is seen.
        if (!wake_.wait_for(lock, std::chrono::milliseconds(50),
                            [&] { return stopping_ || credits_ > 0; })) {
          next = std::chrono::steady_clock::now();
          continue;
        }
      } else {
        wake_.wait_until(lock, next, [&] { return stopping_; });
      }
      if (stopping_) {
        // DeliverFrames watches this flag after a shutdown, so it is cleared and announced on each
        // way out of the loop.
        loop_running_ = false;
        wake_.notify_all();
        return;
      }
      const auto now = std::chrono::steady_clock::now();
      if (stall_until_ > now) {
        // In timed mode the next wait simply lasts until the stall ends. In stepped mode the loop
        // waits below and then makes the frame it was asked for.
        next = stall_until_;
        if (!stepped)
          continue;
        wake_.wait_until(lock, stall_until_, [&] { return stopping_; });
        if (stopping_) {
          loop_running_ = false;
          wake_.notify_all();
          return;
        }
      }
      if (stepped)
        --credits_;
      screen = ResolveSource(&source);
      if (!screen) {
        // Copied out here because the camera is looked up after mutex_ is released.
        camera_id = camera_id_;
        source.width = camera_width_;
        source.height = camera_height_;
        source.frame_rate = camera_rate_;
      }
    }
    if (!screen) {
      script::Device camera;
      if (!Sdk().FindCamera(camera_id, &camera)) {
        // A removed camera delivers nothing.
        next = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
        // Counted although no picture was made, so that DeliverFrames does not wait out its bound
        // for a camera that is gone.
        std::lock_guard<std::mutex> lock(mutex_);
        ++delivered_;
        wake_.notify_all();
        continue;
      }
      source.name = camera.id;
      const script::Resolution preferred =
          camera.resolutions.empty() ? script::Resolution{640, 480, 30} : camera.resolutions[0];
      // A missing width or height drops both in favour of the camera's first listed size, or
      // 640x480 when it lists none.
      if (source.width <= 0 || source.height <= 0) {
        source.width = preferred.width;
        source.height = preferred.height;
      } else if (!camera.resolutions.empty()) {
        // The nearest size the camera supports.
        auto distance = [&](const script::Resolution& r) {
          return std::abs(r.width - source.width) + std::abs(r.height - source.height);
        };
        // The distance is the sum of the width and height differences. A request for 1000x700 is
        // 580 away from 640x480 and 300 from 1280x720, so the latter wins; on a tie the first
        // listed is taken.
        const script::Resolution best = *std::min_element(
            camera.resolutions.begin(), camera.resolutions.end(),
            [&](const auto& a, const auto& b) { return distance(a) < distance(b); });
        source.width = best.width;
        source.height = best.height;
      }
      if (source.frame_rate <= 0)
        source.frame_rate = preferred.frame_rate > 0 ? preferred.frame_rate : kDefaultFrameRate;
    }
    // A scripted device is bounded like a set size.
    BoundPixelRate(&source.width, &source.height, &source.frame_rate);
    // The step is added to the previous due time, not to now, so small delays do not add up; 30
    // frames a second gives 33333 microseconds.
    next += std::chrono::microseconds(1000000 / std::max(1, source.frame_rate));
    const auto now = std::chrono::steady_clock::now();
    // After a long delay the schedule restarts from now, which avoids a burst of late frames.
    if (next < now)
      next = now;

    platform::test_pattern::PatternSpec spec;
    spec.source = source.name;
    spec.frame_number = frame_number_++;
    spec.face = !screen && Sdk().tuning().camera_face;
    std::shared_ptr<VideoBuffer> buffer;
    if (screen) {
      if (!grabber_tried) {
        // Opening is tried once per run of the thread. If it fails, the run stays with the test
        // picture, and a later start tries again.
        grabber_tried = true;
        grabber.reset(new ScreenGrabber);
        if (!grabber->Open())
          grabber.reset();
      }
      if (grabber)
        buffer = grabber->Grab(source.x, source.y, source.width, source.height);
    }
    // Also reached when a single grab returns nothing, so a screen capturer still delivers a frame
    // on that turn.
    if (!buffer) {
      buffer = AllocateVideo(source.width, source.height);
      platform::test_pattern::DrawI420(spec, source.width, source.height, buffer->y.data(),
                                       source.width, buffer->u.data(), buffer->chroma_width(),
                                       buffer->v.data(), buffer->chroma_width());
    }
    buffer->frame_number = static_cast<int32_t>(spec.frame_number);
    std::map<int, VantorMediaSdk::MediaDataCallBack*> callbacks;
    bool external;
    std::string microphone;
    bool muted;
    {
      // Copied so that receivers run without mutex_ held and may call this object's setters. A
      // change made during this frame shows in the next one.
      std::lock_guard<std::mutex> lock(mutex_);
      callbacks = media_callbacks_;
      external = external_input_;
      microphone = microphone_id_;
      muted = microphone_muted_;
      sharers = sharers_;
    }
    // Each receiver gets its own copy of the planes: it may draw into them.
    for (const auto& entry : callbacks) {
      // The audio receiver gets the tone below instead of a picture.
      if (entry.first == VantorMediaSdk::MediaAudioCapture)
        continue;
      VideoBuffer copy = *buffer;
      Invoke([&] { entry.second->OnMediaData(ToFrame(copy, entry.first), 0); });
    }
    auto audio = callbacks.find(VantorMediaSdk::MediaAudioCapture);
    const int level = muted ? 0 : Sdk().MicrophoneLevel(microphone);
    AudioBufferRef tone = MakeTone(level, source.frame_rate, spec.frame_number);
    if (audio != callbacks.end())
      Invoke([&] {
        audio->second->OnMediaData(ToFrame(*tone, VantorMediaSdk::MediaAudioCapture), 0);
      });
    // With external input the callbacks still see this picture, but video is published only from
    // PushExternalFrame. The tone goes out either way.
    if (!external)
      Publish(buffer);
    std::set<std::string> keys;
    std::string conference;
    {
      // Read after the callbacks, since one of them may have ended the push; the key set then
      // stays empty and no audio is published.
      std::lock_guard<std::mutex> lock(mutex_);
      if (pushing_)
        keys = published_keys_;
      conference = push_conference_;
    }
    for (const std::string& key : keys) {
      // Only "rtc:" keys carry audio; "live:" keys get video alone.
      if (key.compare(0, 4, "rtc:") == 0)
        LoopbackRegistry::Instance().PublishAudio(key, tone, conference);
    }
    for (const auto& weak : sharers) {
      // Sharers are held weakly, so one that is gone is skipped. Each gets the unscaled picture
      // and applies its own encode size, keys and recorder in Publish.
      if (auto sharer = weak.lock())
        sharer->Publish(buffer);
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Raised last, so that when DeliverFrames sees the count, the callbacks and publishing for
      // that frame are done.
      ++delivered_;
    }
    wake_.notify_all();
  }
}

void CaptureObject::PushExternalFrame(const VantorMediaSdk::MediaFrame* frame) {
  if (!frame)
    return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Frames are dropped unless external input is on, so they never mix with the capturer's own
    // published video.
    if (!external_input_ || shut_down_)
      return;
  }
  // Copied during the call: the caller's planes are valid only until it
  // returns.
  VideoBufferRef buffer = CopyFrame(*frame);
  if (buffer)
    Publish(buffer);
}

// Runs on the frame thread, on a sharing capturer's frame thread or on the caller's thread of
// PushExternalFrame, so all it touches here is taken under mutex_.
void CaptureObject::Publish(const VideoBufferRef& raw) {
  std::set<std::string> keys;
  std::string conference;
  Y4mWriter* recorder = nullptr;
  VideoBufferRef buffer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    buffer = ScaleVideo(raw, encode_width_, encode_height_);
    // Kept even without a push: snapshots and the size in the statistics come from this scaled
    // picture.
    last_published_ = buffer;
    if (pushing_) {
      keys = published_keys_;
      ++counted_frames_;
      counted_bytes_ += buffer->bytes();
    }
    conference = push_conference_;
    if (recorder_ && !record_paused_)
      recorder = recorder_.get();
    // The recorder is replaced only under the lock and never while a frame
    // is written: writing happens under it too.
    if (recorder)
      recorder->Write(buffer);
  }
  for (const std::string& key : keys)
    LoopbackRegistry::Instance().PublishVideo(key, buffer, conference);
}

int CaptureObject::DeliverFrames(int count, std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mutex_);
  // With 5 delivered and a count of 3 the target is 8. If the bound passes at 7, the result is 3 -
  // 1 = 2.
  const int target = delivered_ + count;
  credits_ += count;
  wake_.notify_all();
  // A frame whose receiver destroys the capturer is still counted once its
  // frame thread has handed it on.
  wake_.wait_for(lock, bound,
                 [&] { return delivered_ >= target || (shut_down_ && !loop_running_); });
  const int done = count - std::max(0, target - delivered_);
  // Unused credits are dropped, so frames that missed the bound do not turn up after this returns.
  credits_ = 0;
  return done;
}

bool CaptureObject::Stall(std::chrono::milliseconds duration) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counted from now, so a second call replaces the first stall rather than adding to it, and a
  // zero duration ends it.
  stall_until_ = std::chrono::steady_clock::now() + duration;
  return true;
}

bool CaptureObject::MakesFrames() {
  std::lock_guard<std::mutex> lock(mutex_);
  return frame_thread_.joinable() && !stopping_;
}

int CaptureObject::DeliveredFrames() {
  std::lock_guard<std::mutex> lock(mutex_);
  return delivered_;
}

int CaptureObject::TakeSnapshot(int quality) {
  // The function takes mutex_ itself when called, so the mutex must not be held here. Receiver and
  // picture are read under one lock and belong together.
  return TakeSnapshotOf(quality, [this] {
    std::lock_guard<std::mutex> lock(mutex_);
    return SnapshotSource{SnapshotReceiver(snapshot_receiver_, media_callbacks_), last_published_};
  });
}

int CaptureObject::SendSideInfo(const char* data, int length) {
  // The scripted failure is tested last, so a call with bad arguments does not use it up.
  if (!data || length < 0 || length > kMaxSideInfo ||
      Sdk().TakeFailure(script::Failure::kSendMediaSideInfo)) {
    return -1;
  }
  std::set<std::string> keys;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pushing_)
      keys = published_keys_;
  }
  // Built from the length, so the data needs no terminator and may hold zero bytes.
  const std::string text(data, static_cast<size_t>(length));
  for (const std::string& key : keys)
    LoopbackRegistry::Instance().PublishSideInfo(key, text);
  return 0;
}

void CaptureObject::SetRecordPath(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  record_path_ = path;
}

void CaptureObject::StartRecording() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A start during a recording is ignored, so the running file goes on even if the path has
  // changed since.
  if (record_path_.empty() || recorder_)
    return;
  const int rate =
      encode_rate_ > 0 ? encode_rate_ : (camera_rate_ > 0 ? camera_rate_ : kDefaultFrameRate);
  recorder_.reset(new Y4mWriter(record_path_, rate));
  // A writer that could not open is dropped, which leaves recorder_ empty and lets a later start
  // try again.
  if (!recorder_->ok())
    recorder_.reset();
  record_paused_ = false;
}

void CaptureObject::PauseRecording(bool pause) {
  std::lock_guard<std::mutex> lock(mutex_);
  record_paused_ = pause;
}

void CaptureObject::StopRecording() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Under the lock, so the writer cannot go away while Publish is writing a frame to it.
  recorder_.reset();
}

bool CaptureObject::ShareWith(CaptureObject* other) {
  if (!other)
    return false;
  SetSharing(std::static_pointer_cast<CaptureObject>(other->shared_from_this()));
  return true;
}

// A null source only detaches. The object leaves the old source's list before it joins the new
// one, so setting the same source twice does not list it twice.
void CaptureObject::SetSharing(const std::shared_ptr<CaptureObject>& source) {
  std::shared_ptr<CaptureObject> previous;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    previous = share_source_.lock();
    share_source_ = source;
  }
  auto self = std::static_pointer_cast<CaptureObject>(shared_from_this());
  if (previous && previous != self) {
    // The locks of this object and of the other capturer are never held together, so two capturers
    // that share with each other cannot deadlock.
    std::lock_guard<std::mutex> lock(previous->mutex_);
    auto& list = previous->sharers_;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const auto& weak) { return weak.lock() == self; }),
               list.end());
  }
  if (source && source != self) {
    std::lock_guard<std::mutex> lock(source->mutex_);
    source->sharers_.push_back(self);
  }
}

bool CaptureObject::InjectVolume(int volume) {
  PostCallback([this, volume] { EmitVolume(volume); });
  return true;
}

bool CaptureObject::InjectPushStatistics(const VantorMediaSdk::PushStatistics& record) {
  PostCallback([this, record] { EmitStatistics(record); });
  return true;
}

void CaptureObject::ScheduleReport() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // At most one report is pending. A push stopped and restarted before it fires carries on with
    // that one instead of starting a second chain.
    if (report_scheduled_)
      return;
    report_scheduled_ = true;
  }
  const float interval = Sdk().StatisticsInterval();
  const auto delay = std::chrono::milliseconds(static_cast<int64_t>(interval * 1000));
  PostCallback([this] { Report(); }, delay);
}

void CaptureObject::Report() {
  VantorMediaSdk::PushStatistics record;
  std::memset(&record, 0, sizeof(record));
  bool still_pushing;
  int level;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared so that the ScheduleReport at the end can post the next report.
    report_scheduled_ = false;
    still_pushing = pushing_;
    const float interval = Sdk().StatisticsInterval();
    const float seconds = interval > 0 ? interval : 2.0f;
    record.videoInputframes = counted_frames_ / seconds;
    record.videoencframes = record.videoInputframes;
    // Kilobits per second from the bytes of the scaled pictures: 250000 bytes in 2 seconds give
    // 1000.
    record.videonetworksendrate = counted_bytes_ * 8.0f / 1000.0f / seconds;
    record.videoencoderate = record.videonetworksendrate;
    record.audioInputframes = record.videoInputframes;
    record.audioencframes = record.videoInputframes;
    record.samplerate = 16000;
    record.channel = 1;
    if (last_published_) {
      record.width = record.captureWidth = last_published_->width;
      record.height = record.captureHeight = last_published_->height;
    }
    record.networkState = counted_frames_ > 0 ? 0 : 2;
    record.cpuTotalUsage = 0.25f;
    record.cpuAppUsage = 0.05f;
    // Each report covers only the frames published since the one before.
    counted_frames_ = counted_bytes_ = 0;
  }
  // PublishedLevel takes mutex_ itself, so it is called after the block above has released it.
  level = PublishedLevel();
  record.volume = static_cast<int16_t>(level);
  // A push that has ended sends no last report, and the chain stops here until SetPush starts it
  // again.
  if (!still_pushing)
    return;
  EmitStatistics(record);
  EmitVolume(level);
  ScheduleReport();
}

}  // namespace media_sdk
}  // namespace platform
