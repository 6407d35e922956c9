/*
 * Wraps one SDK capturer and runs its video through a single I420 copy, last_. Frames come either
 * from the SDK through OnMediaData or from an outside source through OnExternalVideoFrame; both
 * fill the copy and pass it to CompleteFrame, which composes other pictures into it, pushes it
 * back to the SDK and, for a standalone capturer, sends it to the host. frame_lock_ covers the
 * copy and keeps the SDK object from being withdrawn during a frame, while sibling_lock_ covers
 * the function obtained from the zego library. Capturer events take another path: they become JSON
 * notifications sent through MediaStreamEngine.
 */
#include "plugins/lumeth/live_capture_wrap.h"

#include <sys/stat.h>

#include <cstring>

#include "plugins/lumeth/base_helpers.h"
#include "plugins/lumeth/capture_pixel_budget.h"
#include "plugins/lumeth/capture_event_map.h"
#include "plugins/lumeth/host_frames.h"
#include "plugins/lumeth/media_records_json.h"
#include "plugins/lumeth/media_stream_engine.h"
#include "plugins/lumeth/snapshot_files.h"
#include "plugins/lumeth/zego_sibling.h"

namespace lumeth {
namespace {

namespace sdk = VantorMediaSdk;

void Notify(const std::string& name, const Json::Value& data) {
  MediaStreamEngine::GetInstance().NotifyEvent(name, StyledJson(data));
}

// The lock and the folder are function-local statics, built on first use, so they work even when
// called during the static initialisation of another source file.
std::mutex& DefaultFolderLock() {
  static std::mutex lock;
  return lock;
}
std::string& DefaultFolder() {
  static std::string folder;
  return folder;
}

sdk::DeviceInfo EmptyDevice() {
  sdk::DeviceInfo device;
  memset(&device, 0, sizeof(device));
  return device;
}

// Takes the SDK's count and read functions so that one loop serves microphones, cameras and
// speakers. A device whose read returns non-zero is left out, so the list can be shorter than the
// count and a position in it need not equal the SDK index: if index 1 of 3 fails, the device at
// index 2 lands at position 1.
LiveCaptureWrap::DeviceList ListDevices(int (*count)(), int (*read)(int, sdk::DeviceInfo*)) {
  LiveCaptureWrap::DeviceList list;
  const int total = count();
  for (int index = 0; index < total; ++index) {
    sdk::DeviceInfo device = EmptyDevice();
    if (read(index, &device) != 0)
      continue;
    // strnlen stops at the array size, so an id or name that fills its whole array without a
    // terminating zero is still read within bounds.
    list.emplace_back(std::string(device.deviceId, strnlen(device.deviceId, sizeof(device.deviceId))),
                      std::string(device.deviceName,
                                  strnlen(device.deviceName, sizeof(device.deviceName))));
  }
  return list;
}

LogFunction EngineLog() {
  return [](int level, const std::string& text) {
    MediaStreamEngine::GetInstance().Log(level, text);
  };
}

}  // namespace

void SetDefaultRecordFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(DefaultFolderLock());
  DefaultFolder() = folder;
}

std::string DefaultRecordFolder() {
  std::lock_guard<std::mutex> lock(DefaultFolderLock());
  return DefaultFolder();
}

std::string TemporaryRecordFolder() {
  std::string folder = GetTempPathUtf8();
  // The subfolder is appended without adding a separator, so the temporary path has to end in one
  // already: "C:\Temp\" first turns into "C:/Temp/" and is then extended.
  ReplaceAll(&folder, "\\", "/");
  folder += "VANTOR/";
  MakeDirs(folder);
  return folder;
}

namespace LiveCapture {
// The pointer returned is set even when the SDK delivers no capturer; such a wrap drops the frames
// it is given, because created_ is not set.
std::shared_ptr<LiveCaptureWrap> create(bool standalone, bool screen) {
  auto wrap = std::make_shared<LiveCaptureWrap>(standalone, screen, FolderOf(GetExePathAnsi()));
  wrap->CreateLiveCapture();
  return wrap;
}
}  // namespace LiveCapture

LiveCaptureWrap::LiveCaptureWrap(bool standalone,
                                 bool screen,
                                 std::string picture_folder,
                                 platform::base::Clock* clock)
    : standalone_(standalone),
      screen_(screen),
      picture_folder_(std::move(picture_folder)),
      clock_(clock) {}

LiveCaptureWrap::~LiveCaptureWrap() {
  // The budget knows this capturer by its address, so the entry has to go before the memory can be
  // reused by another capturer.
  CapturePixelBudget::Instance().Forget(this);
  {
    std::lock_guard<std::mutex> lock(sibling_lock_);
    sibling_input_ = nullptr;
    zego_loaded_ = false;
  }
  {
    std::lock_guard<std::mutex> lock(frame_lock_);
    placeholder_ = PlaceholderState();
  }
  // CompleteFrame sets the reference size of the shared cache only for standalone capturers, so
  // only those reset it.
  if (standalone_)
    DefaultVideoCache::Instance().SetReferenceSize(0, 0);
  Log("[LiveCaptureWrap::~LiveCaptureWrap]");
  if (created_)
    Destroy();
}

void LiveCaptureWrap::Log(const std::string& text) {
  MediaStreamEngine::GetInstance().Log(0, text);
}

sdk::MediaType LiveCaptureWrap::media_type() const {
  return screen_ ? sdk::MediaContentCapture : sdk::MediaVideoCaptureProcessed;
}

bool LiveCaptureWrap::CreateLiveCapture() {
  sdk::ILiveCapture* capture = sdk::CreateLiveCapture();
  if (!capture)
    return false;
  // The callbacks are registered before capture_ and created_ are set under the lock. A frame
  // arriving in between is dropped by OnMediaData, which tests both.
  capture->SetMediaCallBack(this, media_type(), nullptr);
  capture->SetCallback(this, nullptr);
  capture->SetFrameReceiver(this, nullptr);
  {
    std::lock_guard<std::mutex> lock(frame_lock_);
    capture_ = capture;
    created_ = true;
    last_ = CaptureFrame();
  }
  capture->EnableExternalInput(1);
  return true;
}

void LiveCaptureWrap::SetRenderId(const std::string& renderid) {
  std::lock_guard<std::mutex> lock(frame_lock_);
  renderid_ = renderid;
}

std::string LiveCaptureWrap::renderid() {
  std::lock_guard<std::mutex> lock(frame_lock_);
  return renderid_;
}

void LiveCaptureWrap::SetFromExternalSource(bool on) {
  std::lock_guard<std::mutex> lock(external_lock_);
  from_external_source_ = on;
}

bool LiveCaptureWrap::IsFromExternalSource() {
  std::lock_guard<std::mutex> lock(external_lock_);
  return from_external_source_;
}

Json::Value LiveCaptureWrap::Urls() {
  Json::Value urls(Json::arrayValue);
  std::lock_guard<std::mutex> lock(state_lock_);
  for (const std::string& url : push_urls_)
    urls.append(url);
  return urls;
}

// Can be called again after it has run: with capture_ null only the frame time and the last frame
// are reset. Otherwise sharing ends and the media callback is removed while the SDK object still
// exists, and the object is destroyed last.
void LiveCaptureWrap::Destroy() {
  if (capture_) {
    SetFromExternalSource(false);
    DefaultVideoCache::Instance().SetChosenStreamId("");
    if (sharing_)
      StopShareSourceWith();
    capture_->SetMediaCallBack(nullptr, media_type(), nullptr);
    sdk::ILiveCapture* capture = nullptr;
    {
      std::lock_guard<std::mutex> lock(frame_lock_);
      capture = capture_;
      capture_ = nullptr;
      created_ = false;
    }
    // Outside the frame lock: Destroy waits for a frame callback in flight,
    // which takes that lock.
    capture->Destroy();
    Log("[LiveCaptureWrap::Destroy] live_capture_->Destroy");
  }
  // -1 means that no frame has been seen, which IsExtensionActive reports as active, so a stopped
  // capturer is not taken for a stalled one.
  last_frame_ms_ = -1;
  std::lock_guard<std::mutex> lock(frame_lock_);
  last_ = CaptureFrame();
}

LiveCaptureWrap::DeviceList LiveCaptureWrap::GetAudioDevice() {
  return ListDevices(&sdk::GetMicrophoneCount, &sdk::GetMicrophone);
}

LiveCaptureWrap::DeviceList LiveCaptureWrap::GetVideoDevice() {
  return ListDevices(&sdk::GetCameraDeviceCount, &sdk::GetCameraDevice);
}

LiveCaptureWrap::DeviceList LiveCaptureWrap::GetSpeakerDevice() {
  return ListDevices(&sdk::GetSpeakerDeviceCount, &sdk::GetSpeakerDevice);
}

void LiveCaptureWrap::AddRtcVideo(const std::string& stream_id) {
  DefaultVideoCache::Instance().SetChosenStreamId(stream_id);
}

// The library is loaded before the stream is chosen, so the input function can be in place when
// CompleteFrame first sees the id. An empty id clears the choice and never triggers a load.
void LiveCaptureWrap::AddZegoVideo(const std::string& stream_id) {
  bool loaded;
  {
    // The flag is copied in a scope of its own because load_zego_ext takes the same non-recursive
    // mutex; calling it with the lock held would deadlock.
    std::lock_guard<std::mutex> lock(sibling_lock_);
    loaded = zego_loaded_;
  }
  if (!stream_id.empty() && !loaded)
    load_zego_ext();
  DefaultVideoCache::Instance().SetChosenStreamId(stream_id);
}

void LiveCaptureWrap::SetRtcVideoLocation(int mode) {
  DefaultVideoCache::Instance().SetMode(mode);
}

void LiveCaptureWrap::SetZegoVideoLocation(int mode) {
  DefaultVideoCache::Instance().SetMode(mode);
}

void LiveCaptureWrap::SetStudentVideoType(const std::string& stream_id, int type) {
  std::lock_guard<std::mutex> lock(frame_lock_);
  // The lumeth:: prefix is needed: without it the name would resolve to this member. The frame
  // lock is held because CompleteFrame uses placeholder_ while composing.
  lumeth::SetStudentVideoType(&placeholder_, &DefaultVideoCache::Instance(), picture_folder_,
                              stream_id, type, EngineLog());
}

void LiveCaptureWrap::load_zego_ext() {
  Log("load_zego_ext begin");
  std::lock_guard<std::mutex> lock(sibling_lock_);
  const std::string path = SiblingPathFor(GetModulePathA());
  Log("zego_ext_path:" + path);
  ZegoSibling& sibling = ZegoSibling::Instance();
  // A failed load leaves zego_loaded_ false, so the next AddZegoVideo with a stream id tries
  // again. Once the library is loaded the flag is set even if one of the two functions is absent.
  if (!sibling.Load(path)) {
    Log("loadlibrary failed (zego_ext)");
  } else {
    Log("loadlibrary success(zego_ext)");
    if (auto install = reinterpret_cast<InstallZegoVideoDataCallback>(
            sibling.Symbol("install_zego_video_data_callback"))) {
      install(&LumethAddDefaultVideo);
      Log("found function [install_zego_video_data_callback]");
    } else {
      Log("not found function [install_zego_video_data_callback]");
    }
    if (auto get = reinterpret_cast<GetExternalVideoDataCallback>(
            sibling.Symbol("get_external_video_data_callback"))) {
      Log("found function [get_external_video_data_callback]");
      // CompleteFrame tests this pointer before each use, so a null result only means that frames
      // are not handed over.
      sibling_input_ = get();
    } else {
      Log("not found function [get_external_video_data_callback]");
    }
    // The library stays loaded until the engine's uninitialisation.
    zego_loaded_ = true;
  }
  Log("load_zego_ext end");
}

void LiveCaptureWrap::SetRecordPath(const std::string& folder) {
  {
    std::lock_guard<std::mutex> lock(state_lock_);
    record_folder_ = folder;
  }
  // Done after the lock is released, so slow disk work does not hold up event callbacks that need
  // state_lock_.
  MakeDirs(folder);
}

std::string LiveCaptureWrap::GetRecordPath() {
  return RecordFolder();
}

// Active means that the SDK delivered media less than 100 ms ago, or has delivered none yet. With
// the last delivery at 5000, a call at 5099 gives 99 and true, and a call at 5100 gives 100 and
// false.
bool LiveCaptureWrap::IsExtensionActive() {
  const int64_t last = last_frame_ms_;
  if (last < 0)
    return true;
  const int64_t duration = clock_->SteadyMs() - last;
  Log("[RtcCaptureWrap::IsExtensionActive] duration:" + std::to_string(duration));
  return duration < 100;
}

void LiveCaptureWrap::EnableExternalSource() {
  Log("[LiveCaptureWrap::EnableExternalSource]");
  // SetFromExternalSource(true) has to come first, and only a screen capturer can switch;
  // otherwise the call changes nothing.
  if (!IsFromExternalSource() || !capture_ || !screen_)
    return;
  capture_->EnableExternalInput(1);
  capture_->SetExternalAudioFormat(1, 16000, 1);
  // Removes the SDK's own content frames from OnMediaData, so they do not mix with the ones pushed
  // through OnExternalVideoFrame.
  capture_->SetMediaCallBack(nullptr, sdk::MediaContentCapture, nullptr);
  Log("[LiveCaptureWrap::EnableExternalSource] SetMediaCallBack...");
  bool installed = false;
  ZegoSibling& sibling = ZegoSibling::Instance();
  if (sibling.Load(SiblingPathFor(GetModulePathA()))) {
    if (auto install = reinterpret_cast<InstallZegoAudioDataCallback>(
            sibling.Symbol("install_zego_audio_data_callback"))) {
      install(&PushAudioToLiveCapturers);
      installed = true;
    }
  }
  Log(installed ? "suc" : "failed");
}

// Copies the planes row by row, because the source strides may be wider than the picture. The
// caller must hold frame_lock_. For 641x481 the luma stride is 642, the chroma stride 321 and
// there are 241 chroma rows, giving 308802 luma bytes and 77361 bytes for each chroma plane.
void LiveCaptureWrap::CopyToLastFrame(const sdk::MediaFrame& frame) {
  const int width = frame.width;
  const int height = frame.height;
  // Rounds an odd width up to the next even number, so that half of it still holds every chroma
  // sample of a row.
  const int stride = (width + 1) & ~1;
  const int half = stride / 2;
  const int chroma_rows = (height + 1) / 2;
  last_.width = width;
  last_.height = height;
  last_.y_stride = stride;
  last_.u_stride = half;
  last_.v_stride = half;
  last_.y.resize(static_cast<size_t>(stride) * height);
  last_.u.resize(static_cast<size_t>(half) * chroma_rows);
  last_.v.resize(static_cast<size_t>(half) * chroma_rows);
  const int chroma_width = (width + 1) / 2;
  for (int row = 0; row < height; ++row)
    memcpy(&last_.y[static_cast<size_t>(row) * stride], frame.y + static_cast<size_t>(row) * frame.strideY,
           width);
  for (int row = 0; row < chroma_rows; ++row) {
    memcpy(&last_.u[static_cast<size_t>(row) * half], frame.u + static_cast<size_t>(row) * frame.strideU,
           chroma_width);
    memcpy(&last_.v[static_cast<size_t>(row) * half], frame.v + static_cast<size_t>(row) * frame.strideV,
           chroma_width);
  }
  // Keeps the remaining fields of the frame for PushLastFrame. The plane pointers copied along
  // with them belong to the source and may be invalid after the callback, so they must be replaced
  // before the record is used.
  last_record_ = frame;
}

void LiveCaptureWrap::PushLastFrame() {
  // Starts from the source's record to keep its other fields, then points planes, sizes and
  // strides at last_. The caller holds frame_lock_ and has checked capture_.
  sdk::MediaFrame record = last_record_;
  record.format = sdk::MEDIA_FORMAT_I420;
  record.width = last_.width;
  record.height = last_.height;
  record.y = last_.y.data();
  record.u = last_.u.data();
  record.v = last_.v.data();
  record.strideY = last_.y_stride;
  record.strideU = last_.u_stride;
  record.strideV = last_.v_stride;
  capture_->PushVideoFrame(&record);
}

// Runs with frame_lock_ held and last_ filled. The order matters: whatever is drawn into last_
// before PushLastFrame is seen by both the SDK and the host, and anything drawn later would be
// missed by the SDK.
void LiveCaptureWrap::CompleteFrame(bool from_sdk) {
  DefaultVideoCache& cache = DefaultVideoCache::Instance();
  if (standalone_) {
    cache.SetReferenceSize(last_.width, last_.height);
    ScaleLastDefaultVideo(&placeholder_, &cache, picture_folder_, EngineLog());
    if (cache.HasUnread())
      cache.Compose(last_.y.data(), last_.u.data(), last_.v.data(), last_.width, last_.height,
                    last_.y_stride);
  } else if (!cache.GetChosenStreamId().empty()) {
    // Taken inside frame_lock_. Code that holds sibling_lock_ must therefore not wait for
    // frame_lock_, or the two threads could block each other.
    std::lock_guard<std::mutex> lock(sibling_lock_);
    if (sibling_input_) {
      sibling_input_(last_.y.data(), last_.u.data(), last_.v.data(), last_.y_stride,
                     last_.u_stride, last_.v_stride, last_.width, last_.height,
                     static_cast<uint32_t>(clock_->SteadyMs()), 0);
    }
  }
  // External frames end here: they get no watermark, no shared video and no mirroring, and the
  // host receives them with rotation 0.
  if (!from_sdk) {
    PushLastFrame();
    if (standalone_)
      SendI420ToHost(renderid_, last_.y.data(), last_.u.data(), last_.v.data(), last_.y_stride,
                     last_.u_stride, last_.v_stride, last_.width, last_.height, 0);
    return;
  }
  if (watermark_ && !screen_) {
    if (standalone_)
      DrawStandingOverlay(picture_folder_, last_.y.data(), last_.u.data(), last_.v.data(),
                          last_.width, last_.height, last_.y_stride);
    else
      DrawSitupOverlay(picture_folder_, last_.y.data(), last_.u.data(), last_.v.data(),
                       last_.width, last_.height, last_.y_stride);
  }
  VideoShare& share = VideoShare::Instance();
  // Sharing is global, so the id test confines the combining to the one screen capturer that the
  // share was set up for.
  if (screen_ && share.mode() != VideoShare::kOff && share.capturer_id() == id_)
    share.Combine(&last_, true);
  PushLastFrame();
  if (standalone_)
    SendI420ToHost(renderid_, last_.y.data(), last_.u.data(), last_.v.data(), last_.y_stride,
                   last_.u_stride, last_.v_stride, last_.width, last_.height,
                   page_mirror_ ? kMirrorRotation : 0);
}

void LiveCaptureWrap::OnMediaData(sdk::MediaFrame frame, int) {
  // Stamped before any filter, so audio and rejected frames also count as a sign of life for
  // IsExtensionActive.
  last_frame_ms_ = clock_->SteadyMs();
  if (frame.mediaType != sdk::MediaVideoCaptureProcessed &&
      frame.mediaType != sdk::MediaVideoCapture && frame.mediaType != sdk::MediaContentCapture) {
    return;
  }
  if (!frame.y || !frame.u || !frame.v || frame.width <= 0 || frame.height <= 0)
    return;
  std::lock_guard<std::mutex> lock(frame_lock_);
  // Tested under the lock because Destroy clears both members under it; a frame that gets past
  // this line keeps capture_ valid until it has been pushed.
  if (!created_ || !capture_ || !HostAttached() || frame.format != sdk::MEDIA_FORMAT_I420)
    return;
  CopyToLastFrame(frame);
  CompleteFrame(true);
}

void LiveCaptureWrap::OnExternalVideoFrame(const uint8_t* y,
                                           const uint8_t* u,
                                           const uint8_t* v,
                                           int y_stride,
                                           int u_stride,
                                           int v_stride,
                                           int width,
                                           int height) {
  sdk::MediaFrame record{};
  record.mediaType = sdk::MediaContentCapture;
  record.format = sdk::MEDIA_FORMAT_I420;
  record.width = width;
  record.height = height;
  record.y = const_cast<uint8_t*>(y);
  record.u = const_cast<uint8_t*>(u);
  record.v = const_cast<uint8_t*>(v);
  record.strideY = y_stride;
  record.strideU = u_stride;
  record.strideV = v_stride;
  // Frames come at whatever rate their source pushes them: past the set
  // rate they are dropped, and so is a frame that, unscaled, passes the pixel
  // bound at that rate.
  const CaptureRates rates = CapturePixelBudget::Instance().RatesOf(this);
  // The cast makes the product 64 bits wide: 7680 x 4320 at a rate of 120 is 3981312000, more than
  // a 32-bit int can hold. When an encode width is set, this bound is not applied.
  if (rates.encode_width == 0 &&
      static_cast<long long>(width) * height * rates.MadeRate() > kMaxPixelRate) {
    return;
  }
  std::lock_guard<std::mutex> lock(frame_lock_);
  if (!created_ || !capture_)
    return;
  // Asked only once the capturer is known to be running, so frames dropped earlier do not use up a
  // slot of the pacer.
  if (!external_pacer_.Admit(std::chrono::steady_clock::now(), rates.PushedRate()))
    return;
  // The caller's planes are its own: the composition works on a copy.
  CopyToLastFrame(record);
  CompleteFrame(false);
}

void LiveCaptureWrap::PushExternalAudioFrame(const sdk::MediaFrame& record) {
  std::lock_guard<std::mutex> lock(frame_lock_);
  if (created_ && capture_)
    capture_->PushExternalAudioFrame(&record);
}

void LiveCaptureWrap::OnCaptureEvent(int event, int push_id, int, int) {
  Log("[LiveCaptureWrap::OnCaptureEvent] start OnLiveCaptureEvent: " + std::to_string(event) +
      " id: " + std::to_string(push_id));
  // The stop event is let through because it can arrive after pushing_ has been cleared; other
  // events without a push are dropped.
  if (!pushing_ && event != sdk::CAPTURE_EVENT_PUBLISH_STOPPED) {
    Log("[LiveCaptureWrap::OnCaptureEvent] if (!startPush_ && CAPTURE_EVENT_PUBLISH_STOPPED != "
        "event)");
    return;
  }
  const int mapped = MapCaptureEventCode(event);
  Log("[LiveCaptureWrap::OnCaptureEvent] end OnLiveCaptureEvent: " + std::to_string(mapped));
  Json::Value data(Json::objectValue);
  data["errorcode"] = mapped;
  data["urls"] = Urls();
  data["id"] = id_.load();
  {
    // Opened only after Urls() has returned, since that method locks the same mutex. A push id
    // absent from the table yields an empty url.
    std::lock_guard<std::mutex> lock(state_lock_);
    data["audioDeviceId"] = audio_device_id_;
    data["videoDeviceId"] = video_device_id_;
    data["audioDeviceName"] = audio_device_name_;
    data["videoDeviceName"] = video_device_name_;
    auto it = push_url_table_.find(push_id);
    data["url"] = it == push_url_table_.end() ? std::string() : it->second;
  }
  Notify("OnLiveCaptureEvent", data);
}

void LiveCaptureWrap::OnPushStatistics(const sdk::PushStatistics* statistics) {
  if (!statistics || !created_ || !pushing_)
    return;
  // exchange reads and clears the flag in one step, so a request to skip suppresses exactly one
  // report. Reports rejected above do not consume it.
  if (skip_next_statistics_.exchange(false))
    return;
  Json::Value data = PushStatisticsToJson(*statistics, Urls(), id_);
  data["volum"] = last_volume_.load();
  Notify("LivePushSpeedDataReport", data);
}

void LiveCaptureWrap::OnCaptureVolume(int volume) {
  // Stored before the created_ test, because OnPushStatistics adds the latest volume to its own
  // report.
  last_volume_ = volume;
  if (!created_)
    return;
  Json::Value data(Json::objectValue);
  data["volum"] = volume;
  data["urls"] = Urls();
  data["id"] = id_.load();
  Notify("LiveCycleDataReport", data);
}

void LiveCaptureWrap::OnSnapShotData(const char* data, int length, int snapshot_id, int) {
  Json::Value event(Json::objectValue);
  event["text"] = TextOfBytes(data, length);
  event["errorcode"] = 7005;
  event["urls"] = Urls();
  event["snapShotId"] = snapshot_id;
  event["id"] = id_.load();
  Notify("LiveSnapShotInfo", event);
  // Comes after the notification, so the event has already been handed to the engine when the
  // snapshot bytes are delivered under their id.
  snapshots_.Deliver(snapshot_id, data, length);
}

void LiveCaptureWrap::OnCameraSizeChanged(int width, int height, bool screen_full) {
  Json::Value data(Json::objectValue);
  data["width"] = width;
  data["height"] = height;
  data["screenFull"] = screen_full;
  data["urls"] = Urls();
  data["id"] = id_.load();
  Notify("CameraSizeChanged", data);
}

void LiveCaptureWrap::OnCapturePos(int x, int y, int width, int height) {
  Json::Value data(Json::objectValue);
  data["width"] = width;
  data["height"] = height;
  data["x"] = x;
  data["y"] = y;
  data["urls"] = Urls();
  data["id"] = id_.load();
  Notify("CapturePos", data);
}

void LiveCaptureWrap::OnScreenWidgetDataReport(const std::string& text) {
  // The text is forwarded unchanged, without the urls and id that the other notifications add.
  MediaStreamEngine::GetInstance().NotifyEvent("ScreenWidgetDataReport", text);
}

}  // namespace lumeth
