// RtcCaptureWrap: the SDK's callbacks. Capture events, volume and statistics
// reports, snapshot data and the window events become page events; media
// data runs the frame path or the audio path.
#include <cstring>

#include "face_effects/include/wystan/i_wystan.h"
#include "plugins/lumeth/default_video_cache.h"
#include "plugins/lumeth/host_frames.h"
#include "plugins/lumeth/media_stream_engine.h"
#include "plugins/lumeth/rtc_capture_wrap.h"
#include "plugins/lumeth/rtc_frame_sink.h"
#include "plugins/lumeth/snapshot_files.h"

namespace lumeth {
namespace {

namespace sdk = VantorMediaSdk;

// Turns the SDK's callbacks on a capturer into page events and processes the captured media. The
// event callbacks build a JSON object, add the capturer's identity with AddIdentity and give it to
// Notify, which styles it and passes it to the engine. OnMediaData sorts media by type. Video goes
// to VideoPath, which under the frame lock copies the frame into copy_, may draw on it and run
// effects, then hands the result to the host, the SDK and the frame sink. Captured audio goes to
// AudioPath, which calls the registered entry.
void Notify(const std::string& name, const Json::Value& data) {
  MediaStreamEngine::GetInstance().NotifyEvent(name, StyledJson(data));
}

// Values of 0.001 or less, negatives and NaN (which fails the comparison) become 0.0: 0.0005 gives
// 0.0, while 250.5 stays 250.5.
double Rate(float value) {
  return value > 0.001f ? static_cast<double>(value) : 0.0;
}

}  // namespace

// Writes the stream id under both "streamid" and "url", reading it once so the two keys agree. A
// caller's own value under one of these four keys would be overwritten.
void RtcCaptureWrap::AddIdentity(Json::Value* event) {
  const std::string stream = stream_id();
  (*event)["streamid"] = stream;
  (*event)["url"] = stream;
  (*event)["id"] = id_.load();
  (*event)["classType"] = class_type_.load();
}

void RtcCaptureWrap::onCaptureEvent(int event) {
  if (!active_ || !HostAttached())
    return;
  Log("[RtcCaptureWrap::onCaptureEvent] OnRtcCaptureEvent: " + std::to_string(event) +
      " streamId: " + stream_id());
  // While not pushing, event 1004 still reaches the page; other codes stop here, after they have
  // been logged.
  if (!pushing_ && event != 1004)
    return;
  Json::Value data(Json::objectValue);
  data["errorcode"] = std::to_string(event);
  AddIdentity(&data);
  {
    // The device ids are copied inside this scope, so the lock is released before Notify calls
    // out.
    std::lock_guard<std::mutex> lock(identity_lock_);
    data["audioDeviceId"] = audio_device_id_;
    data["videoDeviceId"] = video_device_id_;
  }
  Notify("OnRtcCaptureEvent", data);
}

void RtcCaptureWrap::OnCaptureVolume(int volume) {
  if (!active_ || !HostAttached())
    return;
  last_volume_ = volume;
  Json::Value data(Json::objectValue);
  // This event shares its name with the statistics report but carries "volum" as text; there it is
  // a number, so a page handler has to accept both.
  data["volum"] = std::to_string(volume);
  AddIdentity(&data);
  Notify("rtcCaptureCycleDataReport", data);
}

void RtcCaptureWrap::OnCaptureStatistics(const sdk::PushStatistics* record) {
  // A report refused here leaves skip_next_report_ set, because the exchange below runs after this
  // test. The flag is spent on a report that arrives during a push.
  if (!record || !active_ || !pushing_)
    return;
  // The first report after each StartPush covers time before the push.
  if (skip_next_report_.exchange(false))
    return;
  const int network = record->networkState;
  Json::Value data(Json::objectValue);
  data["realTimeVolume"] = record->volume;
  data["volume"] = record->volume;
  data["volum"] = record->volume;
  data["samplerate"] = record->samplerate;
  data["channel"] = record->channel;
  data["captureWidth"] = record->captureWidth;
  data["captureHeight"] = record->captureHeight;
  data["width"] = record->width;
  data["height"] = record->height;
  // States 0 to 2 pass unchanged and anything else becomes -1: 1 stays 1, 3 gives -1.
  data["networkstate"] = (network >= 0 && network <= 2) ? network : -1;
  data["delay"] = record->delay;
  data["lostrate"] = record->lostrate;
  // One rate goes out under three keys. The other rates below are only widened to double, without
  // the small-value cut-off.
  const double send_rate = Rate(record->videonetworksendrate);
  data["transBitRate"] = send_rate;
  data["speed"] = send_rate;
  data["videonetworksendrate"] = send_rate;
  data["codecBitRate"] = static_cast<double>(record->videoencoderate);
  data["videoencoderate"] = static_cast<double>(record->videoencoderate);
  data["codecFrameRate"] = static_cast<double>(record->videoencframes);
  data["videoencframes"] = static_cast<double>(record->videoencframes);
  data["capFrameRate"] = static_cast<double>(record->videoInputframes);
  data["videoInputframes"] = static_cast<double>(record->videoInputframes);
  data["audioencframes"] = static_cast<double>(record->audioencframes);
  data["audioencoderate"] = static_cast<double>(record->audioencoderate);
  data["audioInputframes"] = static_cast<double>(record->audioInputframes);
  data["audionetworksendrate"] = static_cast<double>(record->audionetworksendrate);
  data["cpuTotalUsage"] = static_cast<double>(record->cpuTotalUsage);
  data["cpuAppUsage"] = static_cast<double>(record->cpuAppUsage);
  AddIdentity(&data);
  Notify("rtcCaptureCycleDataReport", data);
}

// The event goes out before Deliver gets the bytes. Both carry snapshot_id, which ties the page's
// event to the picture.
void RtcCaptureWrap::OnSnapShotData(const char* data, int length, int snapshot_id, int) {
  // The bytes are a picture: every read stays within |length|.
  const std::string text = TextOfBytes(data, length);
  Log("data " + text + " length " + std::to_string(length) + " real length " +
      std::to_string(text.size()) + " streamId: " + stream_id());
  Json::Value event(Json::objectValue);
  event["text"] = text;
  // A number here, while onCaptureEvent sends "errorcode" as text.
  event["errorcode"] = 7005;
  event["snapShotId"] = snapshot_id;
  AddIdentity(&event);
  Notify("rtcSnapShotInfo", event);
  snapshots_.Deliver(snapshot_id, data, length);
}

void RtcCaptureWrap::CameraSizeChanged(int width, int height, bool screen_full) {
  Json::Value event(Json::objectValue);
  event["width"] = width;
  event["height"] = height;
  event["screenFull"] = screen_full;
  AddIdentity(&event);
  Notify("CameraSizeChanged", event);
}

void RtcCaptureWrap::CapturePos(int x, int y, int width, int height) {
  Json::Value event(Json::objectValue);
  event["width"] = width;
  event["height"] = height;
  event["x"] = x;
  event["y"] = y;
  AddIdentity(&event);
  Notify("CapturePos", event);
}

// The record arrives by value, but its plane pointers still refer to the sender's buffers, so
// VideoPath copies the pixels before it changes them.
void RtcCaptureWrap::OnMediaData(sdk::MediaFrame frame, int) {
  // Stamped before the type test, so audio and media types that are ignored below refresh the time
  // too.
  last_frame_ms_ = clock_->SteadyMs();
  if (frame.mediaType == sdk::MediaVideoCapture ||
      frame.mediaType == sdk::MediaVideoCaptureProcessed ||
      frame.mediaType == sdk::MediaContentCapture) {
    VideoPath(frame);
    return;
  }
  if (frame.mediaType == sdk::MediaAudioCapture)
    AudioPath(frame);
}

// Picks the entry under the engine lock and then the frame lock, and calls it after both are
// released, so the entry's code does not run under them. Code that holds the frame lock must not
// wait for the engine lock, or the opposite orders could deadlock.
void RtcCaptureWrap::AudioPath(const sdk::MediaFrame& frame) {
  MediaStreamEngine& engine = MediaStreamEngine::GetInstance();
  AudioEntry entry = nullptr;
  {
    std::lock_guard<std::recursive_mutex> engine_lock(engine.engine_lock());
    // The SDK object is read and asked under the frame lock, which Destroy
    // takes before it lets the object go.
    std::lock_guard<std::mutex> lock(frame_lock_);
    // A missing SDK object or a muted stream leaves the entry null, and the samples are dropped.
    if (rtc_capture_ && !rtc_capture_->IsStreamAudioMuted())
      entry = audio_entry_;
  }
  if (entry)
    entry(frame.audio[0], frame.audio[1], frame.audio[3], frame.audio[4], frame.audio[7]);
}

// Relies on VideoPath holding the frame lock and having checked planes, sizes and strides; the
// buffer sizes and the memcpy lengths come straight from them.
void RtcCaptureWrap::CopyFrame(const sdk::MediaFrame& frame) {
  const int height = frame.height;
  // A height of 5 gives 3 rows and 720 gives 360; with a chroma stride of 640 the latter makes 640
  // * 360 = 230400 bytes per plane.
  const int chroma_rows = (height + 1) / 2;
  copy_.width = frame.width;
  copy_.height = height;
  copy_.y_stride = frame.strideY;
  copy_.u_stride = frame.strideU;
  copy_.v_stride = frame.strideV;
  // Odd heights have one more chroma row than height / 2.
  copy_.y.resize(static_cast<size_t>(frame.strideY) * height);
  copy_.u.resize(static_cast<size_t>(frame.strideU) * chroma_rows);
  copy_.v.resize(static_cast<size_t>(frame.strideV) * chroma_rows);
  memcpy(copy_.y.data(), frame.y, copy_.y.size());
  memcpy(copy_.u.data(), frame.u, copy_.u.size());
  memcpy(copy_.v.data(), frame.v, copy_.v.size());
  // Keeps the fields that copy_ lacks for the push. Its plane pointers still refer to the caller's
  // buffers, so VideoPath replaces them before use.
  copy_record_ = frame;
}

// The frame lock is held to the end, sink call included. It is not recursive, so nothing called
// from here may take it again.
void RtcCaptureWrap::VideoPath(const sdk::MediaFrame& frame) {
  std::lock_guard<std::mutex> lock(frame_lock_);
  if (!active_ || !rtc_capture_ || !HostAttached())
    return;
  if (frame.format != sdk::MEDIA_FORMAT_I420)
    return;
  // CopyFrame sizes its buffers from these values, so zero, negative or too short ones must stop
  // here. An odd width rounds up: 641 needs chroma strides of at least 321.
  if (!frame.y || !frame.u || !frame.v || frame.width <= 0 || frame.height <= 0 ||
      frame.strideY < frame.width || frame.strideU < (frame.width + 1) / 2 ||
      frame.strideV < (frame.width + 1) / 2) {
    return;
  }
  CopyFrame(frame);
  const bool screen = screen_content_;
  if (page_delivery_) {
    DefaultVideoCache& cache = DefaultVideoCache::Instance();
    cache.SetReferenceSize(copy_.width, copy_.height);
    if (cache.HasUnread())
      cache.Compose(copy_.y.data(), copy_.u.data(), copy_.v.data(), copy_.width, copy_.height,
                    copy_.y_stride);
  }
  // The overlay goes onto copy_ ahead of the effects and the push, so it becomes part of the
  // pushed picture too. Screen content gets none.
  if (watermark_ && !screen) {
    if (page_delivery_)
      DrawStandingOverlay(picture_folder_, copy_.y.data(), copy_.u.data(), copy_.v.data(),
                          copy_.width, copy_.height, copy_.y_stride);
    else
      DrawSitupOverlay(picture_folder_, copy_.y.data(), copy_.u.data(), copy_.v.data(),
                       copy_.width, copy_.height, copy_.y_stride);
  }
  if (page_delivery_) {
    IWystan* effects = GetSensemeEngine();
    if (effects && effects->IsRunning()) {
      int strides[3] = {copy_.y_stride, copy_.u_stride, copy_.v_stride};
      effects->PushFrame(copy_.y.data(), copy_.u.data(), copy_.v.data(), copy_.width,
                         copy_.height, strides);
      int width = copy_.width;
      int height = copy_.height;
      // Nothing beautified to show yet: the frame goes nowhere.
      if (!effects->PullFrame(copy_.y.data(), copy_.u.data(), copy_.v.data(), &width, &height,
                              strides)) {
        // Leaving here skips the push and the sink as well as the host.
        return;
      }
    }
    // Mirroring is a rotation value for the host; the pixels stay as they are, so the pushed
    // picture is not mirrored by it.
    SendI420ToHost(renderid(), copy_.y.data(), copy_.u.data(), copy_.v.data(), copy_.y_stride,
                   copy_.u_stride, copy_.v_stride, copy_.width, copy_.height,
                   page_mirror_ ? kMirrorRotation : 0);
  }
  if (!screen && class_type_ == 0)
    VideoShare::Instance().Combine(&copy_, false);
  // Built after Combine, which receives copy_ by pointer, so that the record takes its sizes,
  // strides and plane addresses from the final state of copy_.
  sdk::MediaFrame record = copy_record_;
  record.format = sdk::MEDIA_FORMAT_I420;
  record.width = copy_.width;
  record.height = copy_.height;
  record.y = copy_.y.data();
  record.u = copy_.u.data();
  record.v = copy_.v.data();
  record.strideY = copy_.y_stride;
  record.strideU = copy_.u_stride;
  record.strideV = copy_.v_stride;
  rtc_capture_->PushVideoFrame(&record);
  // Holding the shared_ptr keeps the sink alive during the call; the inner test skips an empty
  // one.
  if (std::shared_ptr<const RtcFrameSink> sink = CurrentRtcFrameSink()) {
    if (*sink)
      (*sink)(copy_.y.data(), copy_.u.data(), copy_.v.data(), copy_.y_stride, copy_.u_stride,
              copy_.v_stride, copy_.width, copy_.height, 24.0f, 0, 0, 0);
  }
}

}  // namespace lumeth
