#include "plugins/lumeth/live_capture_wrap.h"

#include <sys/stat.h>

#include <cstring>

#include "plugins/lumeth/base_helpers.h"
#include "plugins/lumeth/capture_event_map.h"
#include "plugins/lumeth/host_frames.h"
#include "plugins/lumeth/media_records_json.h"
#include "plugins/lumeth/media_stream_engine.h"
#include "plugins/lumeth/snapshot_files.h"
#include "plugins/lumeth/zego_sibling.h"

namespace lumeth {
namespace {

namespace sdk = VantorMediaSdk;

constexpr char kPrefix[] = "[LiveCaptureWrap::";

void Notify(const std::string& name, const Json::Value& data) {
  MediaStreamEngine::GetInstance().NotifyEvent(name, StyledJson(data));
}

std::string Flag(bool value) {
  return value ? "1" : "0";
}

std::mutex& DefaultFolderLock() {
  static std::mutex lock;
  return lock;
}
std::string& DefaultFolder() {
  static std::string folder;
  return folder;
}

bool FileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

sdk::DeviceInfo EmptyDevice() {
  sdk::DeviceInfo device;
  memset(&device, 0, sizeof(device));
  return device;
}

LiveCaptureWrap::DeviceList ListDevices(int (*count)(), int (*read)(int, sdk::DeviceInfo*)) {
  LiveCaptureWrap::DeviceList list;
  const int total = count();
  for (int index = 0; index < total; ++index) {
    sdk::DeviceInfo device = EmptyDevice();
    if (read(index, &device) != 0)
      continue;
    list.emplace_back(std::string(device.deviceId, strnlen(device.deviceId, sizeof(device.deviceId))),
                      std::string(device.deviceName,
                                  strnlen(device.deviceName, sizeof(device.deviceName))));
  }
  return list;
}

std::string NameOf(const LiveCaptureWrap::DeviceList& list, const std::string& id) {
  for (const auto& device : list) {
    if (device.first == id)
      return device.second;
  }
  return std::string();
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
  ReplaceAll(&folder, "\\", "/");
  folder += "VANTOR/";
  MakeDirs(folder);
  return folder;
}

namespace LiveCapture {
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
  {
    std::lock_guard<std::mutex> lock(sibling_lock_);
    sibling_input_ = nullptr;
    zego_loaded_ = false;
  }
  {
    std::lock_guard<std::mutex> lock(frame_lock_);
    placeholder_ = PlaceholderState();
  }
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

// Plain pass-through operations.
#define LUMETH_CAPTURE_CALL(EXPR) \
  if (capture_)                   \
    capture_->EXPR;

void LiveCaptureWrap::SetAudioDevice(const std::string& id) {
  Log(kPrefix + std::string("SetAudioDevice] ") + id);
  const std::string name = NameOf(GetAudioDevice(), id);
  {
    std::lock_guard<std::mutex> lock(state_lock_);
    audio_device_id_ = id;
    audio_device_name_ = name;
  }
  LUMETH_CAPTURE_CALL(SetAudioDevice(id.c_str()))
}

void LiveCaptureWrap::SetVideoDevice(const std::string& id) {
  Log(kPrefix + std::string("SetVideoDevice] ") + id);
  const std::string name = NameOf(GetVideoDevice(), id);
  {
    std::lock_guard<std::mutex> lock(state_lock_);
    video_device_id_ = id;
    video_device_name_ = name;
  }
  LUMETH_CAPTURE_CALL(SetVideoDevice(id.c_str()))
}

void LiveCaptureWrap::SetSpeaker(const std::string& id, bool flag) {
  Log(kPrefix + std::string("SetSpeaker] ") + id + " " + Flag(flag));
  LUMETH_CAPTURE_CALL(SetSpeaker(flag, id.c_str()))
}

void LiveCaptureWrap::SetEncodeParam(int width, int height, int fps) {
  Log(kPrefix + std::string("SetEncodeParam] ") + std::to_string(width) + " " +
      std::to_string(height) + " " + std::to_string(fps));
  LUMETH_CAPTURE_CALL(SetEncodeParam(width, height, fps))
}

void LiveCaptureWrap::SetCameraParam(int width, int height, int fps) {
  Log(kPrefix + std::string("SetCameraParam] ") + std::to_string(width) + " " +
      std::to_string(height) + " " + std::to_string(fps));
  LUMETH_CAPTURE_CALL(SetCameraParam(width, height, fps))
}

void LiveCaptureWrap::SetBitRate(int bitrate) {
  Log(kPrefix + std::string("SetBitRate] ") + std::to_string(bitrate));
  LUMETH_CAPTURE_CALL(SetBitRate(bitrate))
}

void LiveCaptureWrap::SetPreviewVisible(bool visible) {
  Log(kPrefix + std::string("SetPreviewVisible] ") + Flag(visible));
  LUMETH_CAPTURE_CALL(SetPreviewVisible(visible))
}

bool LiveCaptureWrap::SetPreviewpos(void* window, int x, int y, int width, int height) {
  Log(kPrefix + std::string("SetPreviewpos] ") + std::to_string(x) + " " + std::to_string(y) +
      " " + std::to_string(width) + " " + std::to_string(height));
  return capture_ && capture_->SetPreviewpos(window, x, y, width, height);
}

void LiveCaptureWrap::SetPreviewFillMode(int mode) {
  Log(kPrefix + std::string("SetPreviewFillMode] ") + std::to_string(mode));
  LUMETH_CAPTURE_CALL(SetPreviewFillMode(mode))
}

void LiveCaptureWrap::SetMicrophoneVolume(bool mute_device, int volume) {
  Log(kPrefix + std::string("SetMicrophoneVolume] ") + Flag(mute_device) + " " +
      std::to_string(volume));
  LUMETH_CAPTURE_CALL(SetMicrophoneVolume(mute_device, volume))
}

void LiveCaptureWrap::GetMicrophoneVolume(bool* mute_device, int* volume) {
  Log(kPrefix + std::string("GetMicrophoneVolume]"));
  LUMETH_CAPTURE_CALL(GetMicrophoneVolume(mute_device, volume))
}

void LiveCaptureWrap::SetPushMute(bool mute) {
  Log(kPrefix + std::string("SetPushMute] ") + Flag(mute));
  LUMETH_CAPTURE_CALL(SetPushMute(mute))
}

bool LiveCaptureWrap::IsRealTimeAudioMute() {
  Log(kPrefix + std::string("IsRealTimeAudioMute]"));
  return capture_ && capture_->IsRealTimeAudioMute();
}

bool LiveCaptureWrap::MuteStreamAudio(bool mute) {
  Log(kPrefix + std::string("MuteStreamAudio] ") + Flag(mute));
  return capture_ && capture_->MuteStreamAudio(mute);
}

bool LiveCaptureWrap::IsStreamAudioMuted() {
  Log(kPrefix + std::string("IsStreamAudioMuted]"));
  return capture_ && capture_->IsStreamAudioMuted();
}

void LiveCaptureWrap::PreviewStart() {
  Log(kPrefix + std::string("PreviewStart]"));
  LUMETH_CAPTURE_CALL(PreviewStart())
}

void LiveCaptureWrap::PreviewStop() {
  Log(kPrefix + std::string("PreviewStop]"));
  LUMETH_CAPTURE_CALL(PreviewStop(0))
}

void LiveCaptureWrap::PushStart() {
  Log(kPrefix + std::string("PushStart]"));
  pushing_ = true;
  skip_next_statistics_ = true;
  LUMETH_CAPTURE_CALL(PushStart())
}

void LiveCaptureWrap::PushStop() {
  Log(kPrefix + std::string("PushStop]"));
  pushing_ = false;
  LUMETH_CAPTURE_CALL(PushStop())
}

void LiveCaptureWrap::SetPreviewMute(bool mute) {
  Log(kPrefix + std::string("SetPreviewMute] ") + Flag(mute));
  LUMETH_CAPTURE_CALL(SetPreviewMute(mute))
}

bool LiveCaptureWrap::IsPreviewMute() {
  Log("LiveCaptureWrap::IsPreviewMute");
  return capture_ && capture_->IsPreviewMute();
}

bool LiveCaptureWrap::MuteLocalAudio(bool mute) {
  Log(kPrefix + std::string("MuteLocalAudio] ") + Flag(mute));
  return capture_ && capture_->MuteLocalAudio(mute);
}

bool LiveCaptureWrap::IsLocalAudioMuted() {
  Log(kPrefix + std::string("IsLocalAudioMuted]"));
  return capture_ && capture_->IsLocalAudioMuted();
}

void LiveCaptureWrap::SetGopInterval(int seconds) {
  Log(kPrefix + std::string("SetGopInterval] ") + std::to_string(seconds));
  LUMETH_CAPTURE_CALL(SetGopInterval(seconds))
}

int LiveCaptureWrap::AddPushUrl(const std::string& url) {
  if (!capture_)
    return -1;
  // The table entry is made under the lock the event path reads it with.
  std::lock_guard<std::mutex> lock(state_lock_);
  const int push_id = capture_->AddPushUrl(url.c_str());
  push_url_table_[push_id] = url;
  push_urls_.insert(url);
  Log("[LiveCaptureWrap::AddPushUrl] url: " + url + " id:" + std::to_string(push_id));
  return push_id;
}

void LiveCaptureWrap::RemovePushUrl(const std::string& url) {
  Log(kPrefix + std::string("RemovePushUrl] ") + url);
  {
    std::lock_guard<std::mutex> lock(state_lock_);
    push_urls_.erase(url);
  }
  LUMETH_CAPTURE_CALL(RemovePushUrl(url.c_str()))
}

void LiveCaptureWrap::ClearPushUrl() {
  Log("[LiveCaptureWrap::ClearPushUrl]");
  LUMETH_CAPTURE_CALL(ClearPushUrl())
  std::lock_guard<std::mutex> lock(state_lock_);
  push_urls_.clear();
}

void LiveCaptureWrap::SetPushAudioOnly(bool audio_only) {
  Log(kPrefix + std::string("SetPushAudioOnly] ") + Flag(audio_only));
  std::set<std::string> urls;
  {
    std::lock_guard<std::mutex> lock(state_lock_);
    urls = push_urls_;
  }
  for (const std::string& url : urls)
    LUMETH_CAPTURE_CALL(SetPushAudioOnly(url.c_str(), audio_only))
}

void LiveCaptureWrap::ControlPushAudioOnly(bool audio_only) {
  Log(kPrefix + std::string("ControlPushAudioOnly] ") + Flag(audio_only));
  std::set<std::string> urls;
  {
    std::lock_guard<std::mutex> lock(state_lock_);
    urls = push_urls_;
  }
  for (const std::string& url : urls)
    LUMETH_CAPTURE_CALL(ControlPushAudioOnly(url.c_str(), audio_only))
}

bool LiveCaptureWrap::MuteStreamVideo(const std::string& url, bool mute) {
  Log(kPrefix + std::string("MuteStreamVideo] ") + url + " " + Flag(mute));
  return capture_ && capture_->MuteStreamVideo(url.c_str(), mute);
}

bool LiveCaptureWrap::IsStreamVideoMuted(const std::string& url) {
  Log(kPrefix + std::string("IsStreamVideoMuted] ") + url);
  return capture_ && capture_->IsStreamVideoMuted(url.c_str());
}

void LiveCaptureWrap::SetRecordType(const std::string& type, bool audio_only) {
  Log(kPrefix + std::string("SetRecordType] ") + type + " " + Flag(audio_only));
  {
    std::lock_guard<std::mutex> lock(state_lock_);
    record_type_ = type;
  }
  LUMETH_CAPTURE_CALL(SetRecordType(type.c_str(), audio_only))
}

std::string LiveCaptureWrap::RecordFolder() {
  std::lock_guard<std::mutex> lock(state_lock_);
  if (record_folder_.empty()) {
    record_folder_ = DefaultRecordFolder();
    if (record_folder_.empty())
      record_folder_ = TemporaryRecordFolder();
    else
      MakeDirs(record_folder_);
  }
  return record_folder_;
}

void LiveCaptureWrap::SetRecordName(const std::string& name) {
  const std::string folder = RecordFolder();
  std::string extension;
  {
    std::lock_guard<std::mutex> lock(state_lock_);
    extension = record_type_ == "type.mp4" ? ".mp4" : ".flv";
  }
  // Count on until a name is free: a recording never replaces an earlier one.
  std::string path = folder + name + extension;
  for (int number = 1; FileExists(path); ++number)
    path = folder + name + "-" + std::to_string(number) + extension;
  Log("[LiveCaptureWrap::SetRecordName] path" + path);
  LUMETH_CAPTURE_CALL(SetRecordName(path.c_str()))
}

void LiveCaptureWrap::RecordStart() {
  Log("[LiveCaptureWrap::RecordStart]");
  LUMETH_CAPTURE_CALL(RecordStart())
}

void LiveCaptureWrap::PauseRecord(bool pause) {
  Log(kPrefix + std::string("PauseRecord] ") + Flag(pause));
  LUMETH_CAPTURE_CALL(PauseRecord(pause))
}

void LiveCaptureWrap::RecordStop() {
  Log("[LiveCaptureWrap::RecordStop]");
  LUMETH_CAPTURE_CALL(RecordStop())
}

void LiveCaptureWrap::EnableEncodeLoopback(bool enable) {
  Log(kPrefix + std::string("EnableEncodeLoopback] ") + Flag(enable));
  LUMETH_CAPTURE_CALL(EnableEncodeLoopback(enable))
}

void LiveCaptureWrap::EnableBeautiful(bool enable) {
  Log(kPrefix + std::string("EnableBeautiful] ") + Flag(enable));
  LUMETH_CAPTURE_CALL(EnableBeautiful(enable))
}

bool LiveCaptureWrap::IsEnableBeautiful() {
  Log("[LiveCaptureWrap::IsEnableBeautiful]");
  return capture_ && capture_->IsEnableBeautiful();
}

void LiveCaptureWrap::SetBeautiful(float rate) {
  Log(kPrefix + std::string("SetBeautiful] ") + std::to_string(rate));
  LUMETH_CAPTURE_CALL(SetBeautiful(rate))
}

void LiveCaptureWrap::SetWhite(float rate) {
  Log(kPrefix + std::string("SetWhite] ") + std::to_string(rate));
  LUMETH_CAPTURE_CALL(SetWhite(rate))
}

void LiveCaptureWrap::SetFaceThin(float rate) {
  Log(kPrefix + std::string("SetFaceThin] ") + std::to_string(rate));
  LUMETH_CAPTURE_CALL(SetFaceThin(rate))
}

int LiveCaptureWrap::AddOverlayFile(const sdk::OverlayFileRecord& record) {
  Log(kPrefix + std::string("AddOverlayFile]"));
  return capture_ ? capture_->AddOverlayFile(&record) : -1;
}

void LiveCaptureWrap::RemoveOverlayFile(int id) {
  Log(kPrefix + std::string("RemoveOverlayFile] ") + std::to_string(id));
  LUMETH_CAPTURE_CALL(RemoveOverlayFile(id))
}

void LiveCaptureWrap::SeekOverlayFile(int id, float position) {
  Log("[LivecaptureWrap::SetMirror] " + std::to_string(id) + " " + std::to_string(position));
  LUMETH_CAPTURE_CALL(SeekOverlayFile(id, position))
}

int LiveCaptureWrap::GetOverlayFiles(int* ids, int size) {
  Log(kPrefix + std::string("GetOverlayFiles] ") + std::to_string(size));
  return capture_ ? capture_->GetOverlayFiles(ids, size) : -1;
}

int LiveCaptureWrap::GetOverlayFileInfo(int id, sdk::OverlayFileRecord* info) {
  Log(kPrefix + std::string("GetOverlayFileInfo] ") + std::to_string(id));
  return capture_ ? capture_->GetOverlayFileInfo(id, info) : -1;
}

int LiveCaptureWrap::SetOverlayFileInfo(int id, const sdk::OverlayFileRecord& info) {
  Log(kPrefix + std::string("SetOverlayFileInfo] ") + std::to_string(id));
  return capture_ ? capture_->SetOverlayFileInfo(id, &info) : -1;
}

int LiveCaptureWrap::PauseOverlayFile(int id) {
  Log(kPrefix + std::string("PauseOverlayFile] ") + std::to_string(id));
  return capture_ ? capture_->PauseOverlayFile(id) : -1;
}

int LiveCaptureWrap::ResumeOverlayFile(int id) {
  Log(kPrefix + std::string("ResumeOverlayFile] ") + std::to_string(id));
  return capture_ ? capture_->ResumeOverlayFile(id) : -1;
}

int LiveCaptureWrap::SetOverlayConfigFileName(const std::string& name) {
  Log(kPrefix + std::string("SetOverlayConfigFileName] ") + name);
  return capture_ ? capture_->SetOverlayConfigFileName(name.c_str()) : -1;
}

int LiveCaptureWrap::SetOverlayMediafileFolder(const std::string& folder) {
  Log(kPrefix + std::string("SetOverlayMediafileFolder] ") + folder);
  return capture_ ? capture_->SetOverlayMediafileFolder(folder.c_str()) : -1;
}

bool LiveCaptureWrap::StartShareSourceWith(sdk::ILiveCapture* other) {
  if (sharing_)
    StopShareSourceWith();
  sharing_ = true;
  const bool result = capture_ && capture_->StartShareSourceWith(other);
  Log("[LiveCaptureWrap::StartShareSourceWith]: ret = " + Flag(result));
  return result;
}

bool LiveCaptureWrap::StartShareSourceWith(sdk::IRtcCapture* other) {
  if (sharing_)
    StopShareSourceWith();
  sharing_ = true;
  const bool result = capture_ && capture_->StartShareSourceWithRtc(other);
  Log("[LiveCaptureWrap::StartShareSourceWith]: ret = " + Flag(result));
  return result;
}

bool LiveCaptureWrap::StopShareSourceWith() {
  sharing_ = false;
  const bool result = capture_ && capture_->StopShareSourceWith();
  Log("[LiveCaptureWrap::StopShareSourceWith]: ret = " + Flag(result));
  return result;
}

void LiveCaptureWrap::SetScope(int x, int y, int width, int height, int fps) {
  Log(kPrefix + std::string("SetScope] ") + std::to_string(x) + " " + std::to_string(y) + " " +
      std::to_string(width) + " " + std::to_string(height) + " " + std::to_string(fps));
  LUMETH_CAPTURE_CALL(SetScope(x, y, width, height, fps))
}

void LiveCaptureWrap::SetMonitor(const std::string& monitor_name, int fps) {
  Log(kPrefix + std::string("SetMonitor] ") + monitor_name + " " + std::to_string(fps));
  LUMETH_CAPTURE_CALL(SetMonitor(monitor_name.c_str(), fps))
}

void LiveCaptureWrap::SetPushVideoFrameType(int type) {
  Log(kPrefix + std::string("SetPushVideoFrameType] ") + std::to_string(type));
  LUMETH_CAPTURE_CALL(SetPushVideoFrameType(2))
}

int LiveCaptureWrap::SnapShot(int quality, const std::string& file_name) {
  Log("[LiveCaptureWrap::SnapShot]");
  if (!capture_)
    return -1;
  // The pending entry is made before the SDK can deliver the picture.
  std::lock_guard<std::mutex> lock(snapshot_lock_);
  const int snapshot_id = capture_->SnapShot(quality);
  if (snapshot_id >= 0)
    pending_snapshots_[snapshot_id] = GetDefaultSnapShotPath("LiveCaptureWrap") + file_name;
  return snapshot_id;
}

int LiveCaptureWrap::SetHumanStickerIndex(int index) {
  Log(kPrefix + std::string("SetHumanStickerIndex] ") + std::to_string(index));
  return capture_ ? capture_->SetHumanStickerIndex(index) : -1;
}

int LiveCaptureWrap::SetHumanbeautifulParam(int index, float value) {
  Log(kPrefix + std::string("SetHumanbeautifulParam] ") + std::to_string(index) + " " +
      std::to_string(value));
  if (index < 0 || index > 5 || !capture_)
    return -1;
  return capture_->SetHumanbeautifulParam(index, value);
}

int LiveCaptureWrap::SetHumanDetectors(int mask) {
  Log(kPrefix + std::string("SetHumanDetectors] ") + std::to_string(mask));
  static const int kPassed[] = {512,   1024,   2048,   4096,    8192,    16384,
                                32768, 131072, 262144, 2097152, 16711424};
  if (!capture_)
    return -1;
  if (mask == 1048576) {
    capture_->SetHumanDetectors(mask);
    return -1;
  }
  for (int passed : kPassed) {
    if (mask == passed)
      return capture_->SetHumanDetectors(mask);
  }
  return -1;
}

void LiveCaptureWrap::SetHumanBeautiful(bool on) {
  Log(kPrefix + std::string("SetHumanBeautiful] ") + Flag(on));
  LUMETH_CAPTURE_CALL(SetHumanBeautiful(on))
}

void LiveCaptureWrap::SetHumanSticker(bool on) {
  Log(kPrefix + std::string("SetHumanSticker] ") + Flag(on));
  LUMETH_CAPTURE_CALL(SetHumanSticker(on))
}

std::vector<std::pair<std::string, float>> LiveCaptureWrap::GetHumanBeautifulParams() {
  Log(kPrefix + std::string("GetHumanBeautifulParams]"));
  float values[6] = {0, 0, 0, 0, 0, 0};
  LUMETH_CAPTURE_CALL(GetHumanBeautifulParams(values))
  static const char* const kNames[] = {"beautiful_redden",      "beautiful_smooth",
                                       "beautiful_whiten",      "beautiful_enlargeeye",
                                       "beautiful_shrinkface", "beautiful_shrinkjaw"};
  std::vector<std::pair<std::string, float>> params;
  for (int i = 0; i < 6; ++i)
    params.emplace_back(kNames[i], values[i]);
  return params;
}

void LiveCaptureWrap::SetStickerResourceDirectory(const std::string& path) {
  Log(kPrefix + std::string("SetStickerResourceDirectory] ") + path);
  LUMETH_CAPTURE_CALL(SetStickerResourceDirectory(path.c_str()))
}

int LiveCaptureWrap::SendMediaSideInfo(const std::string& data) {
  Log(kPrefix + std::string("SendMediaSideInfo] ") + std::to_string(data.size()));
  return capture_ ? capture_->SendMediaSideInfo(data.data(), static_cast<int>(data.size())) : -1;
}

void LiveCaptureWrap::SetMirror(int mode) {
  Log(kPrefix + std::string("SetMirror] ") + std::to_string(mode));
  LUMETH_CAPTURE_CALL(SetMirror(mode))
}

void LiveCaptureWrap::SetExternalAudioFormat(bool external) {
  Log(kPrefix + std::string("SetExternalAudioFormat] ") + Flag(external));
  LUMETH_CAPTURE_CALL(SetExternalAudioFormat(external ? 1 : 0, 16000, 1))
}

#undef LUMETH_CAPTURE_CALL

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

void LiveCaptureWrap::AddZegoVideo(const std::string& stream_id) {
  bool loaded;
  {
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
  lumeth::SetStudentVideoType(&placeholder_, &DefaultVideoCache::Instance(), picture_folder_,
                              stream_id, type, EngineLog());
}

void LiveCaptureWrap::load_zego_ext() {
  Log("load_zego_ext begin");
  std::lock_guard<std::mutex> lock(sibling_lock_);
  const std::string path = SiblingPathFor(GetModulePathA());
  Log("zego_ext_path:" + path);
  ZegoSibling& sibling = ZegoSibling::Instance();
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
  MakeDirs(folder);
}

std::string LiveCaptureWrap::GetRecordPath() {
  return RecordFolder();
}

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
  if (!IsFromExternalSource() || !capture_ || !screen_)
    return;
  capture_->EnableExternalInput(1);
  capture_->SetExternalAudioFormat(1, 16000, 1);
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

void LiveCaptureWrap::CopyToLastFrame(const sdk::MediaFrame& frame) {
  const int width = frame.width;
  const int height = frame.height;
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
  last_record_ = frame;
}

void LiveCaptureWrap::PushLastFrame() {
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

void LiveCaptureWrap::CompleteFrame(bool from_sdk) {
  DefaultVideoCache& cache = DefaultVideoCache::Instance();
  if (standalone_) {
    cache.SetReferenceSize(last_.width, last_.height);
    ScaleLastDefaultVideo(&placeholder_, &cache, picture_folder_, EngineLog());
    if (cache.HasUnread())
      cache.Compose(last_.y.data(), last_.u.data(), last_.v.data(), last_.width, last_.height,
                    last_.y_stride);
  } else if (!cache.GetChosenStreamId().empty()) {
    std::lock_guard<std::mutex> lock(sibling_lock_);
    if (sibling_input_) {
      sibling_input_(last_.y.data(), last_.u.data(), last_.v.data(), last_.y_stride,
                     last_.u_stride, last_.v_stride, last_.width, last_.height,
                     static_cast<uint32_t>(clock_->SteadyMs()), 0);
    }
  }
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
  if (screen_ && share.mode() != VideoShare::kOff && share.capturer_id() == id_)
    share.Combine(&last_, true);
  PushLastFrame();
  if (standalone_)
    SendI420ToHost(renderid_, last_.y.data(), last_.u.data(), last_.v.data(), last_.y_stride,
                   last_.u_stride, last_.v_stride, last_.width, last_.height,
                   page_mirror_ ? kMirrorRotation : 0);
}

void LiveCaptureWrap::OnMediaData(sdk::MediaFrame frame, int) {
  last_frame_ms_ = clock_->SteadyMs();
  if (frame.mediaType != sdk::MediaVideoCaptureProcessed &&
      frame.mediaType != sdk::MediaVideoCapture && frame.mediaType != sdk::MediaContentCapture) {
    return;
  }
  if (!frame.y || !frame.u || !frame.v || frame.width <= 0 || frame.height <= 0)
    return;
  std::lock_guard<std::mutex> lock(frame_lock_);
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
  std::lock_guard<std::mutex> lock(frame_lock_);
  if (!created_ || !capture_)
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
  if (skip_next_statistics_.exchange(false))
    return;
  Json::Value data = PushStatisticsToJson(*statistics, Urls(), id_);
  data["volum"] = last_volume_.load();
  Notify("LivePushSpeedDataReport", data);
}

void LiveCaptureWrap::OnCaptureVolume(int volume) {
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
  std::string path;
  {
    std::lock_guard<std::mutex> lock(snapshot_lock_);
    auto it = pending_snapshots_.find(snapshot_id);
    if (it == pending_snapshots_.end())
      return;
    path = it->second;
    pending_snapshots_.erase(it);
  }
  WritePictureFile(path, data, length);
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
  MediaStreamEngine::GetInstance().NotifyEvent("ScreenWidgetDataReport", text);
}

}  // namespace lumeth
