// ILiveCapture over the shared capturer: push URLs, audio-only URLs, the push
// start and stop events, and the settings it only keeps.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "platform/media_sdk/capture_object.h"
#include "platform/media_sdk/sdk_objects.h"
#include "platform/media_sdk/simulated_sdk.h"

namespace platform {
namespace media_sdk {
namespace {

using namespace VantorMediaSdk;  // NOLINT: the interface's own names

// Adapts the live capture interface to the shared capturer, typically by logging a call and then
// keeping a setting or handing the work to the base. Its own state is a numbered list of push
// URLs, the subset of them sent without video, and the overlay records. Changes to the URLs or the
// subset end in UpdateKeys, which rebuilds the video keys and gives them to the base. Push events
// are queued through PostCallback, while statistics and volumes go straight to the callback. The
// URL lock and the overlay lock are never held together, and both are released before calling into
// the base.
constexpr int kHumanParams = 6;

// One object with two faces: callers hold an ILiveCapture, the simulated SDK a CaptureObject.
// RecordShare depends on this, since its dynamic_cast crosses from the interface pointer to the
// CaptureObject side.
class LiveCaptureObject : public ILiveCapture, public CaptureObject {
 public:
  // The index becomes part of the object's name: index 2 gives "LiveCapture#2".
  explicit LiveCaptureObject(int index)
      : CaptureObject(script::ObjectKind::kLiveCapture,
                      index,
                      "LiveCapture#" + std::to_string(index)) {}
  ~LiveCaptureObject() override = default;

  void SetAudioDevice(const char* id) override {
    ChooseMicrophone("SetAudioDevice", "audioDevice", id);
  }
  void SetSpeaker(bool enable, const char* id) override {
    KeepSetting("SetSpeaker", "speaker", Arguments(enable, id));
  }
  void SetEncodeParam(int width, int height, int frame_rate) override {
    KeepEncodeSize("SetEncodeParam", width, height, frame_rate);
  }
  void SetBitRate(int bitrate) override {
    KeepSetting("SetBitRate", "bitrate", Arguments(bitrate));
  }
  void SetPreviewVisible(bool visible) override {
    KeepSetting("SetPreviewVisible", "previewVisible", Arguments(visible));
  }
  bool SetPreviewpos(void* window, int x, int y, int width, int height) override {
    RecordPreviewPlace("SetPreviewpos", window, x, y, width, height);
    // The place has been kept by now, so a width of -1 answers false but is still what
    // "previewPos" holds.
    return width >= 0 && height >= 0;
  }
  void SetPreviewFillMode(int mode) override {
    KeepSetting("SetPreviewFillMode", "previewFillMode", Arguments(mode));
  }
  void SetMicrophoneVolume(bool mute_device, int volume) override {
    RecordMicrophoneVolume(mute_device, volume);
  }
  void GetMicrophoneVolume(bool* mute_device, int* volume) override {
    RecordMicrophoneRead(mute_device, volume);
  }
  void SetPushMute(bool mute) override {
    // IsRealTimeAudioMute reads this setting name, so the two strings have to change together.
    KeepSetting("SetPushMute", "realTimeAudioMute", Arguments(mute));
  }
  bool IsRealTimeAudioMute() override {
    return ReadFlag("IsRealTimeAudioMute", "realTimeAudioMute");
  }
  bool MuteStreamAudio(bool mute) override {
    return KeepFlag("MuteStreamAudio", "streamAudioMute", mute);
  }
  bool IsStreamAudioMuted() override { return ReadFlag("IsStreamAudioMuted", "streamAudioMute"); }
  void PreviewStart() override { RecordPreview("PreviewStart", true); }
  void PreviewStop(int reserved) override {
    RecordPreview("PreviewStop", false, Arguments(reserved));
  }
  void PushStart() override { RecordPush("PushStart", true); }
  void PushStop() override { RecordPush("PushStop", false); }
  void SetPreviewMute(bool mute) override {
    KeepSetting("SetPreviewMute", "previewMute", Arguments(mute));
  }
  bool IsPreviewMute() override { return ReadFlag("IsPreviewMute", "previewMute"); }
  bool MuteLocalAudio(bool mute) override {
    return KeepFlag("MuteLocalAudio", "localAudioMute", mute);
  }
  bool IsLocalAudioMuted() override { return ReadFlag("IsLocalAudioMuted", "localAudioMute"); }
  void SetGopInterval(int seconds) override {
    KeepSetting("SetGopInterval", "gop", Arguments(seconds));
  }
  int AddPushUrl(const char* url) override {
    Record("AddPushUrl", Arguments(url));
    // A null or empty URL is turned away before TakeFailure is asked, so such a call never reaches
    // the scripted failure.
    if (!url || !*url || SimulatedSdk::Instance().TakeFailure(script::Failure::kAddPushUrl))
      return -1;
    int id;
    {
      std::lock_guard<std::mutex> lock(urls_mutex_);
      for (const auto& entry : urls_) {
        // Adding a URL twice gives back its first id, with no second entry, key update or event.
        if (entry.second == url)
          return entry.first;
      }
      // Ids start at 1 and are not reused, even after ClearPushUrl: add a (1), add b (2), remove
      // a, add a again (3). An event still queued for id 1 therefore cannot be mistaken for the
      // new entry.
      id = ++last_push_id_;
      urls_[id] = url;
    }
    // Called after the block above has released urls_mutex_, because UpdateKeys takes it again and
    // a std::mutex cannot be locked twice by one thread.
    UpdateKeys();
    // OnPushStateChanged reports only the URLs present when the push starts, so a URL added during
    // a push gets its start event here.
    if (pushing())
      PostPushEvent(CAPTURE_EVENT_PUBLISH_STARTED, id);
    return id;
  }
  void RemovePushUrl(const char* url) override {
    Record("RemovePushUrl", Arguments(url));
    if (!url)
      return;
    bool removed = false;
    {
      std::lock_guard<std::mutex> lock(urls_mutex_);
      for (auto it = urls_.begin(); it != urls_.end(); ++it) {
        if (it->second == url) {
          urls_.erase(it);
          removed = true;
          // AddPushUrl keeps URLs unique, so the first match is the only one. Stopping also
          // matters because erase has made the iterator invalid.
          break;
        }
      }
      // The audio-only mark goes with the URL; if the URL is added again it carries video until
      // marked anew.
      if (removed)
        audio_only_.erase(url);
    }
    // The mute setting is kept under the URL rather than the id, so without this a URL added again
    // would come back with its old mute.
    if (removed)
      Forget(StreamVideoMuteName(url));
    UpdateKeys();
  }
  void ClearPushUrl() override {
    Record("ClearPushUrl");
    std::map<int, std::string> urls;
    {
      std::lock_guard<std::mutex> lock(urls_mutex_);
      // The swap empties the list under the lock and leaves a private copy, so the settings can be
      // forgotten afterwards without holding it.
      urls.swap(urls_);
      audio_only_.clear();
    }
    for (const auto& entry : urls)
      Forget(StreamVideoMuteName(entry.second.c_str()));
    UpdateKeys();
  }
  void SetPushAudioOnly(const char* url, bool audio_only) override {
    Record("SetPushAudioOnly", Arguments(url, audio_only));
    SetAudioOnly(url, audio_only);
  }
  void ControlPushAudioOnly(const char* url, bool audio_only) override {
    Record("ControlPushAudioOnly", Arguments(url, audio_only));
    // Same effect as SetPushAudioOnly; the two calls differ only in the name they are logged
    // under.
    SetAudioOnly(url, audio_only);
  }
  bool MuteStreamVideo(const char* url, bool mute) override {
    Record("MuteStreamVideo", Arguments(url, mute));
    // Kept only for a URL this capturer pushes to: a URL of none makes no
    // entry.
    if (HasPushUrl(url))
      Keep(StreamVideoMuteName(url), Arguments(mute));
    // True means only that a URL was given: one that is not in the list also answers true, though
    // nothing was kept for it.
    return url != nullptr;
  }
  bool IsStreamVideoMuted(const char* url) override {
    Record("IsStreamVideoMuted", Arguments(url));
    // A null URL reads the bare prefix as a name, which MuteStreamVideo never writes because
    // HasPushUrl refuses null.
    return KeptBool(StreamVideoMuteName(url));
  }
  void SetRecordType(const char* type, bool audio_only) override {
    KeepSetting("SetRecordType", "recordType", Arguments(type, audio_only));
  }
  void SetRecordName(const char* path) override {
    Record("SetRecordName", Arguments(path));
    SetRecordPath(path ? path : "");
  }
  void RecordStart() override {
    Record("RecordStart");
    StartRecording();
  }
  void PauseRecord(bool pause) override {
    Record("PauseRecord", Arguments(pause));
    PauseRecording(pause);
  }
  void RecordStop() override {
    Record("RecordStop");
    StopRecording();
  }
  void EnableEncodeLoopback(bool enable) override {
    KeepSetting("EnableEncodeLoopback", "encodeLoopback", Arguments(enable));
  }
  void SetVideoDevice(const char* id) override {
    ChooseCamera("SetVideoDevice", "videoDevice", id);
  }
  void SetCameraParam(int width, int height, int frame_rate) override {
    KeepCameraSize("SetCameraParam", width, height, frame_rate);
  }
  void EnableBeautiful(bool enable) override {
    KeepSetting("EnableBeautiful", "beautiful", Arguments(enable));
  }
  bool IsEnableBeautiful() override { return ReadFlag("IsEnableBeautiful", "beautiful"); }
  void SetBeautiful(float rate) override {
    KeepSetting("SetBeautiful", "beautifulRate", Arguments(rate));
  }
  void SetWhite(float rate) override { KeepSetting("SetWhite", "white", Arguments(rate)); }
  void SetFaceThin(float rate) override { KeepSetting("SetFaceThin", "faceThin", Arguments(rate)); }
  int AddOverlayFile(const OverlayFileRecord* description) override {
    Record("AddOverlayFile", description
                                 ? Arguments(Text(description->fileName), Text(description->title))
                                 : "(null)");
    if (!description)
      return -1;
    std::lock_guard<std::mutex> lock(overlays_mutex_);
    const int id = ++last_overlay_id_;
    // The record is copied into the map, so later queries answer from this copy and not from the
    // caller's structure.
    overlays_[id] = *description;
    return id;
  }
  void RemoveOverlayFile(int id) override {
    Record("RemoveOverlayFile", Arguments(id));
    {
      std::lock_guard<std::mutex> lock(overlays_mutex_);
      // An unknown id has no entry, and so no per-overlay settings to forget.
      if (overlays_.erase(id) == 0)
        return;
    }
    // Seek position and state are kept under the id. As ids are not handed out twice, leftovers
    // would never be overwritten and would pile up.
    Forget("overlaySeek " + std::to_string(id));
    Forget("overlayState " + std::to_string(id));
  }
  void SeekOverlayFile(int id, float position) override {
    Record("SeekOverlayFile", Arguments(id, position));
    // Kept only for an overlay that exists: an id of none makes no entry.
    {
      std::lock_guard<std::mutex> lock(overlays_mutex_);
      if (!overlays_.count(id))
        return;
    }
    Keep("overlaySeek " + std::to_string(id), Arguments(position));
  }
  int GetOverlayFiles(int* ids, int size) override {
    Record("GetOverlayFiles", Arguments(ids, size));
    if (!ids || size <= 0)
      return 0;
    std::lock_guard<std::mutex> lock(overlays_mutex_);
    int written = 0;
    // Ids come out in ascending order and stop at size: overlays 1, 2 and 4 with a size of 2 give
    // 1 and 2, and the result is 2. The result does not tell whether more were left out.
    for (auto it = overlays_.begin(); it != overlays_.end() && written < size; ++it)
      ids[written++] = it->first;
    return written;
  }
  int GetOverlayFileInfo(int id, OverlayFileRecord* info) override {
    Record("GetOverlayFileInfo", Arguments(id));
    std::lock_guard<std::mutex> lock(overlays_mutex_);
    auto it = overlays_.find(id);
    // A null record and an unknown id give the same -1.
    if (!info || it == overlays_.end())
      return -1;
    *info = it->second;
    return 0;
  }
  int SetOverlayFileInfo(int id, const OverlayFileRecord* info) override {
    Record("SetOverlayFileInfo",
           info ? Arguments(id, Text(info->fileName), Text(info->title)) : Arguments(id));
    std::lock_guard<std::mutex> lock(overlays_mutex_);
    auto it = overlays_.find(id);
    if (!info || it == overlays_.end())
      return -1;
    // Replaces the whole record, not just the fields that differ; the overlay keeps its id, seek
    // position and state.
    it->second = *info;
    return 0;
  }
  int PauseOverlayFile(int id) override {
    Record("PauseOverlayFile", Arguments(id));
    // Pausing and resuming only change the state text kept for the overlay; the stored record is
    // not touched.
    return OverlayState(id, "paused");
  }
  int ResumeOverlayFile(int id) override {
    Record("ResumeOverlayFile", Arguments(id));
    return OverlayState(id, "playing");
  }
  int SetOverlayConfigFileName(const char* name) override {
    Record("SetOverlayConfigFileName", Arguments(name));
    // A null name clears the one kept before, even though the call then answers -1.
    Keep("overlayConfigFile", name ? name : "");
    return name ? 0 : -1;
  }
  int SetOverlayMediafileFolder(const char* folder) override {
    Record("SetOverlayMediafileFolder", Arguments(folder));
    Keep("overlayMediaFolder", folder ? folder : "");
    return folder ? 0 : -1;
  }
  bool StartShareSourceWith(ILiveCapture* other) override {
    return RecordShare("StartShareSourceWith", other);
  }
  // The other capturer comes from the other interface class, but the template in RecordShare finds
  // its CaptureObject in the same way.
  bool StartShareSourceWithRtc(IRtcCapture* other) override {
    return RecordShare("StartShareSourceWithRtc", other);
  }
  bool StopShareSourceWith() override { return RecordShareStop("StopShareSourceWith"); }
  void SetScope(int x, int y, int width, int height, int frame_rate) override {
    RecordScope("SetScope", x, y, width, height, frame_rate);
  }
  void SetMonitor(const char* name, int frame_rate) override {
    RecordMonitor("SetMonitor", name, frame_rate);
  }
  void SetPushVideoFrameType(int type) override {
    KeepSetting("SetPushVideoFrameType", "pushVideoFrameType", Arguments(type));
  }
  void SetExternalAudioFormat(int format, int sample_rate, int channels) override {
    KeepSetting("SetExternalAudioFormat", "externalAudioFormat",
                Arguments(format, sample_rate, channels));
  }
  void PushExternalAudioFrame(const MediaFrame* frame) override {
    // The samples are logged and go no further. A frame that is not null needs at least nine
    // readable elements in audio.
    Record("PushExternalAudioFrame",
           frame ? Arguments(frame->mediaType, frame->format, frame->width, frame->audio[0],
                             frame->audio[1], frame->audio[2], frame->audio[3], frame->audio[4],
                             frame->audio[5], frame->audio[6], frame->audio[7], frame->audio[8])
                 : "(null)");
  }
  void SetFrameReceiver(MediaDataCallBack* receiver, void* reserved) override {
    Record("SetFrameReceiver", Arguments(receiver, reserved));
    // The receiver is registered for snapshots and is separate from the callbacks set by media
    // type in SetMediaCallBack.
    SetSnapshotReceiver(receiver);
  }
  int SnapShot(int quality) override { return RecordSnapshot("SnapShot", quality); }
  void EnableExternalInput(int enable) override {
    Record("EnableExternalInput", Arguments(enable));
    // Any value other than zero turns the external input on, negative ones included.
    SetExternalInput(enable != 0);
  }
  void PushVideoFrame(const MediaFrame* frame) override { PushExternalFrame(frame); }
  int SetHumanStickerIndex(int index) override {
    KeepSetting("SetHumanStickerIndex", "stickerIndex", Arguments(index));
    return 0;
  }
  int SetHumanbeautifulParam(int index, float value) override {
    Record("SetHumanbeautifulParam", Arguments(index, value));
    // Valid indexes run from 0 to 5. Index 6 is logged, but is not kept and answers -1.
    return KeepNumberedParam("humanParam ", index, kHumanParams, value) ? 0 : -1;
  }
  int SetHumanDetectors(int mask) override {
    KeepSetting("SetHumanDetectors", "humanDetectors", Arguments(mask));
    return 0;
  }
  void SetHumanBeautiful(bool on) override {
    KeepSetting("SetHumanBeautiful", "humanBeautiful", Arguments(on));
  }
  void SetHumanSticker(bool on) override {
    KeepSetting("SetHumanSticker", "humanSticker", Arguments(on));
  }
  void GetHumanBeautifulParams(float* values) override {
    Record("GetHumanBeautifulParams");
    // The array must have room for kHumanParams floats.
    ReadNumberedParams("humanParam ", kHumanParams, values);
  }
  void SetStickerResourceDirectory(const char* path) override {
    Record("SetStickerResourceDirectory", Arguments(path));
    Keep("stickerDirectory", path ? path : "");
  }
  int SendMediaSideInfo(const char* data, int length) override {
    return RecordSideInfo(data, length);
  }
  void SetMirror(int mode) override { KeepSetting("SetMirror", "mirror", Arguments(mode)); }
  void SetMediaCallBack(MediaDataCallBack* callback, MediaType type, void* reserved) override {
    RecordMediaCallback(callback, type, reserved);
  }
  void SetCallback(LiveCaptureCallback* callback, void* reserved) override {
    Record("SetCallback", Arguments(callback, reserved));
    // Queued push events look the callback up when they run, so those already waiting go to the
    // new one, or are dropped when it is null.
    callback_.Set(callback);
  }
  void Destroy() override { RecordDestroy(); }

  // Compares with the plain URL, without the "live:" prefix UpdateKeys adds. An audio-only URL
  // matches too, although it has no video key.
  bool MatchesKey(const std::string& key) override {
    std::lock_guard<std::mutex> lock(urls_mutex_);
    for (const auto& entry : urls_) {
      if (entry.second == key)
        return true;
    }
    return false;
  }
  bool InjectCaptureEvent(int event, int push_id) override {
    // The id is not looked up in the list, so a test can raise an event for a push that does not
    // exist.
    PostPushEvent(event, push_id);
    return true;
  }

 protected:
  void EmitStatistics(const PushStatistics& record) override {
    // Get is called once and its result used for both the test and the call, so a SetCallback in
    // between cannot slip a null in.
    if (LiveCaptureCallback* callback = callback_.Get())
      callback->OnPushStatistics(&record);
  }
  void EmitVolume(int volume) override {
    if (LiveCaptureCallback* callback = callback_.Get())
      callback->OnCaptureVolume(volume);
  }
  void OnPushStateChanged(bool pushing) override {
    // The ids are copied under the lock and the events posted after it is released. A URL removed
    // in between can still get its event.
    std::vector<int> ids;
    {
      std::lock_guard<std::mutex> lock(urls_mutex_);
      for (const auto& entry : urls_)
        ids.push_back(entry.first);
    }
    for (int id : ids)
      PostPushEvent(pushing ? CAPTURE_EVENT_PUBLISH_STARTED : CAPTURE_EVENT_PUBLISH_STOPPED, id);
  }

 private:
  // Makes a logged value out of a record field, which must be a terminated string because the copy
  // runs up to the zero.
  static std::string Text(const char* field) { return std::string(field); }

  void PostPushEvent(int event, int push_id) {
    // The task holds a plain pointer to this object, so it must not run after the object is
    // destroyed. The callback is fetched inside it, not at posting time.
    PostCallback([this, event, push_id] {
      if (LiveCaptureCallback* callback = callback_.Get())
        callback->OnCaptureEvent(event, push_id, 0, 0);
    });
  }
  static std::string StreamVideoMuteName(const char* url) {
    return std::string("streamVideoMute ") + (url ? url : "");
  }
  bool PushesTo(const std::string& url) {  // urls_mutex_ held
    for (const auto& entry : urls_) {
      if (entry.second == url)
        return true;
    }
    return false;
  }
  bool HasPushUrl(const char* url) {
    if (!url)
      return false;
    // Takes the lock itself, so code already holding urls_mutex_ must call PushesTo instead.
    std::lock_guard<std::mutex> lock(urls_mutex_);
    return PushesTo(url);
  }
  void SetAudioOnly(const char* url, bool audio_only) {
    if (!url)
      return;
    {
      std::lock_guard<std::mutex> lock(urls_mutex_);
      // Kept only for a URL this capturer pushes to.
      if (!PushesTo(url))
        return;
      // Setting the same mode twice does no harm: a set ignores a second insert and the erasing of
      // a missing entry.
      if (audio_only)
        audio_only_.insert(url);
      else
        audio_only_.erase(url);
    }
    UpdateKeys();
  }
  // Audio-only URLs carry no video.
  void UpdateKeys() {
    // Built from nothing each time, so removed URLs drop out by themselves. With a and b in the
    // list and b audio-only, the result is just "live:a"; with no URLs it is an empty set.
    std::set<std::string> keys;
    {
      std::lock_guard<std::mutex> lock(urls_mutex_);
      for (const auto& entry : urls_) {
        if (!audio_only_.count(entry.second))
          keys.insert("live:" + entry.second);
      }
    }
    // Passed on after the lock is released, so the base never runs under urls_mutex_.
    SetVideoKeys(keys);
  }
  int OverlayState(int id, const char* state) {
    {
      std::lock_guard<std::mutex> lock(overlays_mutex_);
      // An unknown overlay gets no state entry, which would otherwise outlive any overlay.
      if (!overlays_.count(id))
        return -1;
    }
    Keep("overlayState " + std::to_string(id), state);
    return 0;
  }

  CallbackSlot<LiveCaptureCallback> callback_;
  // Guards urls_, audio_only_ and last_push_id_.
  std::mutex urls_mutex_;
  // Push id to URL, each URL at most once and never empty.
  std::map<int, std::string> urls_;
  // Holds only URLs that are also in urls_: SetAudioOnly checks before inserting, and both removal
  // calls erase here under the same lock.
  std::set<std::string> audio_only_;
  int last_push_id_ = 0;
  // Guards overlays_ and last_overlay_id_.
  std::mutex overlays_mutex_;
  std::map<int, OverlayFileRecord> overlays_;
  // The last id given out; it only grows, so the first overlay is 1.
  int last_overlay_id_ = 0;
};

}  // namespace

// The class sits in an unnamed namespace, so other files create live capturers through this
// function and see only the interface.
VantorMediaSdk::ILiveCapture* NewLiveCapture() {
  return NewObject<LiveCaptureObject>(script::ObjectKind::kLiveCapture,
                                      script::Failure::kCreateLiveCapture);
}

}  // namespace media_sdk
}  // namespace platform
