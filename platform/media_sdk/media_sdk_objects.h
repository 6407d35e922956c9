// The objects of VantorMedia: capturers and players made by the factories of
// vantor_media_sdk.h, and the callback interfaces their owners implement.
// The operations keep the order in which callers know them. An object ends
// with its own Destroy; nobody deletes it. See vantor_media_sdk.h for the
// threads that run the callbacks.
#ifndef PLATFORM_MEDIA_SDK_MEDIA_SDK_OBJECTS_H_
#define PLATFORM_MEDIA_SDK_MEDIA_SDK_OBJECTS_H_

#include "platform/media_sdk/media_sdk_records.h"

namespace VantorMediaSdk {

#pragma GCC visibility push(default)

// Frames on the source's frame thread (capturers) or the player's delivery
// thread (players); snapshot data on the event thread. Both records are valid
// only during the call.
class MediaDataCallBack {
 public:
  virtual void OnMediaData(MediaFrame frame, int reserved) = 0;
  virtual void OnSnapShotData(const char* data, int length, int snapshot_id, int reserved) = 0;
  virtual ~MediaDataCallBack() {}
};

// On the event thread.
class LivePlayerCallback {
 public:
  virtual void onPlayError(int error) = 0;
  virtual void onPlayStatus(int status, int reserved) = 0;
  virtual void OnPlayerStaticInfo(const LivePlayerStatistics* statistics) = 0;
  virtual void OnPlayerVolume(int volume) = 0;
  virtual void OnRecvMediaSideInfo(const char* data, int length) = 0;
  virtual ~LivePlayerCallback() {}
};

class RtcPlayerCallback {
 public:
  virtual void OnPlayError(int error) = 0;
  virtual void onPlayStatus(int status, int reserved) = 0;
  virtual void OnPlayerStaticInfo(const LivePlayerStatistics* statistics) = 0;
  virtual void OnPlayerVolume(int volume) = 0;
  virtual void OnRecvMediaSideInfo(const char* data, int length) = 0;
  virtual ~RtcPlayerCallback() {}
};

// The push start and stop of a live capturer raise these with their push id.
enum CaptureEvent {
  CAPTURE_EVENT_PUBLISH_STARTED = 1003,
  CAPTURE_EVENT_PUBLISH_STOPPED = 1004,
};

class LiveCaptureCallback {
 public:
  virtual void OnCaptureEvent(int event, int push_id, int reserved1, int reserved2) = 0;
  virtual void OnPushStatistics(const PushStatistics* statistics) = 0;
  virtual void OnCaptureVolume(int volume) = 0;
  virtual ~LiveCaptureCallback() {}
};

class RtcCaptureCallback {
 public:
  virtual void onCaptureEvent(int event) = 0;
  virtual void OnCaptureStatistics(const PushStatistics* statistics) = 0;
  virtual void OnCaptureVolume(int volume) = 0;
  virtual ~RtcCaptureCallback() {}
};

class IRtcCapture;

class ILiveCapture {
 public:
  virtual void SetAudioDevice(const char* device_id) = 0;
  virtual void SetSpeaker(bool enable, const char* device_id) = 0;
  virtual void SetEncodeParam(int width, int height, int frame_rate) = 0;
  virtual void SetBitRate(int bitrate) = 0;
  virtual void SetPreviewVisible(bool visible) = 0;
  virtual bool SetPreviewpos(void* window, int x, int y, int width, int height) = 0;
  virtual void SetPreviewFillMode(int mode) = 0;
  virtual void SetMicrophoneVolume(bool mute_device, int volume) = 0;
  virtual void GetMicrophoneVolume(bool* mute_device, int* volume) = 0;
  virtual void SetPushMute(bool mute) = 0;
  virtual bool IsRealTimeAudioMute() = 0;
  virtual bool MuteStreamAudio(bool mute) = 0;
  virtual bool IsStreamAudioMuted() = 0;
  virtual void PreviewStart() = 0;
  virtual void PreviewStop(int reserved) = 0;
  virtual void PushStart() = 0;
  virtual void PushStop() = 0;
  virtual void SetPreviewMute(bool mute) = 0;
  virtual bool IsPreviewMute() = 0;
  virtual bool MuteLocalAudio(bool mute) = 0;
  virtual bool IsLocalAudioMuted() = 0;
  virtual void SetGopInterval(int seconds) = 0;
  // The push id of the URL; negative when refused.
  virtual int AddPushUrl(const char* url) = 0;
  virtual void RemovePushUrl(const char* url) = 0;
  virtual void ClearPushUrl() = 0;
  virtual void SetPushAudioOnly(const char* url, bool audio_only) = 0;
  virtual void ControlPushAudioOnly(const char* url, bool audio_only) = 0;
  virtual bool MuteStreamVideo(const char* url, bool mute) = 0;
  virtual bool IsStreamVideoMuted(const char* url) = 0;
  virtual void SetRecordType(const char* type, bool audio_only) = 0;
  // Recordings are YUV4MPEG2 streams whatever the path's extension says.
  virtual void SetRecordName(const char* path) = 0;
  virtual void RecordStart() = 0;
  virtual void PauseRecord(bool pause) = 0;
  virtual void RecordStop() = 0;
  virtual void EnableEncodeLoopback(bool enable) = 0;
  virtual void SetVideoDevice(const char* device_id) = 0;
  virtual void SetCameraParam(int width, int height, int frame_rate) = 0;
  virtual void EnableBeautiful(bool enable) = 0;
  virtual bool IsEnableBeautiful() = 0;
  virtual void SetBeautiful(float rate) = 0;
  virtual void SetWhite(float rate) = 0;
  virtual void SetFaceThin(float rate) = 0;
  virtual int AddOverlayFile(const OverlayFileRecord* description) = 0;
  virtual void RemoveOverlayFile(int id) = 0;
  virtual void SeekOverlayFile(int id, float position) = 0;
  // Writes at most |size| ids; answers how many were written.
  virtual int GetOverlayFiles(int* ids, int size) = 0;
  virtual int GetOverlayFileInfo(int id, OverlayFileRecord* info) = 0;
  virtual int SetOverlayFileInfo(int id, const OverlayFileRecord* info) = 0;
  virtual int PauseOverlayFile(int id) = 0;
  virtual int ResumeOverlayFile(int id) = 0;
  virtual int SetOverlayConfigFileName(const char* name) = 0;
  virtual int SetOverlayMediafileFolder(const char* folder) = 0;
  virtual bool StartShareSourceWith(ILiveCapture* other) = 0;
  virtual bool StartShareSourceWithRtc(IRtcCapture* other) = 0;
  virtual bool StopShareSourceWith() = 0;
  virtual void SetScope(int x, int y, int width, int height, int frame_rate) = 0;
  virtual void SetMonitor(const char* monitor_name, int frame_rate) = 0;
  virtual void SetPushVideoFrameType(int type) = 0;
  virtual void SetExternalAudioFormat(int format, int sample_rate, int channels) = 0;
  virtual void PushExternalAudioFrame(const MediaFrame* frame) = 0;
  // The receiver of snapshot data.
  virtual void SetFrameReceiver(MediaDataCallBack* receiver, void* reserved) = 0;
  // Snapshot ids count from 1; the JPEG comes later through OnSnapShotData.
  virtual int SnapShot(int quality) = 0;
  // With external input on, what PushVideoFrame hands in is what the
  // capturer publishes, records and snapshots; it is copied during the call.
  virtual void EnableExternalInput(int enable) = 0;
  virtual void PushVideoFrame(const MediaFrame* frame) = 0;
  virtual int SetHumanStickerIndex(int index) = 0;
  virtual int SetHumanbeautifulParam(int index, float value) = 0;
  virtual int SetHumanDetectors(int mask) = 0;
  virtual void SetHumanBeautiful(bool on) = 0;
  virtual void SetHumanSticker(bool on) = 0;
  virtual void GetHumanBeautifulParams(float* values) = 0;  // six values
  virtual void SetStickerResourceDirectory(const char* path) = 0;
  // Non-zero (refused) above 4096 bytes.
  virtual int SendMediaSideInfo(const char* data, int length) = 0;
  virtual void SetMirror(int mode) = 0;
  // Frames of |type| go to |callback|; null unregisters that type.
  virtual void SetMediaCallBack(MediaDataCallBack* callback, MediaType type, void* reserved) = 0;
  virtual void SetCallback(LiveCaptureCallback* callback, void* reserved) = 0;
  virtual void Destroy() = 0;

 protected:
  virtual ~ILiveCapture() {}
};

class IRtcCapture {
 public:
  virtual void SetCaptureCallback(RtcCaptureCallback* callback, int reserved) = 0;
  virtual void SetMediaCallBack(MediaDataCallBack* callback, MediaType type, void* reserved) = 0;
  virtual void Destroy() = 0;
  virtual void SetMicrophoneDevice(const char* device_id) = 0;
  virtual void SetSpeakerCapture(bool enable, const char* device_id) = 0;
  virtual void SetVideoEncodeParam(int width, int height, int frame_rate) = 0;
  virtual void SetVideoBitrate(int bits_per_second) = 0;
  virtual void SetPreviewVisible(bool visible) = 0;
  virtual bool MuteLocalVideo(bool mute) = 0;
  virtual bool IsLocalVideoMuted() = 0;
  virtual void SetPreviewWindow(void* window, int x, int y, int width, int height) = 0;
  virtual void SetPreviewFillMode(int mode) = 0;
  virtual void SetMicrophoneVolume(bool mute_device, int volume) = 0;
  virtual void GetMicrophoneVolume(bool* mute_device, int* volume) = 0;
  virtual void SetRealTimeAudioMute(bool mute) = 0;
  virtual bool IsRealTimeAudioMute() = 0;
  virtual bool MuteStreamAudio(bool mute) = 0;
  virtual bool IsStreamAudioMuted() = 0;
  virtual void StartPreview() = 0;
  virtual void StopPreview(int reserved) = 0;
  virtual void StartPush() = 0;
  virtual void StopPush() = 0;
  virtual void SetPreviewMute(bool mute) = 0;
  virtual bool IsPreviewMute() = 0;
  virtual bool MuteLocalAudio(bool mute) = 0;
  virtual bool IsLocalAudioMuted() = 0;
  virtual bool SetStreamId(const char* stream_id) = 0;
  virtual void ControlPushAudioOnly(bool audio_only) = 0;
  virtual bool MuteStreamVideo(bool mute) = 0;
  virtual bool IsStreamVideoMuted() = 0;
  virtual bool StartShareSource(ILiveCapture* other) = 0;
  virtual bool StopShareSource() = 0;
  virtual void SetCameraDevice(const char* device_id) = 0;
  virtual void SetCameraCaptureParam(int width, int height, int frame_rate) = 0;
  virtual void SetScreenScope(int x, int y, int width, int height, int frame_rate) = 0;
  virtual void SetScreenMonitor(const char* monitor_name, int frame_rate) = 0;
  virtual void SetCreationSwitch(int value) = 0;
  virtual void SetPushVideoFrameType(int type) = 0;
  virtual void PushVideoFrame(const MediaFrame* frame) = 0;
  // The three setters answer non-zero when done.
  virtual int SetStickerIndex(int index) = 0;
  virtual int SetBeautyParam(int index, float value) = 0;
  virtual int SetHumanDetectorMask(int mask) = 0;
  virtual void EnableBeauty(bool enable) = 0;
  virtual void EnableSticker(bool enable) = 0;
  virtual void GetBeautyParams(float* values) = 0;  // six values
  virtual void SetStickerResourcePath(const char* path) = 0;
  virtual void SetMirrorMode(int mode) = 0;
  // The receiver of snapshot data when set; otherwise the media callback's.
  virtual void SetPageMediaCallback(MediaDataCallBack* callback, int reserved) = 0;
  virtual int TakeSnapShot(int quality) = 0;
  virtual void SetDegradationPreference(int preference) = 0;
  virtual int SendMediaSideInfo(const char* data, int length) = 0;

 protected:
  virtual ~IRtcCapture() {}
};

class ILivePlayer {
 public:
  virtual void SetCallback(LivePlayerCallback* callback) = 0;
  virtual void SetMediaCallBack(MediaDataCallBack* callback, MediaType type, void* reserved) = 0;
  virtual void SetMute(bool mute) = 0;
  virtual bool IsMute() = 0;
  virtual bool SetPos(void* window, int x, int y, int width, int height) = 0;
  virtual void SetFillMode(int mode) = 0;
  virtual bool SetVisible(bool visible) = 0;
  virtual bool SetUrl(const char* url) = 0;
  virtual void SetBufferTime(int milliseconds) = 0;
  virtual void SetPresentTime(int milliseconds) = 0;
  virtual void GetVideoSize(int* width, int* height) = 0;
  virtual bool Play() = 0;
  virtual void Stop() = 0;
  virtual void Destroy() = 0;
  virtual void SetVolume(int percent) = 0;
  virtual void SetClearWindowWhenStop(bool clear) = 0;
  // The receiver of snapshot data.
  virtual void SetFrameReceiver(MediaDataCallBack* receiver, int reserved) = 0;
  virtual int SnapShot(int quality) = 0;

 protected:
  virtual ~ILivePlayer() {}
};

class IRtcPlayer {
 public:
  virtual void SetCallback(RtcPlayerCallback* callback) = 0;
  virtual void SetMediaCallBack(MediaDataCallBack* callback, MediaType type, void* reserved) = 0;
  virtual void SetMute(bool mute) = 0;
  virtual bool IsMute() = 0;
  virtual void SetupOptionA(int value) = 0;
  virtual bool SetPos(void* window, int x, int y, int width, int height) = 0;
  virtual void SetFillMode(RenderFillMode mode) = 0;
  virtual bool SetVisible(bool visible) = 0;
  virtual bool Play() = 0;
  virtual void Stop() = 0;
  virtual bool GetPlayerStaticInfo(RtcPlayerStatistics* statistics) = 0;
  virtual int GetRealTimeVolumeLevel() = 0;
  virtual void Destroy() = 0;
  virtual void SetVolume(int percent) = 0;
  virtual void SetClearWindowWhenStop(bool clear) = 0;
  virtual bool SetStreamId(const char* stream_id, const char* conf_id) = 0;
  virtual bool SetStreamId(const char* stream_id) = 0;
  virtual void ControlPullAudioOnly(bool audio_only) = 0;
  // The receiver of snapshot data.
  virtual void SetupMediaCallbackOption(MediaDataCallBack* callback, int option) = 0;
  virtual int SnapShot(int quality) = 0;
  virtual void SetupOptionB(int value) = 0;
  // After this call the player's audio (media type 2) comes in frames of
  // |samples_per_frame| samples per channel, one per frame duration.
  virtual void SetAudioFrameParams(int sample_rate,
                                   int channels,
                                   int reserved,
                                   int samples_per_frame) = 0;

 protected:
  virtual ~IRtcPlayer() {}
};

#pragma GCC visibility pop

}  // namespace VantorMediaSdk

#endif  // PLATFORM_MEDIA_SDK_MEDIA_SDK_OBJECTS_H_
