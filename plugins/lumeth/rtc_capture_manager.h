// Owns every real-time capturer of the plug-in and serves the pages' RTC
// capture operations. A call names its capturer by "classType": 1 for the
// table (by "id"), anything else for the one shared capturer.
//
// Several host threads may call at once. |renderid_lock_| guards the renderid
// answers and |table_lock_| the table and the shared capturer; whoever takes
// both takes the renderid lock first. The wraps are shared: an operation
// takes its wrap under the table lock and runs after releasing it, under the
// wrap's operation lock. A destroy takes the entries out under the locks,
// closes their windows (capture_windows.h) and then stops and destroys them.
// No lock of the manager is held while it waits for the GUI thread.
#ifndef PLUGINS_LUMETH_RTC_CAPTURE_MANAGER_H_
#define PLUGINS_LUMETH_RTC_CAPTURE_MANAGER_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plugins/lumeth/capture_entries.h"
#include "plugins/lumeth/object_bound.h"
#include "plugins/lumeth/rtc_frame_sink.h"
#include "zarn/extension/extension_callbacks.h"

class QWidget;

namespace lumeth {

class LiveCaptureWrap;
class PageParams;
class RtcCaptureWrap;
class RtcScreenCaptureWidget;

using RtcCaptureInfo = CaptureEntry<RtcCaptureWrap, RtcScreenCaptureWidget>;
using RtcCaptureCreation = capture_entries::Creation<RtcCaptureInfo>;

class RtcCaptureManager {
 public:
  using Callback = zarn::extension::IExtensionMethodCallback;
  using Operation = void (RtcCaptureManager::*)(const std::string& params, Callback* callback);

  RtcCaptureManager();
  ~RtcCaptureManager();

  // The operation that serves a page method; null for a name that is not an
  // RTC capturer's.
  static Operation OperationFor(const std::string& page_method);

  // A recovery makes an object again under the ids it had (|restored_id|, and
  // |restored_camera_id| for the camera of a screen with camera); 0 takes
  // the next ids, as the pages' creations do.
  void CreateCapturer(const std::string& params,
                      Callback* callback,
                      int restored_id,
                      int restored_camera_id);
  void CreateCapturer(const std::string& params, Callback* callback) {
    CreateCapturer(params, callback, 0, 0);
  }
  void DestroyCapturer(const std::string& params, Callback* callback);
  void SetCaptureRenderId(const std::string& params, Callback* callback);

  void CapturePreviewStart(const std::string& params, Callback* callback);
  void CapturePreviewStop(const std::string& params, Callback* callback);
  void SetCapturePreviewMute(const std::string& params, Callback* callback);
  void SetCapturePreviewVisible(const std::string& params, Callback* callback);
  void SetCapturePreviewPos(const std::string& params, Callback* callback);
  void SetCapturePreviewFillMode(const std::string& params, Callback* callback);
  void CaptureIsPreviewMute(const std::string& params, Callback* callback);
  void SetCapturePushUrls(const std::string& params, Callback* callback);
  void CapturePushStart(const std::string& params, Callback* callback);
  void CapturePushStop(const std::string& params, Callback* callback);
  void SetCaptureEncodeParam(const std::string& params, Callback* callback);
  void SetCaptureCameraParam(const std::string& params, Callback* callback);
  void SetCaptureScope(const std::string& params, Callback* callback);
  void SetCaptureMonitor(const std::string& params, Callback* callback);
  void SetCaptureBitrate(const std::string& params, Callback* callback);
  void SetHumanBeautiful(const std::string& params, Callback* callback);
  void SetHumanSticker(const std::string& params, Callback* callback);
  void SetHumanStickerIndex(const std::string& params, Callback* callback);
  void SetHumanBeautifulParam(const std::string& params, Callback* callback);
  void SetHumanDetectors(const std::string& params, Callback* callback);
  void GetHumanBeautifulParams(const std::string& params, Callback* callback);
  void SetStickerResourceDirectory(const std::string& params, Callback* callback);
  void CaptureSnapShot(const std::string& params, Callback* callback);
  void SetCaptureMirror(const std::string& params, Callback* callback);
  void SendMediaSideInfo(const std::string& params, Callback* callback);
  void SetDegradationPreference(const std::string& params, Callback* callback);
  void SetCaptureMuteLocalVideo(const std::string& params, Callback* callback);
  void GetCaptureIsLocalVideoMuted(const std::string& params, Callback* callback);
  void SetCaptureMuteStreamAudio(const std::string& params, Callback* callback);
  void GetCaptureIsStreamAudioMuted(const std::string& params, Callback* callback);
  void SetCaptureMuteLocalAudio(const std::string& params, Callback* callback);
  void GetCaptureIsLocalAudioMuted(const std::string& params, Callback* callback);
  void SetCaptureMuteStreamVideo(const std::string& params, Callback* callback);
  void GetCaptureIsStreamVideoMuted(const std::string& params, Callback* callback);
  void SetMicrophoneVolume(const std::string& params, Callback* callback);
  void GetMicrophoneVolume(const std::string& params, Callback* callback);
  void SetRealTimeAudioMute(const std::string& params, Callback* callback);
  void IsRealTimeAudioMute(const std::string& params, Callback* callback);
  void ControlPushAudioOnly(const std::string& params, Callback* callback);
  void SetPushVideoFrameType(const std::string& params, Callback* callback);
  void SetCaptureVideoDevice(const std::string& params, Callback* callback);
  void SetCaptureAudioDevice(const std::string& params, Callback* callback);
  void SetAudioSpeakerCapture(const std::string& params, Callback* callback);

  // The operations outside the common steps of CapturerCall.
  void SetPreViewMirror(const std::string& params, Callback* callback);
  void SetWaterMark(const std::string& params, Callback* callback);
  void SetCaptureSpeaker(const std::string& params, Callback* callback);
  void StartShareSourceWith(const std::string& params, Callback* callback);
  void StopShareSourceWith(const std::string& params, Callback* callback);

  // Replaces the collection frame sink that every capturer's frames go to.
  void SetFrameSink(RtcFrameSink sink);

  // Closes every window and destroys every capturer.
  void UnInit();
  // The entry's usable capturer, or null.
  std::shared_ptr<RtcCaptureWrap> Find(int id) const;
  std::shared_ptr<RtcCaptureWrap> shared_capturer() const;
  // Whether the shared capturer delivers frames (true when there is none).
  bool IsSharedCapturerActive() const;
  // Forgets the engine's audio entry in every capturer; under the engine
  // lock.
  void ClearAudioEntries();
  size_t size() const;
  // The window of an entry, or null; for tests.
  QWidget* WidgetOf(int id) const;

 private:
  // A camera destroyed while its screen's window stays open: the window lets
  // go of it, in a GUI task awaited with no lock of the manager held.
  void ReleaseFromOpenWindows(const std::vector<RtcCaptureInfo>& entries);
  // One per-capturer page call (rtc_capture_call.h).
  class CapturerCall;

  std::shared_ptr<RtcCaptureWrap> createCameraCapturer(const std::string& params,
                                                       bool setdevice,
                                                       bool page_delivery,
                                                       bool* no_camera);
  std::shared_ptr<RtcCaptureWrap> createScreenCapturer(const std::string& params,
                                                       bool with_camera);
  // The capturer of |source| ("camera", "screen" or "screenWithCamera"), or
  // null; |no_camera| as createCameraCapturer sets it.
  std::shared_ptr<RtcCaptureWrap> MakeSourceCapturer(const std::string& params,
                                                     const std::string& source,
                                                     bool setdevice,
                                                     bool* no_camera);
  // The shared capturer of a creation with a classType other than 1, made
  // once.
  void CreateSharedCapturer();
  // Names the capturer by |renderid| and enters what the creation made with
  // |text| as its answer, then answers; what a race or a shutdown left out
  // is closed.
  void EnterAndAnswer(const RtcCaptureCreation& made,
                      const std::string& renderid,
                      const std::string& text,
                      Callback* callback);
  // Closes the windows of |entries| and stops and destroys their capturers.
  void CloseEntries(std::vector<RtcCaptureInfo>* entries, bool at_shutdown);
  // Whether |id| is in the table; |usable| gets its usable capturer.
  bool Lookup(int id, std::shared_ptr<RtcCaptureWrap>* usable) const;
  // The live capturer under "shareId" and the RTC capturer under "id" (-1:
  // the shared one) of a source-sharing call; false when either is missing.
  bool FindSharePair(const PageParams& p,
                     std::shared_ptr<LiveCaptureWrap>* live,
                     std::shared_ptr<RtcCaptureWrap>* rtc) const;

  mutable std::mutex renderid_lock_;
  RenderIdAnswers renderIdAnswers;  // under renderid_lock_
  mutable std::mutex table_lock_;
  std::map<int, RtcCaptureInfo> infoMap_;          // under table_lock_
  ObjectBound bound_{kMaxRtcCapturers};
  std::shared_ptr<RtcCaptureWrap> sharedCapture;  // under table_lock_
  // Set by UnInit: a creation still running on another thread then gives
  // back what it made instead of entering it.
  bool closed_ = false;  // under table_lock_
};

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_RTC_CAPTURE_MANAGER_H_
