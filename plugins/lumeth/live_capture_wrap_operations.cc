// The operations a live capturer forwards to its SDK object: settings,
// push addresses, recording, beauty, overlays, shared sources, scope and side
// information. Each is a no-op on a wrap whose SDK object is gone.
#include <sys/stat.h>

#include <iterator>
#include <map>

#include "plugins/lumeth/base_helpers.h"
#include "plugins/lumeth/capture_pixel_budget.h"
#include "plugins/lumeth/live_capture_wrap.h"
#include "plugins/lumeth/snapshot_files.h"

namespace lumeth {
namespace {

namespace sdk = VantorMediaSdk;

// Opens the bracket that each log line closes after the method name, as in
// "[LiveCaptureWrap::SetBitRate] 800". The methods wrap the next literal in std::string because
// two char arrays cannot be joined with +.
constexpr char kPrefix[] = "[LiveCaptureWrap::";

std::string Flag(bool value) {
  return value ? "1" : "0";
}

// True for whatever stat finds under the path, folders included, so a folder with the wanted
// record name also makes SetRecordName count on.
bool FileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// The first entry with the id wins. An id that is not in the list gives an empty name, and the
// callers store that as it is.
std::string NameOf(const LiveCaptureWrap::DeviceList& list, const std::string& id) {
  for (const auto& device : list) {
    if (device.first == id)
      return device.second;
  }
  return std::string();
}

}  // namespace

// Plain pass-through operations.
void LiveCaptureWrap::SetAudioDevice(const std::string& id) {
  Log(kPrefix + std::string("SetAudioDevice] ") + id);
  // The devices are listed before state_lock_ is taken, so the SDK threads that read the device
  // fields do not wait for the listing.
  const std::string name = NameOf(GetAudioDevice(), id);
  {
    // Id and name change under one lock hold, so a reader that takes the lock never pairs the new
    // id with the old name.
    std::lock_guard<std::mutex> lock(state_lock_);
    audio_device_id_ = id;
    audio_device_name_ = name;
  }
  // capture_ is read here without frame_lock_. That relies on the caller holding op_lock():
  // Destroy runs under it too, so the pointer cannot go away between the test and the call. The
  // same holds for the other operations below.
  if (capture_)
    capture_->SetAudioDevice(id.c_str());
}

void LiveCaptureWrap::SetVideoDevice(const std::string& id) {
  Log(kPrefix + std::string("SetVideoDevice] ") + id);
  // Same order as in SetAudioDevice: look the name up first, then store both fields under the
  // lock, then tell the SDK with the lock released.
  const std::string name = NameOf(GetVideoDevice(), id);
  {
    std::lock_guard<std::mutex> lock(state_lock_);
    video_device_id_ = id;
    video_device_name_ = name;
  }
  if (capture_)
    capture_->SetVideoDevice(id.c_str());
}

void LiveCaptureWrap::SetSpeaker(const std::string& id, bool flag) {
  Log(kPrefix + std::string("SetSpeaker] ") + id + " " + Flag(flag));
  // The SDK takes the flag first and the id second, the reverse of this method's own parameters.
  if (capture_)
    capture_->SetSpeaker(flag, id.c_str());
}

bool LiveCaptureWrap::SetEncodeParam(int width, int height, int fps) {
  Log(kPrefix + std::string("SetEncodeParam] ") + std::to_string(width) + " " +
      std::to_string(height) + " " + std::to_string(fps));
  // The budget is asked before the SDK, and also when capture_ is null. True therefore means that
  // the budget admitted the numbers, not that an SDK object took them.
  if (!CapturePixelBudget::Instance().Admit(
          this, "SetEncodeParam", {CaptureSetting::Kind::kEncode, width, height, fps})) {
    return false;
  }
  if (capture_)
    capture_->SetEncodeParam(width, height, fps);
  return true;
}

bool LiveCaptureWrap::SetCameraParam(int width, int height, int fps) {
  Log(kPrefix + std::string("SetCameraParam] ") + std::to_string(width) + " " +
      std::to_string(height) + " " + std::to_string(fps));
  // Asked under the source kind, which SetScope uses as well, while SetEncodeParam asks under the
  // encode kind. The budget can thus tell what is captured from what is encoded.
  if (!CapturePixelBudget::Instance().Admit(
          this, "SetCameraParam", {CaptureSetting::Kind::kSource, width, height, fps})) {
    return false;
  }
  if (capture_)
    capture_->SetCameraParam(width, height, fps);
  return true;
}

void LiveCaptureWrap::SetBitRate(int bitrate) {
  Log(kPrefix + std::string("SetBitRate] ") + std::to_string(bitrate));
  if (capture_)
    capture_->SetBitRate(bitrate);
}

void LiveCaptureWrap::SetPreviewVisible(bool visible) {
  Log(kPrefix + std::string("SetPreviewVisible] ") + Flag(visible));
  if (capture_)
    capture_->SetPreviewVisible(visible);
}

bool LiveCaptureWrap::SetPreviewpos(void* window, int x, int y, int width, int height) {
  Log(kPrefix + std::string("SetPreviewpos] ") + std::to_string(x) + " " + std::to_string(y) +
      " " + std::to_string(width) + " " + std::to_string(height));
  // False stands both for a missing SDK object and for a refusal by the SDK. The other bool
  // operations written in this form share that double meaning.
  return capture_ && capture_->SetPreviewpos(window, x, y, width, height);
}

void LiveCaptureWrap::SetPreviewFillMode(int mode) {
  Log(kPrefix + std::string("SetPreviewFillMode] ") + std::to_string(mode));
  if (capture_)
    capture_->SetPreviewFillMode(mode);
}

void LiveCaptureWrap::SetMicrophoneVolume(bool mute_device, int volume) {
  Log(kPrefix + std::string("SetMicrophoneVolume] ") + Flag(mute_device) + " " +
      std::to_string(volume));
  if (capture_)
    capture_->SetMicrophoneVolume(mute_device, volume);
}

void LiveCaptureWrap::GetMicrophoneVolume(bool* mute_device, int* volume) {
  Log(kPrefix + std::string("GetMicrophoneVolume]"));
  // Without an SDK object neither output is written, so the caller has to give both variables a
  // value before the call.
  if (capture_)
    capture_->GetMicrophoneVolume(mute_device, volume);
}

void LiveCaptureWrap::SetPushMute(bool mute) {
  Log(kPrefix + std::string("SetPushMute] ") + Flag(mute));
  if (capture_)
    capture_->SetPushMute(mute);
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
  if (capture_)
    capture_->PreviewStart();
}

void LiveCaptureWrap::PreviewStop() {
  Log(kPrefix + std::string("PreviewStop]"));
  if (capture_)
    capture_->PreviewStop(0);
}

void LiveCaptureWrap::PushStart() {
  Log(kPrefix + std::string("PushStart]"));
  // Both flags are set before the SDK is told, so a callback raised while PushStart is still
  // running already finds them set.
  pushing_ = true;
  skip_next_statistics_ = true;
  if (capture_)
    capture_->PushStart();
}

void LiveCaptureWrap::PushStop() {
  Log(kPrefix + std::string("PushStop]"));
  // Cleared before the SDK call, so callbacks that arrive while the push winds down already see it
  // as stopped.
  pushing_ = false;
  if (capture_)
    capture_->PushStop();
}

void LiveCaptureWrap::SetPreviewMute(bool mute) {
  Log(kPrefix + std::string("SetPreviewMute] ") + Flag(mute));
  if (capture_)
    capture_->SetPreviewMute(mute);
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
  if (capture_)
    capture_->SetGopInterval(seconds);
}

bool LiveCaptureWrap::AddPushUrl(const std::string& url) {
  // False is kept for a URL refused at the limit, so a wrap without an SDK object answers true
  // although nothing was added.
  if (!capture_)
    return true;
  // The table entry is made under the lock the event path reads it with.
  std::lock_guard<std::mutex> lock(state_lock_);
  // Only a new URL can be refused. With 16 URLs in the set, adding one of those 16 again passes,
  // while a seventeenth distinct one is turned away before the SDK hears of it.
  if (push_urls_.size() >= kMaxPushUrls && push_urls_.count(url) == 0) {
    Log("[LiveCaptureWrap::AddPushUrl] " + std::to_string(kMaxPushUrls) +
        " URLs pushed to already, refused url: " + url);
    return false;
  }
  // The lock stays held from this call until the entry is stored. If it were released in between,
  // an event for the new id could look in the table before its URL is there.
  const int push_id = capture_->AddPushUrl(url.c_str());
  push_url_table_[push_id] = url;
  // Adding a known URL again leaves the set as it is, but when the SDK hands out a new id the
  // table then holds two ids for that URL.
  push_urls_.insert(url);
  // A removed URL keeps its entry for the stop event that may follow; past
  // the bound the oldest of those leave, so a page that adds and removes
  // new URLs all lesson long does not grow the table.
  if (push_url_table_.size() > kMaxPushUrlEntries) {
    // An entry in use: the newest id of a URL still pushed to.
    std::map<std::string, int> newest;
    // The map is walked in ascending id order and later entries overwrite earlier ones, so each
    // URL ends up with its highest id. With ids 3 and 9 both for one URL, 9 remains.
    for (const auto& entry : push_url_table_)
      newest[entry.second] = entry.first;
    // Starts at the lowest id and stops as soon as the bound is met, so a table of 65 entries
    // normally loses just one. At most 16 entries can be in use, one for each URL in the set, so
    // enough others can be dropped to get back to 64.
    for (auto it = push_url_table_.begin();
         push_url_table_.size() > kMaxPushUrlEntries && it != push_url_table_.end();) {
      // An entry goes if its URL was removed, or if the URL was added again under a higher id. In
      // the example of ids 3 and 9, 3 may go and 9 stays while the URL is pushed to.
      const bool in_use = push_urls_.count(it->second) && newest[it->second] == it->first;
      // erase returns the iterator after the erased entry. Advancing the old one instead would use
      // an invalid iterator.
      it = in_use ? std::next(it) : push_url_table_.erase(it);
    }
  }
  Log("[LiveCaptureWrap::AddPushUrl] url: " + url + " id:" + std::to_string(push_id));
  return true;
}

void LiveCaptureWrap::RemovePushUrl(const std::string& url) {
  Log(kPrefix + std::string("RemovePushUrl] ") + url);
  {
    std::lock_guard<std::mutex> lock(state_lock_);
    // Only the set forgets the URL. Its table entry stops counting as in use, so a later
    // AddPushUrl may drop it once the table is over its bound.
    push_urls_.erase(url);
  }
  if (capture_)
    capture_->RemovePushUrl(url.c_str());
}

void LiveCaptureWrap::ClearPushUrl() {
  Log("[LiveCaptureWrap::ClearPushUrl]");
  if (capture_)
    capture_->ClearPushUrl();
  // The set is emptied even without an SDK object, which frees all the places under kMaxPushUrls.
  // The id table is left alone, so events for the cleared URLs can still be matched.
  std::lock_guard<std::mutex> lock(state_lock_);
  push_urls_.clear();
}

void LiveCaptureWrap::SetPushAudioOnly(bool audio_only) {
  Log(kPrefix + std::string("SetPushAudioOnly] ") + Flag(audio_only));
  // The SDK takes this setting per URL. The set is copied so that the calls run without
  // state_lock_, which the event path needs. Only the URLs pushed to now are told; AddPushUrl does
  // not carry the setting over to later ones.
  std::set<std::string> urls;
  {
    std::lock_guard<std::mutex> lock(state_lock_);
    urls = push_urls_;
  }
  for (const std::string& url : urls)
    if (capture_)
    capture_->SetPushAudioOnly(url.c_str(), audio_only);
}

void LiveCaptureWrap::ControlPushAudioOnly(bool audio_only) {
  Log(kPrefix + std::string("ControlPushAudioOnly] ") + Flag(audio_only));
  // Works on a copy for the same reason as SetPushAudioOnly; the two differ only in the SDK
  // function called for each URL.
  std::set<std::string> urls;
  {
    std::lock_guard<std::mutex> lock(state_lock_);
    urls = push_urls_;
  }
  for (const std::string& url : urls)
    if (capture_)
    capture_->ControlPushAudioOnly(url.c_str(), audio_only);
}

bool LiveCaptureWrap::MuteStreamVideo(const std::string& url, bool mute) {
  Log(kPrefix + std::string("MuteStreamVideo] ") + url + " " + Flag(mute));
  // The URL is not compared with push_urls_ first, so the answer for one that was never added is
  // left to the SDK.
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
    // Kept because SetRecordName derives the file extension from it. The type has to be set first;
    // a name set earlier keeps the extension of the previous type.
    record_type_ = type;
  }
  if (capture_)
    capture_->SetRecordType(type.c_str(), audio_only);
}

// Takes state_lock_ itself, so a caller must not hold it: std::mutex cannot be locked twice by one
// thread.
std::string LiveCaptureWrap::RecordFolder() {
  std::lock_guard<std::mutex> lock(state_lock_);
  // Settled once and then kept: the wrap's own folder, else the one set for every capturer, else
  // the temporary one. After that, a change of the common default no longer reaches this wrap
  // while its own folder is not empty.
  if (record_folder_.empty()) {
    record_folder_ = DefaultRecordFolder();
    // The page's folder may not exist yet, so that branch creates it. TemporaryRecordFolder
    // creates its own.
    if (record_folder_.empty())
      record_folder_ = TemporaryRecordFolder();
    else
      MakeDirs(record_folder_);
  }
  return record_folder_;
}

void LiveCaptureWrap::SetRecordName(const std::string& name) {
  // Fetched before the lock below is taken, because RecordFolder locks the same mutex. Folder and
  // name are joined without a separator, so the folder has to end in "/".
  const std::string folder = RecordFolder();
  std::string extension;
  {
    std::lock_guard<std::mutex> lock(state_lock_);
    // Only the exact text "type.mp4" gives .mp4. Any other type, and a type that was never set,
    // gives .flv.
    extension = record_type_ == "type.mp4" ? ".mp4" : ".flv";
  }
  // Count on until a name is free: a recording never replaces an earlier one.
  std::string path = folder + name + extension;
  // Each candidate is built anew from the plain name, so the suffixes do not pile up. If
  // lesson.mp4 and lesson-1.mp4 exist, the loop stops at lesson-2.mp4.
  for (int number = 1; FileExists(path); ++number)
    path = folder + name + "-" + std::to_string(number) + extension;
  Log("[LiveCaptureWrap::SetRecordName] path" + path);
  if (capture_)
    capture_->SetRecordName(path.c_str());
}

void LiveCaptureWrap::RecordStart() {
  Log("[LiveCaptureWrap::RecordStart]");
  if (capture_)
    capture_->RecordStart();
}

void LiveCaptureWrap::PauseRecord(bool pause) {
  Log(kPrefix + std::string("PauseRecord] ") + Flag(pause));
  if (capture_)
    capture_->PauseRecord(pause);
}

void LiveCaptureWrap::RecordStop() {
  Log("[LiveCaptureWrap::RecordStop]");
  if (capture_)
    capture_->RecordStop();
}

void LiveCaptureWrap::EnableEncodeLoopback(bool enable) {
  Log(kPrefix + std::string("EnableEncodeLoopback] ") + Flag(enable));
  if (capture_)
    capture_->EnableEncodeLoopback(enable);
}

void LiveCaptureWrap::EnableBeautiful(bool enable) {
  Log(kPrefix + std::string("EnableBeautiful] ") + Flag(enable));
  if (capture_)
    capture_->EnableBeautiful(enable);
}

bool LiveCaptureWrap::IsEnableBeautiful() {
  Log("[LiveCaptureWrap::IsEnableBeautiful]");
  return capture_ && capture_->IsEnableBeautiful();
}

void LiveCaptureWrap::SetBeautiful(float rate) {
  Log(kPrefix + std::string("SetBeautiful] ") + std::to_string(rate));
  if (capture_)
    capture_->SetBeautiful(rate);
}

void LiveCaptureWrap::SetWhite(float rate) {
  Log(kPrefix + std::string("SetWhite] ") + std::to_string(rate));
  if (capture_)
    capture_->SetWhite(rate);
}

void LiveCaptureWrap::SetFaceThin(float rate) {
  Log(kPrefix + std::string("SetFaceThin] ") + std::to_string(rate));
  if (capture_)
    capture_->SetFaceThin(rate);
}

int LiveCaptureWrap::AddOverlayFile(const sdk::OverlayFileRecord& record) {
  Log(kPrefix + std::string("AddOverlayFile]"));
  // The -1 is this wrap's own answer for a missing SDK object; otherwise the SDK's result is
  // returned unchanged. The other overlay operations that return an int do the same.
  return capture_ ? capture_->AddOverlayFile(&record) : -1;
}

void LiveCaptureWrap::RemoveOverlayFile(int id) {
  Log(kPrefix + std::string("RemoveOverlayFile] ") + std::to_string(id));
  if (capture_)
    capture_->RemoveOverlayFile(id);
}

void LiveCaptureWrap::SeekOverlayFile(int id, float position) {
  Log("[LivecaptureWrap::SetMirror] " + std::to_string(id) + " " + std::to_string(position));
  if (capture_)
    capture_->SeekOverlayFile(id, position);
}

int LiveCaptureWrap::GetOverlayFiles(int* ids, int size) {
  Log(kPrefix + std::string("GetOverlayFiles] ") + std::to_string(size));
  return capture_ ? capture_->GetOverlayFiles(ids, size) : -1;
}

int LiveCaptureWrap::GetOverlayFileInfo(int id, sdk::OverlayFileRecord* info) {
  Log(kPrefix + std::string("GetOverlayFileInfo] ") + std::to_string(id));
  // When there is no SDK object, |info| is left as the caller passed it, so the result has to be
  // checked before the record is read.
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

// An earlier share is ended before the budget is asked about the new one. A refusal therefore
// leaves the wrap sharing nothing; it does not fall back to the previous source.
bool LiveCaptureWrap::StartShareSourceWith(sdk::ILiveCapture* other, const void* source) {
  if (sharing_)
    StopShareSourceWith();
  if (!CapturePixelBudget::Instance().Share(this, source))
    return false;
  // Follows the share held in the budget, not the SDK's answer. Even if the SDK call below fails,
  // the flag stays set, so the next start goes through StopShareSourceWith and gives that share
  // back.
  sharing_ = true;
  const bool result = capture_ && capture_->StartShareSourceWith(other);
  Log("[LiveCaptureWrap::StartShareSourceWith]: ret = " + Flag(result));
  return result;
}

bool LiveCaptureWrap::StartShareSourceWith(sdk::IRtcCapture* other, const void* source) {
  if (sharing_)
    StopShareSourceWith();
  if (!CapturePixelBudget::Instance().Share(this, source))
    return false;
  sharing_ = true;
  // An RTC source has its own SDK entry point. The steps around it match the live overload above,
  // so a change to their order belongs in both.
  const bool result = capture_ && capture_->StartShareSourceWithRtc(other);
  Log("[LiveCaptureWrap::StartShareSourceWith]: ret = " + Flag(result));
  return result;
}

bool LiveCaptureWrap::StopShareSourceWith() {
  sharing_ = false;
  // The budget's share is given back whatever the SDK answers, and also when nothing was shared.
  // The returned value speaks for the SDK call alone.
  CapturePixelBudget::Instance().Unshare(this);
  const bool result = capture_ && capture_->StopShareSourceWith();
  Log("[LiveCaptureWrap::StopShareSourceWith]: ret = " + Flag(result));
  return result;
}

bool LiveCaptureWrap::SetScope(int x, int y, int width, int height, int fps) {
  Log(kPrefix + std::string("SetScope] ") + std::to_string(x) + " " + std::to_string(y) + " " +
      std::to_string(width) + " " + std::to_string(height) + " " + std::to_string(fps));
  // Only size and rate count towards the budget, so moving the scope without resizing it asks for
  // the same numbers again.
  if (!CapturePixelBudget::Instance().Admit(
          this, "SetScope", {CaptureSetting::Kind::kSource, width, height, fps})) {
    return false;
  }
  if (capture_)
    capture_->SetScope(x, y, width, height, fps);
  return true;
}

bool LiveCaptureWrap::SetWindowScope(int x, int y, int width, int height, int fps) {
  // Goes through SetScope, so the budget check and the log line apply here too. If 15 frames per
  // second were set before and the window passes 30, the scope is asked for at 15.
  return SetScope(x, y, width, height, CapturePixelBudget::Instance().SourceRateOr(this, fps));
}

bool LiveCaptureWrap::SetMonitor(const std::string& monitor_name, int fps) {
  Log(kPrefix + std::string("SetMonitor] ") + monitor_name + " " + std::to_string(fps));
  // The call carries a monitor name but no size, so the rate-only kind is used, with 0 for width
  // and height.
  if (!CapturePixelBudget::Instance().Admit(
          this, "SetMonitor", {CaptureSetting::Kind::kSourceRate, 0, 0, fps})) {
    return false;
  }
  if (capture_)
    capture_->SetMonitor(monitor_name.c_str(), fps);
  return true;
}

void LiveCaptureWrap::SetPushVideoFrameType(int type) {
  Log(kPrefix + std::string("SetPushVideoFrameType] ") + std::to_string(type));
  if (capture_)
    capture_->SetPushVideoFrameType(2);
}

int LiveCaptureWrap::SnapShot(int quality, const std::string& file_name) {
  Log("[LiveCaptureWrap::SnapShot]");
  // Checked first because the lambda below dereferences capture_ without a test of its own.
  if (!capture_)
    return -1;
  // The SDK call and the building of the path are handed over as functions, so Request decides
  // when each one runs. The second borrows |file_name| by reference and must not be kept beyond
  // this call.
  return snapshots_.Request([this, quality] { return capture_->SnapShot(quality); },
                            [&] { return GetDefaultSnapShotPath("LiveCaptureWrap") + file_name; });
}

int LiveCaptureWrap::SetHumanStickerIndex(int index) {
  Log(kPrefix + std::string("SetHumanStickerIndex] ") + std::to_string(index));
  return capture_ ? capture_->SetHumanStickerIndex(index) : -1;
}

int LiveCaptureWrap::SetHumanbeautifulParam(int index, float value) {
  Log(kPrefix + std::string("SetHumanbeautifulParam] ") + std::to_string(index) + " " +
      std::to_string(value));
  // Valid indexes are 0 to 5, as many as GetHumanBeautifulParams reads back. An index of 6 gives
  // -1 without reaching the SDK.
  if (index < 0 || index > 5 || !capture_)
    return -1;
  return capture_->SetHumanbeautifulParam(index, value);
}

int LiveCaptureWrap::SetHumanDetectors(int mask) {
  Log(kPrefix + std::string("SetHumanDetectors] ") + std::to_string(mask));
  // The mask is compared as a whole with these values and not bit by bit. 1024 is passed on, but
  // 1536, the sum of 512 and 1024, is in no entry and returns -1.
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
  if (capture_)
    capture_->SetHumanBeautiful(on);
}

void LiveCaptureWrap::SetHumanSticker(bool on) {
  Log(kPrefix + std::string("SetHumanSticker] ") + Flag(on));
  if (capture_)
    capture_->SetHumanSticker(on);
}

std::vector<std::pair<std::string, float>> LiveCaptureWrap::GetHumanBeautifulParams() {
  Log(kPrefix + std::string("GetHumanBeautifulParams]"));
  // Starts at zero so that a wrap without an SDK object still returns all six names, each with 0.
  // The SDK gets only a bare pointer, so this array must hold as many values as the SDK writes.
  float values[6] = {0, 0, 0, 0, 0, 0};
  if (capture_)
    capture_->GetHumanBeautifulParams(values);
  // Names and values are paired by position, so the third value is reported as "beautiful_whiten".
  // The order and number here must stay in step with |values| and the loop below.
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
  if (capture_)
    capture_->SetStickerResourceDirectory(path.c_str());
}

int LiveCaptureWrap::SendMediaSideInfo(const std::string& data) {
  // Only the size is logged, not the content.
  Log(kPrefix + std::string("SendMediaSideInfo] ") + std::to_string(data.size()));
  // Passed with its length rather than through c_str(), so data that contains zero bytes is not
  // cut short.
  return capture_ ? capture_->SendMediaSideInfo(data.data(), static_cast<int>(data.size())) : -1;
}

void LiveCaptureWrap::SetMirror(int mode) {
  Log(kPrefix + std::string("SetMirror] ") + std::to_string(mode));
  if (capture_)
    capture_->SetMirror(mode);
}

void LiveCaptureWrap::SetExternalAudioFormat(bool external) {
  Log(kPrefix + std::string("SetExternalAudioFormat] ") + Flag(external));
  // The switch becomes 1 or 0, and the last two arguments are the same for both.
  if (capture_)
    capture_->SetExternalAudioFormat(external ? 1 : 0, 16000, 1);
}

}  // namespace lumeth
