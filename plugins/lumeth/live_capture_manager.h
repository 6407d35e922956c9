// Owns every live capturer of the plug-in and serves the pages' live-capturer
// operations: creation by source and renderid (with the capture window of a
// screen), destruction, the renderid bookkeeping, the per-capturer
// operations, shutdown, liveness and the external frame entries.
//
// Several host threads may call at once. |renderid_lock_| guards the renderid
// answers and |table_lock_| the table; whoever takes both takes the renderid
// lock first. The wraps are shared: an operation takes its wrap under the
// table lock and runs after releasing it, under the wrap's operation lock. A
// destroy takes the entries out under the locks and then follows the close
// rule of capture_windows.h. No lock of the manager is held while it waits
// for the GUI thread.
#ifndef PLUGINS_LUMETH_LIVE_CAPTURE_MANAGER_H_
#define PLUGINS_LUMETH_LIVE_CAPTURE_MANAGER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plugins/lumeth/capture_entries.h"
#include "plugins/lumeth/object_bound.h"
#include "zarn/extension/extension_callbacks.h"

template <class T>
class QPointer;

namespace lumeth {

class LiveCaptureWrap;
class LiveScreenCaptureWidget;
class PageParams;
class ScreenCaptureWidget;

using CaptureInfo = CaptureEntry<LiveCaptureWrap, LiveScreenCaptureWidget>;
using CaptureCreation = capture_entries::Creation<CaptureInfo>;

class LiveCaptureManager {
 public:
  using Callback = zarn::extension::IExtensionMethodCallback;
  using Operation = void (LiveCaptureManager::*)(const std::string& params, Callback* callback);

  LiveCaptureManager();
  ~LiveCaptureManager();

  // The operation that serves a page method; null for a name that is not a
  // live capturer's (or is a window's).
  static Operation OperationFor(const std::string& page_method);

  // |restored_id| and |restored_camera_id| (the camera of a screen with
  // camera) are 0 for the pages; window state and screen index -1.
  void CreateCapturer(const std::string& params,
                      Callback* callback,
                      int restored_id,
                      int window_state,
                      int screen_index,
                      int restored_camera_id = 0);
  void CreateCapturer(const std::string& params, Callback* callback) {
    CreateCapturer(params, callback, 0, -1, -1);
  }
  void DestroyCapturer(const std::string& params, Callback* callback);
  void SetCaptureRenderId(const std::string& params, Callback* callback);

  // Preview, push, recording, encoding, devices, mute, side information and
  // sharing.
  void CapturePreviewStart(const std::string& params, Callback* callback);
  void CapturePreviewStop(const std::string& params, Callback* callback);
  void SetCapturePreviewMute(const std::string& params, Callback* callback);
  void SetCapturePreviewVisible(const std::string& params, Callback* callback);
  void SetCapturePreviewPos(const std::string& params, Callback* callback);
  void SetCapturePreviewFillMode(const std::string& params, Callback* callback);
  void CaptureIsPreviewMute(const std::string& params, Callback* callback);
  void SetCapturePushUrls(const std::string& params, Callback* callback);
  void SetCapturePushMute(const std::string& params, Callback* callback);
  void CapturePushStart(const std::string& params, Callback* callback);
  void CapturePushStop(const std::string& params, Callback* callback);
  void CaptureIsPushMute(const std::string& params, Callback* callback);
  void CaptureRemovePushUrl(const std::string& params, Callback* callback);
  void CaptureClearPushUrl(const std::string& params, Callback* callback);
  void SetCapturePushAudioOnly(const std::string& params, Callback* callback);
  void ControlCapturePushAudioOnly(const std::string& params, Callback* callback);
  void SetCaptureRecordPath(const std::string& params, Callback* callback);
  void SetCaptureRecordName(const std::string& params, Callback* callback);
  void GetCaptureRecordPath(const std::string& params, Callback* callback);
  void CaptureRecordStart(const std::string& params, Callback* callback);
  void CaptureRecordStop(const std::string& params, Callback* callback);
  void SetCaptureRecordType(const std::string& params, Callback* callback);
  void SeteCaptureRecordPause(const std::string& params, Callback* callback);
  void SetCaptureEncodeParam(const std::string& params, Callback* callback);
  void SetCaptureCameraParam(const std::string& params, Callback* callback);
  void SetCaptureGopInterval(const std::string& params, Callback* callback);
  void SetCaptureEncodeLoopBack(const std::string& params, Callback* callback);
  void SetCaptureScope(const std::string& params, Callback* callback);
  void SetCaptureMonitor(const std::string& params, Callback* callback);
  void SetCaptureBitrate(const std::string& params, Callback* callback);
  void GetCaptureVideoDevice(const std::string& params, Callback* callback);
  void GetCaptureAudioDevice(const std::string& params, Callback* callback);
  void GetCaptureSpeakerDevice(const std::string& params, Callback* callback);
  void SetCaptureSpeakerDevice(const std::string& params, Callback* callback);
  void SetCaptureSpeakerVolume(const std::string& params, Callback* callback);
  void GetCaptureSpeakerVolume(const std::string& params, Callback* callback);
  void SetCaptureAppSessionVolume(const std::string& params, Callback* callback);
  void GetCaptureAppSessionVolume(const std::string& params, Callback* callback);
  void SetCaptureVideoDevice(const std::string& params, Callback* callback);
  void SetCaptureAudioDevice(const std::string& params, Callback* callback);
  void SetCaptureSpeaker(const std::string& params, Callback* callback);
  void SetCaptureMicrophoneVolume(const std::string& params, Callback* callback);
  void GetCaptureMicrophoneVolume(const std::string& params, Callback* callback);
  void SetCaptureMuteStreamAudio(const std::string& params, Callback* callback);
  void GetCaptureIsStreamAudioMuted(const std::string& params, Callback* callback);
  void SetCaptureMuteLocalAudio(const std::string& params, Callback* callback);
  void GetCaptureIsLocalAudioMuted(const std::string& params, Callback* callback);
  void SetCaptureMuteStreamVideo(const std::string& params, Callback* callback);
  void GetCaptureIsStreamVideoMuted(const std::string& params, Callback* callback);
  void SendCaptureMediaSideInfo(const std::string& params, Callback* callback);
  void StartShareSourceWith(const std::string& params, Callback* callback);
  void StopShareSourceWith(const std::string& params, Callback* callback);

  // Beauty, snapshots, mirrors, pictures in the stream and overlays.
  void SetCapturerBeacutiful(const std::string& params, Callback* callback);
  void SetCapturerWhite(const std::string& params, Callback* callback);
  void SetCapturerFaceThin(const std::string& params, Callback* callback);
  void SetCaptureEnableBeautiful(const std::string& params, Callback* callback);
  void CaptureIsEnableBeautiful(const std::string& params, Callback* callback);
  void SetHumanBeautiful(const std::string& params, Callback* callback);
  void SetHumanSticker(const std::string& params, Callback* callback);
  void SetHumanStickerIndex(const std::string& params, Callback* callback);
  void SetHumanBeautifulParam(const std::string& params, Callback* callback);
  void SetHumanDetectors(const std::string& params, Callback* callback);
  void GetHumanBeautifulParams(const std::string& params, Callback* callback);
  void SetStickerResourceDirectory(const std::string& params, Callback* callback);
  void CaptureSnapShot(const std::string& params, Callback* callback);
  void SetCaptureMirror(const std::string& params, Callback* callback);
  void SetPreViewMirror(const std::string& params, Callback* callback);
  void SetLiveCaptureAudioExtSource(const std::string& params, Callback* callback);
  void SetWaterMark(const std::string& params, Callback* callback);
  void AddRtcVideo(const std::string& params, Callback* callback);
  void SetRtcVideoLocation(const std::string& params, Callback* callback);
  void AddDefaultVideo(const std::string& params, Callback* callback);
  void AddZegoVideo(const std::string& params, Callback* callback);
  void SetZegoVideoLocation(const std::string& params, Callback* callback);
  void AddOverlayFile(const std::string& params, Callback* callback);
  void RemoveOverlayFile(const std::string& params, Callback* callback);
  void SeekOverlayFile(const std::string& params, Callback* callback);
  void GetOverlayFiles(const std::string& params, Callback* callback);
  void GetOverlayFileInfo(const std::string& params, Callback* callback);
  void SetOverlayFileInfo(const std::string& params, Callback* callback);
  void PauseOverlayFile(const std::string& params, Callback* callback);
  void ResumeOverlayFile(const std::string& params, Callback* callback);
  void GetOverlayFileStatus(const std::string& params, Callback* callback);
  void SetOverlayConfigFileName(const std::string& params, Callback* callback);
  void SetOverlayMediafileFolder(const std::string& params, Callback* callback);

  // The operations on a screen capturer's window.
  void CaptureCameraMax(const std::string& params, Callback* callback);
  void CaptureCameraSizeChanged(const std::string& params, Callback* callback);
  void CaptureSizeChanged(const std::string& params, Callback* callback);
  void CaptureShowNormal(const std::string& params, Callback* callback);
  void CaptureGetPos(const std::string& params, Callback* callback);
  void CaptureGetPosSync(const std::string& params, Callback* callback);
  void SetCameraWidgetPosition(const std::string& params, Callback* callback);
  void SetCaptureWidgetSize(const std::string& params, Callback* callback);
  void SetCameraScaleable(const std::string& params, Callback* callback);

  // Closes every window and destroys every capturer; at shutdown. A creation
  // still running on another thread then gives back what it made.
  void UnInit();
  // The entry's usable capturer, or null.
  std::shared_ptr<LiveCaptureWrap> Find(int id) const;
  // True when every capturer delivered a frame lately (true for none).
  bool IsAllAlive() const;
  // One external I420 frame (the planes are read during the call only) and
  // one external audio frame, for the capturers whose external source is on.
  void PushExternalVideo(const uint8_t* y,
                         const uint8_t* u,
                         const uint8_t* v,
                         int y_stride,
                         int u_stride,
                         int v_stride,
                         int width,
                         int height);
  void PushExternalAudio(int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9);
  size_t size() const;
  // Kept apart from the renderid bookkeeping: the camera picture's preview
  // placement and stop take it on the GUI thread.
  std::mutex& renderid_lock() const { return renderid_lock_; }
  // The window of an entry, or null; for tests and the window operations.
  LiveScreenCaptureWidget* WidgetOf(int id) const;

 private:
  // One per-capturer page call (live_capture_call.h).
  class CapturerCall;

  // The camera capturer, or null; |no_camera| is set when there is no camera
  // device.
  std::shared_ptr<LiveCaptureWrap> createCameraCapturer(const std::string& params,
                                                        bool setdevice,
                                                        bool standalone,
                                                        bool* no_camera);
  std::shared_ptr<LiveCaptureWrap> createScreenCapturer(const std::string& params,
                                                        bool with_camera);
  // The capturer of |source| ("camera", "screen" or "screenWithCamera"), or
  // null; |no_camera| as createCameraCapturer sets it.
  std::shared_ptr<LiveCaptureWrap> MakeSourceCapturer(const std::string& params,
                                                      const PageParams& p,
                                                      const std::string& source,
                                                      bool setdevice,
                                                      bool* no_camera);
  // The camera of a screen with camera, under |restored_camera_id| (when not
  // 0) or the next id.
  void MakeScreenCamera(const std::string& params,
                        bool setdevice,
                        int restored_camera_id,
                        CaptureCreation* made);
  // Names the capturer by |renderid| and enters what the creation made with
  // |text| as its answer, then answers; what a race or a shutdown left out
  // is closed.
  void EnterAndAnswer(const CaptureCreation& made,
                      const std::string& renderid,
                      const std::string& text,
                      bool restored,
                      Callback* callback);
  // Whether |id| is in the table; |usable| gets its usable capturer.
  bool Lookup(int id, std::shared_ptr<LiveCaptureWrap>* usable) const;
  // Whether |id| is in the table; |window| follows its window (null for
  // none), |usable| (optional) gets its usable capturer.
  bool LookupWindow(int id,
                    QPointer<ScreenCaptureWidget>* window,
                    std::shared_ptr<LiveCaptureWrap>* usable) const;
  // After the reads of |p| for |op|: the window of entry |id|. Answers the
  // parameter error, "capture not found" or "widget not found" and gives
  // false when there is none.
  bool OpenWindow(const std::string& op,
                  const PageParams& p,
                  int id,
                  Callback* callback,
                  QPointer<ScreenCaptureWidget>* window) const;
  // Makes the windows still in the table let go of the capturers of
  // |entries|, on the GUI thread; called with no lock held.
  void ReleaseFromOpenWindows(const std::vector<CaptureInfo>& entries);
  // Closes the windows of |entries| and stops and destroys their capturers.
  void CloseEntries(std::vector<CaptureInfo>* entries, bool at_shutdown);
  // The capturers fed from outside; takes the table lock.
  std::vector<std::shared_ptr<LiveCaptureWrap>> ExternalSourceWraps() const;

  mutable std::mutex renderid_lock_;
  RenderIdAnswers renderIdAnswers;  // under renderid_lock_
  mutable std::mutex table_lock_;
  std::map<int, CaptureInfo> infoMap_;  // under table_lock_
  ObjectBound bound_{kMaxLiveCapturers};
  bool closed_ = false;                 // under table_lock_
};

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_LIVE_CAPTURE_MANAGER_H_
