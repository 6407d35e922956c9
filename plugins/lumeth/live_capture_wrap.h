// One live capturer of the media SDK: a camera or a screen that is previewed,
// pushed to live URLs and recorded. Each captured frame is completed here
// before it is pushed: the second picture (the default video cache, or the
// sibling plug-in's input), the watermark, the camera-head combination, then
// the SDK's frame input and the page.
//
// Locks: |op_lock_| serialises the page operations on this wrap (Destroy
// included) and is never taken by an SDK callback; |frame_lock_| guards the
// SDK object against the frame path, and the last-frame copy; |state_lock_|
// guards the push URLs, devices and record settings that the SDK's threads
// read; |sibling_lock_| the sibling's input; |external_lock_| the external
// source against Destroy; the pending pictures have their own
// (snapshot_files.h). No lock is held while calling Destroy on the SDK object.
#ifndef PLUGINS_LUMETH_LIVE_CAPTURE_WRAP_H_
#define PLUGINS_LUMETH_LIVE_CAPTURE_WRAP_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <json/json.h>

#include "platform/base/clock.h"
#include "platform/media_sdk/vantor_media_sdk.h"
#include "plugins/lumeth/snapshot_files.h"
#include "plugins/lumeth/capture_pixel_budget.h"
#include "plugins/lumeth/default_video_cache.h"
#include "plugins/lumeth/video_share.h"
#include "plugins/lumeth/zego_exchange.h"

namespace lumeth {

class LiveCaptureWrap;

namespace LiveCapture {
// A wrap over a new SDK capturer; the wrap's capture() is null when the SDK
// refused one.
std::shared_ptr<LiveCaptureWrap> create(bool standalone, bool screen);
}  // namespace LiveCapture

// The record folder the page set for every capturer ("" when none), and the
// temporary default "<tmp>/VANTOR/", created on first use.
void SetDefaultRecordFolder(const std::string& folder);
std::string DefaultRecordFolder();
std::string TemporaryRecordFolder();

// The push URL table's entries: a capturer pushes to a few URLs at once (the
// lesson's lines), and 64 keep those of many recent removals for their late
// stop events.
constexpr size_t kMaxPushUrlEntries = 64;
// The URLs one capturer pushes to at once: the lesson's lines, a main and a
// backup for each of a few CDNs. The SDK opens a connection and encodes for
// each, and the page chooses them: past this many a new URL is refused.
constexpr size_t kMaxPushUrls = 16;

class LiveCaptureWrap : public VantorMediaSdk::LiveCaptureCallback,
                        public VantorMediaSdk::MediaDataCallBack {
 public:
  using DeviceList = std::vector<std::pair<std::string, std::string>>;

  // |picture_folder| holds the pictures ("image/...") and ends in "/".
  LiveCaptureWrap(bool standalone,
                  bool screen,
                  std::string picture_folder,
                  platform::base::Clock* clock = platform::base::SystemClock());
  ~LiveCaptureWrap() override;

  bool CreateLiveCapture();

  // Page operations run under this lock.
  std::mutex& op_lock() { return op_lock_; }
  // The SDK object; null when none. Used only under op_lock().
  VantorMediaSdk::ILiveCapture* capture() { return capture_; }

  void set_id(int id) { id_ = id; }
  int id() const { return id_; }
  bool standalone() const { return standalone_; }
  bool screen() const { return screen_; }
  void set_screen(bool screen) { screen_ = screen; }
  void SetRenderId(const std::string& renderid);
  std::string renderid();
  void SetFromExternalSource(bool on);
  bool IsFromExternalSource();
  void SetWaterMark(bool on) { watermark_ = on; }
  void SetPageMirror(bool on) { page_mirror_ = on; }
  int last_volume() const { return last_volume_; }

  // The operations of the SDK capturer, logged. The sizes and rates reach
  // the SDK only within the pixel budget (capture_pixel_budget.h): false when
  // it refused them and nothing was told.
  void SetAudioDevice(const std::string& id);
  void SetSpeaker(const std::string& id, bool flag);
  bool SetEncodeParam(int width, int height, int fps);
  void SetBitRate(int bitrate);
  void SetPreviewVisible(bool visible);
  bool SetPreviewpos(void* window, int x, int y, int width, int height);
  void SetPreviewFillMode(int mode);
  void SetMicrophoneVolume(bool mute_device, int volume);
  void GetMicrophoneVolume(bool* mute_device, int* volume);
  void SetPushMute(bool mute);
  bool IsRealTimeAudioMute();
  bool MuteStreamAudio(bool mute);
  bool IsStreamAudioMuted();
  void PreviewStart();
  void PreviewStop();
  void PushStart();
  void PushStop();
  void SetPreviewMute(bool mute);
  bool IsPreviewMute();
  bool MuteLocalAudio(bool mute);
  bool IsLocalAudioMuted();
  void SetGopInterval(int seconds);
  // Adds |url| to the URLs pushed to; false, with nothing asked of the SDK,
  // for a new URL while kMaxPushUrls are pushed to.
  bool AddPushUrl(const std::string& url);
  void RemovePushUrl(const std::string& url);
  void ClearPushUrl();
  void SetPushAudioOnly(bool audio_only);
  void ControlPushAudioOnly(bool audio_only);
  bool MuteStreamVideo(const std::string& url, bool mute);
  bool IsStreamVideoMuted(const std::string& url);
  void SetRecordType(const std::string& type, bool audio_only);
  // Records to folder + name + extension, counting on (-1, -2, ...) past the
  // names that exist.
  void SetRecordName(const std::string& name);
  void RecordStart();
  void PauseRecord(bool pause);
  void RecordStop();
  void EnableEncodeLoopback(bool enable);
  void SetVideoDevice(const std::string& id);
  bool SetCameraParam(int width, int height, int fps);
  void EnableBeautiful(bool enable);
  bool IsEnableBeautiful();
  void SetBeautiful(float rate);
  void SetWhite(float rate);
  void SetFaceThin(float rate);
  int AddOverlayFile(const VantorMediaSdk::OverlayFileRecord& record);
  void RemoveOverlayFile(int id);
  void SeekOverlayFile(int id, float position);
  int GetOverlayFiles(int* ids, int size);
  int GetOverlayFileInfo(int id, VantorMediaSdk::OverlayFileRecord* info);
  int SetOverlayFileInfo(int id, const VantorMediaSdk::OverlayFileRecord& info);
  int PauseOverlayFile(int id);
  int ResumeOverlayFile(int id);
  int SetOverlayConfigFileName(const std::string& name);
  int SetOverlayMediafileFolder(const std::string& folder);
  // Takes the frames of |other|, whose wrap is |source|, within the pixel
  // budget (false, nothing shared, when it refuses).
  bool StartShareSourceWith(VantorMediaSdk::ILiveCapture* other, const void* source);
  bool StartShareSourceWith(VantorMediaSdk::IRtcCapture* other, const void* source);
  bool StopShareSourceWith();
  bool SetScope(int x, int y, int width, int height, int fps);
  // The capture window's scope: at the rate set before, else |fps|.
  bool SetWindowScope(int x, int y, int width, int height, int fps);
  bool SetMonitor(const std::string& monitor_name, int fps);
  void SetPushVideoFrameType(int type);
  // The SDK's snapshot id, negative when refused; the picture goes to
  // |file_name| in the default snapshot folder when it arrives.
  int SnapShot(int quality, const std::string& file_name);
  int SetHumanStickerIndex(int index);
  int SetHumanbeautifulParam(int index, float value);
  int SetHumanDetectors(int mask);
  void SetHumanBeautiful(bool on);
  void SetHumanSticker(bool on);
  std::vector<std::pair<std::string, float>> GetHumanBeautifulParams();
  void SetStickerResourceDirectory(const std::string& path);
  int SendMediaSideInfo(const std::string& data);
  void SetMirror(int mode);
  void SetExternalAudioFormat(bool external);
  void Destroy();

  static DeviceList GetAudioDevice();
  static DeviceList GetVideoDevice();
  static DeviceList GetSpeakerDevice();

  // The second picture.
  static void AddRtcVideo(const std::string& stream_id);
  void AddZegoVideo(const std::string& stream_id);
  static void SetRtcVideoLocation(int mode);
  static void SetZegoVideoLocation(int mode);
  void SetStudentVideoType(const std::string& stream_id, int type);
  void load_zego_ext();

  void SetRecordPath(const std::string& folder);
  std::string GetRecordPath();
  // True while frames arrive (or before the first): the last one is less than
  // 100 ms old.
  bool IsExtensionActive();
  // With an external source on a screen capturer: the SDK's frames stop and
  // the frames and sound come from outside.
  void EnableExternalSource();
  void OnExternalVideoFrame(const uint8_t* y,
                            const uint8_t* u,
                            const uint8_t* v,
                            int y_stride,
                            int u_stride,
                            int v_stride,
                            int width,
                            int height);
  // The external audio record, under the frame lock while created.
  void PushExternalAudioFrame(const VantorMediaSdk::MediaFrame& record);

  // Events the capture windows raise.
  void OnCameraSizeChanged(int width, int height, bool screen_full);
  void OnCapturePos(int x, int y, int width, int height);
  // The live and the RTC windows raise it through this one routine.
  static void OnScreenWidgetDataReport(const std::string& text);

  // LiveCaptureCallback.
  void OnCaptureEvent(int event, int push_id, int reserved1, int reserved2) override;
  void OnPushStatistics(const VantorMediaSdk::PushStatistics* statistics) override;
  void OnCaptureVolume(int volume) override;
  // MediaDataCallBack.
  void OnMediaData(VantorMediaSdk::MediaFrame frame, int reserved) override;
  void OnSnapShotData(const char* data, int length, int snapshot_id, int reserved) override;

 private:
  VantorMediaSdk::MediaType media_type() const;
  Json::Value Urls();
  // Copies a frame into |last_| (even Y stride, chroma half of it).
  void CopyToLastFrame(const VantorMediaSdk::MediaFrame& frame);
  // Steps 4 to 8 of a frame held in |last_|, under the frame lock.
  void CompleteFrame(bool from_sdk);
  void PushLastFrame();
  std::string RecordFolder();
  void Log(const std::string& text);

  const bool standalone_;
  std::atomic<bool> screen_;
  const std::string picture_folder_;
  platform::base::Clock* const clock_;
  std::atomic<int> id_{0};

  std::mutex op_lock_;

  std::mutex frame_lock_;
  // Frames pushed from outside, under frame_lock_.
  FramePacer external_pacer_;
  VantorMediaSdk::ILiveCapture* capture_ = nullptr;  // written under frame_lock_
  std::atomic<bool> created_{false};
  std::string renderid_;  // under frame_lock_
  CaptureFrame last_;     // under frame_lock_
  VantorMediaSdk::MediaFrame last_record_{};
  PlaceholderState placeholder_;  // under frame_lock_

  std::atomic<int64_t> last_frame_ms_{-1};

  std::mutex state_lock_;
  std::string audio_device_id_, video_device_id_, audio_device_name_, video_device_name_;
  std::set<std::string> push_urls_;
  // The URL of each push id, for the capture events; removed URLs stay
  // while the table holds at most kMaxPushUrlEntries.
  std::map<int, std::string> push_url_table_;
  std::string record_folder_;
  std::string record_type_;

  std::atomic<bool> pushing_{false};
  std::atomic<bool> skip_next_statistics_{false};
  std::atomic<bool> watermark_{false};
  std::atomic<bool> page_mirror_{false};
  std::atomic<bool> sharing_{false};
  std::atomic<int> last_volume_{0};

  std::mutex external_lock_;
  std::atomic<bool> from_external_source_{false};

  std::mutex sibling_lock_;
  bool zego_loaded_ = false;               // under sibling_lock_
  ZegoFrameInput sibling_input_ = nullptr;  // under sibling_lock_

  PendingSnapshots snapshots_{"LiveCaptureWrap"};
};

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_LIVE_CAPTURE_WRAP_H_
