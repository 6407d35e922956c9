/*
 * Joins two sides that run on different threads: page operations, which drive the SDK player, and
 * SDK callbacks, which become page events. CreateRtcPlayer registers the wrap as the player's
 * callback, Play resets the per-play state, and Destroy detaches the wrap before it gives the
 * player up. Statuses pass a filter that drops repeats and unpaired buffering; frames are timed,
 * then video goes to the cache and the host. The created and playing flags decide which callbacks
 * still count, so their order relative to the SDK calls matters.
 */
#include "plugins/lumeth/rtc_player_wrap.h"

#include <libyuv.h>

#include <limits>

#include "plugins/lumeth/capture_pixel_budget.h"
#include "plugins/lumeth/default_video_cache.h"
#include "plugins/lumeth/host_frames.h"
#include "plugins/lumeth/media_stream_engine.h"
#include "plugins/lumeth/snapshot_files.h"

namespace lumeth {
namespace {

namespace sdk = VantorMediaSdk;

// Marks "no frame yet". The smallest int64 is used because a steady clock may well read 0, which
// would then be a real time stamp.
constexpr int64_t kNoFrame = std::numeric_limits<int64_t>::min();
// A gap must exceed these limits to be reported: 600 ms between two pictures is silent, 601 ms is
// an event.
constexpr int64_t kVideoGapMs = 600;
constexpr int64_t kAudioGapMs = 200;

void Log(const std::string& text) {
  MediaStreamEngine::GetInstance().Log(0, text);
}

void Notify(const std::string& name, const Json::Value& data) {
  MediaStreamEngine::GetInstance().NotifyEvent(name, StyledJson(data));
}

// Rates of 0.001 or less, negative ones included, become exactly 0; so does NaN, for which the
// comparison is false.
double Rate(float value) {
  return value > 0.001f ? static_cast<double>(value) : 0.0;
}

}  // namespace

// Works in three steps: map the SDK's code to the page's, let PassBufferPair judge it against the
// state, then let only the first stream-ready of a play through. A second stream-ready gives -1
// until Play or Stop clears |first_stream_ready|. Both state arguments are changed, so the caller
// must hold the lock that guards them. The log lines are collected, not written, so that the
// caller can log after releasing that lock.
int FilterRtcPlayStatus(PlayStatusState* state,
                        bool* first_stream_ready,
                        int sdk_status,
                        bool* clears_monitor,
                        std::vector<std::string>* lines) {
  const std::string prefix = "[RtcPlayerWrap::onPlayStatus] ";
  auto log = [&](const std::string& text) {
    if (lines)
      lines->push_back(prefix + text);
  };
  *clears_monitor = sdk_status == 2001 || sdk_status == 2002 || sdk_status == 2003;
  // From here on only the mapped code counts. |clears_monitor| was set from the SDK's raw code
  // before any return, so it is valid even when the result is -1.
  const int reported = MapPlayStatus(sdk_status);
  const bool starts = reported == kPlayStatusStreamReady || reported == kPlayStatusVideoSize;
  if (starts)
    log("if ((status_code == st_videoSize) || (status_code == st_streamReady))");
  const bool pair = reported == kPlayStatusBufferNull || reported == kPlayStatusBufferPlay;
  // Taken before PassBufferPair gets the state, so the line for a refused buffer-play shows the
  // count as this status found it.
  const uint32_t nulls_before = state->buffer_null_count;
  const bool passes = PassBufferPair(state, reported, starts);
  // These branches only choose the log line; |passes| alone decides whether the status goes on.
  if (pair && !state->started) {
    log("if (!firstVideoSize_ && (status_code == st_buffer_play || status_code == st_buffer_null))");
  } else if (reported == kPlayStatusBufferNull) {
    if (passes) {
      log("if (bufferNullCount_ - bufferPlayCount_ == 0) bufferNullCount_: " +
          std::to_string(state->buffer_null_count));
    } else {
      log("if (bufferNullCount_ - bufferPlayCount_ != 0)");
    }
  } else if (reported == kPlayStatusBufferPlay && !passes) {
    log("if (bufferNullCount_ - bufferPlayCount_ != 1) bufferNullCount_: " +
        std::to_string(nulls_before));
  }
  if (!passes)
    return -1;
  if (reported == kPlayStatusStreamReady) {
    if (*first_stream_ready) {
      log("if (firstStreamReady_) ");
      return -1;
    }
    log("if (!firstStreamReady_) ");
    *first_stream_ready = true;
  }
  return reported;
}

// Replaces the fields' initial 0 with kNoFrame. With 0, a first frame at clock time 5000 would be
// reported as a gap of 5000 ms.
RtcPlayerWrap::RtcPlayerWrap(platform::base::Clock* clock) : clock_(clock) {
  last_video_ms_ = kNoFrame;
  last_audio_ms_ = kNoFrame;
}

RtcPlayerWrap::~RtcPlayerWrap() = default;

bool RtcPlayerWrap::CreateRtcPlayer(int x, int y, int width, int height) {
  sdk::IRtcPlayer* player = sdk::CreateRtcPlayer(nullptr, x, y, width, height);
  if (!player)
    return false;
  {
    // The player and the flag are set before any callback is registered: callbacks check
    // |created_| and would drop events that arrive earlier. If the SDK refused, the wrap is left
    // unchanged.
    std::lock_guard<std::mutex> lock(frame_lock_);
    player_ = player;
    created_ = true;
  }
  Log("[RtcPlayerWrap::CreateRtcPlayer] player_->SetCallback(this)");
  player->SetCallback(this);
  Log("[RtcPlayerWrap::CreateRtcPlayer] player_->SetMediaCallBack(this, "
      "MediaType::MediaVideoRender, nullptr)");
  // Both kinds are registered, as OnMediaData passes on the pictures but also times the audio
  // frames.
  player->SetMediaCallBack(this, sdk::MediaVideoRender, nullptr);
  player->SetMediaCallBack(this, sdk::MediaAudioRender, nullptr);
  player->SetAudioFrameParams(16000, 1, 0, 320);
  player->SetupOptionB(1);
  player->SetupOptionA(0);
  player->SetupMediaCallbackOption(this, 0);
  return true;
}

// The next frame of each kind then counts as a first one and gives no gap, so a pause between two
// plays is not reported as a stall.
void RtcPlayerWrap::ClearMonitor() {
  last_video_ms_ = kNoFrame;
  last_audio_ms_ = kNoFrame;
}

// |stream_id| is kept for the events and for matching the cache's chosen stream; it is not passed
// to the SDK here. The SDK player gets its stream through SetStreamId.
bool RtcPlayerWrap::Play(const std::string& stream_id) {
  if (!player_)
    return false;
  ClearMonitor();
  {
    // A new play must report its stream-ready again. The lock is released before onPlayStatus
    // below, which takes it too: std::mutex is not recursive, so holding it would deadlock.
    std::lock_guard<std::mutex> lock(status_lock_);
    status_.started = false;
    first_stream_ready_ = false;
  }
  playing_ = true;
  {
    std::lock_guard<std::mutex> lock(identity_lock_);
    stream_id_ = stream_id;
  }
  Log("[RtcPlayerWrap::Play] player_->SetStreamId: " + stream_id);
  // Must follow the setting of |playing_| and |stream_id_|: onPlayStatus drops status 1999 while
  // not playing, and the event carries the stream id.
  onPlayStatus(1999, 0);
  const bool result = player_->Play();
  Log("[RtcPlayerWrap::Play] player_->Play");
  return result;
}

void RtcPlayerWrap::Stop() {
  // Cleared before the SDK stops, so statuses that come during the stop are dropped, except 2001,
  // which onPlayStatus still lets in.
  playing_ = false;
  {
    std::lock_guard<std::mutex> lock(status_lock_);
    status_.started = false;
    first_stream_ready_ = false;
  }
  Log("[RtcPlayerWrap::Stop] player_->Stop");
  if (player_)
    player_->Stop();
}

bool RtcPlayerWrap::SetStreamId(const std::string& stream_id,
                                int line_id,
                                const std::string& conf_id) {
  // Kept even without an SDK player, for the "lineId" of later events. |stream_id_| is not
  // touched: events carry the id given to the last Play.
  line_id_ = line_id;
  Log("[RtcPlayerWrap::SetStreamId] player_->SetStreamId: " + stream_id + " confid: " + conf_id);
  if (!player_)
    return false;
  return conf_id.empty() ? player_->SetStreamId(stream_id.c_str())
                         : player_->SetStreamId(stream_id.c_str(), conf_id.c_str());
}

// Detaches in steps: no new video callbacks, then the wrap's pointer and flag, then the SDK object
// through the local copy. A second call finds |player_| null and returns false.
bool RtcPlayerWrap::Destroy() {
  sdk::IRtcPlayer* player = player_;
  if (!player)
    return false;
  player->SetMediaCallBack(nullptr, sdk::MediaVideoRender, nullptr);
  {
    // Waits for a picture that VideoPath is working on; one that comes later sees |created_| false
    // and returns.
    std::lock_guard<std::mutex> lock(frame_lock_);
    player_ = nullptr;
    created_ = false;
  }
  {
    std::lock_guard<std::mutex> lock(identity_lock_);
    renderid_.clear();
  }
  // Outside the player lock: Destroy waits for a frame callback in flight,
  // which takes that lock.
  player->Destroy();
  {
    std::lock_guard<std::mutex> lock(status_lock_);
    status_.started = false;
    first_stream_ready_ = false;
  }
  // Cleared after the SDK's Destroy, when no frame callback is still using the scale.
  scale_.Clear();
  Log("[RtcPlayerWrap::Destroy] player_->Destroy");
  return true;
}

int RtcPlayerWrap::SnapShot(int quality, const std::string& file_name) {
  if (!player_)
    return -1;
  const std::string path = GetDefaultSnapShotPath("RtcPlayerWrap") + file_name;
  // The lambdas refer to this call's locals, so they must not be kept past its return. The folder
  // and the name are joined as they are; the caller has checked that the name is a single
  // component.
  return snapshots_.Request([&] { return player_->SnapShot(quality); }, [&] { return path; });
}

void RtcPlayerWrap::SetXBScale(bool on, int width, int height) {
  scale_.Set(on, width, height);
}

void RtcPlayerWrap::ScaleSettings(bool* on, int* width, int* height, int* strides) {
  scale_.Settings(on, width, height, strides);
}

void RtcPlayerWrap::SetRenderId(const std::string& renderid) {
  Log("[RtcPlayerWrap::SetRenderID] params: " + renderid);
  std::lock_guard<std::mutex> lock(identity_lock_);
  renderid_ = renderid;
}

std::string RtcPlayerWrap::renderid() {
  // Returns a copy made under the lock, since a page thread may replace the text while the video
  // path uses it.
  std::lock_guard<std::mutex> lock(identity_lock_);
  return renderid_;
}

std::string RtcPlayerWrap::stream_id() {
  std::lock_guard<std::mutex> lock(identity_lock_);
  return stream_id_;
}

void RtcPlayerWrap::AddSource(Json::Value* event) {
  // One copy serves both "streamid" and "url", so they agree even if Play changes the id
  // meanwhile.
  const std::string stream = stream_id();
  (*event)["streamid"] = stream;
  (*event)["url"] = stream;
  (*event)["id"] = id_.load();
  (*event)["classType"] = class_type_.load();
  (*event)["lineId"] = line_id_.load();
}

void RtcPlayerWrap::OnPlayError(int error) {
  // Errors that arrive before creation or after Stop are logged and dropped.
  if (!created_ || !playing_) {
    Log("[LivePlayerWrap::OnPlayError] false");
    return;
  }
  ClearMonitor();
  Log("[RtcPlayerWrap::OnPlayError] PlayError: " + std::to_string(error) +
      " streamId: " + stream_id());
  Json::Value event(Json::objectValue);
  event["errorcode"] = std::to_string(error);
  AddSource(&event);
  Notify("OnRtcPlayError", event);
}

void RtcPlayerWrap::onPlayStatus(int status, int) {
  // Status 2001 is let in for a created player that is not playing: after Stop, 2001 still reaches
  // the filter while 2002 is dropped here.
  if (!created_ || (!playing_ && status != 2001)) {
    Log("[RtcPlayerWrap::onPlayStatus] false");
    return;
  }
  Log("[RtcPlayerWrap::onPlayStatus] start PlayStatus: " + std::to_string(status) +
      " streamId: " + stream_id());
  int reported;
  bool clears_monitor = false;
  std::vector<std::string> lines;
  {
    // Play calls this method on a page thread while the SDK may call it on its own, so the
    // filter's state needs the lock. It covers the filter only; logging and the event come after
    // it.
    std::lock_guard<std::mutex> lock(status_lock_);
    reported =
        FilterRtcPlayStatus(&status_, &first_stream_ready_, status, &clears_monitor, &lines);
  }
  for (const std::string& line : lines)
    Log(line);
  // Done before the test of |reported|: a status the page never sees can still restart the
  // monitor.
  if (clears_monitor)
    ClearMonitor();
  if (reported < 0)
    return;
  Log("[RtcPlayerWrap::onPlayStatus] end PlayStatus: " + std::to_string(reported) +
      " streamId: " + stream_id());
  Json::Value event(Json::objectValue);
  event["errorcode"] = std::to_string(reported);
  AddSource(&event);
  Notify("OnRtcPlayStatus", event);
}

void RtcPlayerWrap::OnPlayerStaticInfo(const sdk::LivePlayerStatistics* record) {
  if (!record || !created_)
    return;
  Json::Value data(Json::objectValue);
  // Several values go out under two names, such as the volume here and the video rate as
  // "transBitRate" and "videoRate". Change both together, or the page gets figures that disagree.
  data["realTimeVolume"] = record->volume;
  data["volume"] = record->volume;
  data["samplerate"] = record->samplerate;
  data["channel"] = record->channel;
  data["width"] = record->width;
  data["height"] = record->height;
  data["transBitRate"] = Rate(record->videoRate);
  data["codecBitRate"] = Rate(record->videoCodeRate);
  data["codecFrameRate"] = Rate(record->videoCodeFrameRate);
  data["renderFrameRate"] = Rate(record->videoRenderFrameRate);
  data["lostrate"] = record->pktLostRate;
  data["delay"] = record->delay;
  data["videoRate"] = Rate(record->videoRate);
  data["videoCodeRate"] = Rate(record->videoCodeRate);
  data["videoCodeFrameRate"] = Rate(record->videoCodeFrameRate);
  data["videoRenderFrameRate"] = Rate(record->videoRenderFrameRate);
  data["audioRate"] = Rate(record->audioRate);
  data["audioCodeRate"] = Rate(record->audioCodeRate);
  data["audioCodeFrameRate"] = Rate(record->audioCodeFrameRate);
  data["audioRenderFrameRate"] = Rate(record->audioRenderFrameRate);
  data["quality"] = record->quality;
  data["pktLostRate"] = record->pktLostRate;
  // OnPlayerVolume sends the same event name with 7000 and only the volume; this code tells the
  // page that the full statistics are present.
  data["errorcode"] = 7001;
  data["cpuTotalUsage"] = static_cast<double>(record->cpuTotalUsage);
  data["cpuAppUsage"] = static_cast<double>(record->cpuAppUsage);
  AddSource(&data);
  Notify("rtcPlayCycleDataReport", data);
}

void RtcPlayerWrap::OnPlayerVolume(int volume) {
  if (!created_)
    return;
  Json::Value event(Json::objectValue);
  event["realTimeVolume"] = volume;
  event["volume"] = volume;
  event["errorcode"] = 7000;
  AddSource(&event);
  Notify("rtcPlayCycleDataReport", event);
}

void RtcPlayerWrap::OnRecvMediaSideInfo(const char* data, int length) {
  // Built from the length, so the bytes need no terminator and zero bytes inside are kept. Null
  // data or a length of 0 or less gives an empty text, and the event is still sent.
  const std::string text =
      data && length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
  Log("[RtcPlayerWrap::OnRecvMediaSideInfo] data " + text + " length " + std::to_string(length) +
      " real length " + std::to_string(text.size()) + " streamId: " + stream_id());
  Log("sei_info " + text);
  Json::Value event(Json::objectValue);
  event["text"] = text;
  event["errorcode"] = 7002;
  AddSource(&event);
  Notify("OnRtcRecvMediaSideInfo", event);
}

int64_t RtcPlayerWrap::Gap(std::atomic<int64_t>* last, int64_t threshold) {
  const int64_t now = clock_->SteadyMs();
  // Reads the old stamp and writes the new one in a single atomic step, so a ClearMonitor on
  // another thread falls wholly before or after it. With a threshold of 600, frames at 1000, 1040
  // and 1700 give 0 (first), 0 (40 ms) and 660.
  const int64_t previous = last->exchange(now);
  if (previous == kNoFrame)
    return 0;
  const int64_t gap = now - previous;
  return gap > threshold ? gap : 0;
}

void RtcPlayerWrap::OnMediaData(sdk::MediaFrame frame, int) {
  if (frame.mediaType == sdk::MediaVideoRender) {
    VideoPath(frame);
    return;
  }
  if (frame.mediaType != sdk::MediaAudioRender)
    return;
  // Audio has a lock of its own, so it does not wait while a picture is scaled under the frame
  // lock. Only the arrival time is used, not the samples.
  std::lock_guard<std::mutex> lock(audio_lock_);
  if (!created_ || !HostAttached())
    return;
  if (const int64_t gap = Gap(&last_audio_ms_, kAudioGapMs)) {
    Json::Value event(Json::objectValue);
    event["audio_ifg"] = static_cast<Json::Int64>(gap);
    event["streamid"] = stream_id();
    Notify("AudioFrameInterval", event);
  }
}

void RtcPlayerWrap::CopyToCache(const sdk::MediaFrame& frame, const std::string& stream) {
  DefaultVideoCache& cache = DefaultVideoCache::Instance();
  const int cache_width = cache.GetReferenceWidth();
  const int cache_height = cache.GetReferenceHeight();
  // The cache's size is taken as that of a 1280 x 720 picture and other pictures keep their
  // proportion to it: 640 x 360 into a 1920 x 1080 cache gives 960 x 540.
  int w = static_cast<int>(static_cast<float>(frame.width) * cache_width / 1280.0f);
  int h = static_cast<int>(static_cast<float>(frame.height) * cache_height / 720.0f);
  // I420 colour planes have half the width and height, so odd sizes are rounded up: a 426-wide
  // picture for a 1920-wide cache gives 639, then 640.
  if (w % 2)
    ++w;
  if (h % 2)
    ++h;
  // A cache without a size takes nothing. The target grows with the square
  // of the sizes (a 4K stream into a 4K cache asked for 11520 x 6480): past a
  // 4K picture it is skipped, never allocated.
  if (w <= 0 || h <= 0 || static_cast<long long>(w) * h > kMaxScaledPixels)
    return;
  // A 1280 x 720 picture lands here when the cache's sizes are even; it is pushed as it came, with
  // its own size and strides.
  if (w == cache_width && h == cache_height) {
    cache.Push(frame.y, frame.u, frame.v, frame.width, frame.height, frame.strideY, frame.strideU,
               frame.strideV, stream);
    return;
  }
  // The buffers are kept between pictures and remade only for a new size. For 960 x 540 that is
  // 518400 bytes of luma and 129600 for each colour plane. The caller holds |frame_lock_|, which
  // guards them.
  if (w != cache_width_ || h != cache_height_) {
    const size_t luma = static_cast<size_t>(w) * h;
    cache_y_.assign(luma, 0);
    cache_u_.assign(luma / 4, 0);
    cache_v_.assign(luma / 4, 0);
    cache_width_ = w;
    cache_height_ = h;
  }
  // Scaled at the stream's rate: within the pixel budget, as the page's.
  if (!CapturePixelBudget::Instance().AdmitScaled(static_cast<long long>(w) * h))
    return;
  // kFilterNone picks single pixels without smoothing, the cheapest choice for work done on each
  // picture. The target planes are packed, so their strides are w and w / 2.
  libyuv::I420Scale(frame.y, frame.strideY, frame.u, frame.strideU, frame.v, frame.strideV,
                    frame.width, frame.height, cache_y_.data(), w, cache_u_.data(), w / 2,
                    cache_v_.data(), w / 2, w, h, libyuv::kFilterNone);
  cache.Push(cache_y_.data(), cache_u_.data(), cache_v_.data(), w, h, w, w / 2, w / 2, stream);
}

void RtcPlayerWrap::VideoPath(const sdk::MediaFrame& frame) {
  // Held to the end, so Destroy cannot clear the player while a picture is being copied or sent.
  std::lock_guard<std::mutex> lock(frame_lock_);
  if (!created_ || !HostAttached())
    return;
  // Timed before the format check, so a picture that is then skipped still counts as an arrival.
  if (const int64_t gap = Gap(&last_video_ms_, kVideoGapMs)) {
    Json::Value event(Json::objectValue);
    event["video_ifg"] = static_cast<Json::Int64>(gap);
    event["streamid"] = stream_id();
    Notify("VideoFrameInterval", event);
  }
  if (frame.format != sdk::MEDIA_FORMAT_I420 || !frame.y || !frame.u || !frame.v ||
      frame.width <= 0 || frame.height <= 0) {
    return;
  }
  const int rotation = mirror_ ? kMirrorRotation : 0;
  const std::string stream = stream_id();
  // The test for an empty id keeps a wrap that has not played from matching a cache with no chosen
  // stream. The copy takes no rotation: the mirror applies only to what goes to the host.
  if (!stream.empty() && DefaultVideoCache::Instance().GetChosenStreamId() == stream)
    CopyToCache(frame, stream);
  scale_.SendToHost(renderid(), frame, rotation);
}

void RtcPlayerWrap::OnSnapShotData(const char* data, int length, int snapshot_id, int) {
  const std::string text = TextOfBytes(data, length);
  Log("data " + text + " length " + std::to_string(length) + " real length " +
      std::to_string(text.size()) + " streamId: " + stream_id());
  if (!created_ || !HostAttached())
    return;
  Json::Value event(Json::objectValue);
  event["text"] = text;
  event["errorcode"] = 7005;
  event["snapShotId"] = snapshot_id;
  AddSource(&event);
  Notify("rtcSnapShotInfo", event);
  // Comes after the event, so the page may hear of the snapshot before its file is written. The id
  // links the data to the path given in SnapShot; when the host is detached, the return above
  // skips this step too.
  snapshots_.Deliver(snapshot_id, data, length);
}

}  // namespace lumeth
