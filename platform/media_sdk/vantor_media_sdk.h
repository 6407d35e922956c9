// VantorMedia, the media SDK of the live plug-in, simulated on this machine:
// a device table, identity and volume state, capturers that generate test
// pictures, players that receive what capturers publish on the same machine
// (a loopback registry keyed by push URL or stream id), recordings, snapshots
// and statistics, with callbacks on the SDK's own threads. Tests drive it
// through media_sdk_script.h.
//
// Threads: the contract callers rely on
// - One event thread per SDK instance (from InitMediaSdk to UnInitMediaSdk)
//   runs the device, status, error, event, statistics, volume, side
//   information, recording and snapshot callbacks, in order.
// - One frame thread per active source (a capturer from PreviewStart or
//   PushStart until both have stopped) runs its OnMediaData calls.
// - One delivery thread per playing player runs its OnMediaData calls.
// - The SDK never holds one of its own locks while it calls out, so a
//   callback may call into the SDK.
// - An object's Destroy returns only after that object's callbacks in flight
//   have returned; none of its callbacks starts afterwards. Called from one of
//   the object's own callbacks, it marks the object dead and the event thread
//   joins its threads later; there is no self-join.
// - A caller must not hold a lock that its own callbacks take while it calls
//   Destroy: the callback in flight would wait for the lock and Destroy for
//   the callback. Take the frame lock, clear the object pointer, release the
//   lock, and only then call Destroy.
// - UnInitMediaSdk destroys every object that is left and joins every thread
//   of the SDK; no callback runs after it returns. A caller must not hold a
//   lock that its callbacks take while it calls UnInitMediaSdk, nor call it
//   from one of the SDK's callbacks.
// - A frame or record handed to a callback is valid only during the call.
#ifndef PLATFORM_MEDIA_SDK_VANTOR_MEDIA_SDK_H_
#define PLATFORM_MEDIA_SDK_VANTOR_MEDIA_SDK_H_

#include "platform/media_sdk/media_sdk_objects.h"
#include "platform/media_sdk/media_sdk_records.h"

namespace VantorMediaSdk {

// The library's exports: everything declared here.
#pragma GCC visibility push(default)

// Implemented by the caller; called on the SDK's event thread.
class IVantorDeviceStateCallback {
 public:
  // state: DeviceAdd or DeviceRemove.
  virtual void OnMediaDeviceStateChanged(const DeviceInfo* device, int state) = 0;
  virtual void OnAudioVolumeChanged(const char* device_id,
                                    int volume_type,
                                    int level,
                                    bool muted) = 0;
  virtual void OnDeviceNotice(int first, int second) = 0;
  virtual ~IVantorDeviceStateCallback() {}
};

// Set-up. Results: 0 for success unless said otherwise.
int InitMediaSdk();
void UnInitMediaSdk();
// The SDK writes its own log, "vantormedia.log", into this folder (UTF-8).
void SetMediaSdkLogPath(const char* folder);
// The callback object must outlive UnInitMediaSdk (or a later call with null).
void SetDeviceStateCallback(IVantorDeviceStateCallback* callback);
void SetStatisticsInterval(float seconds);
const char* GetSDKVersion();
void EnableFakeDevice(bool enable);
bool IsEnableFackeDevice();

// Identity: true when taken.
bool SetAppId(const char* app_id);
bool SetUserName(const char* user_name);
bool SetUserId(const char* user_id);
bool SetConfId(const char* conf_id);
bool SetExtraConfId(const char* conf_id);
bool SetUserRole(eRTCUserRole role);

// Devices. The index reads answer 0 and fill |device|, or non-zero.
int GetCameraDeviceCount();
int GetCameraDevice(int index, DeviceInfo* device);
// The index-th supported size of a camera; false past its list.
bool GetCameraSupportedResolution(const char* device_id,
                                  int index,
                                  int* width,
                                  int* height,
                                  int* frame_rate);
int GetMicrophoneCount();
int GetMicrophone(int index, DeviceInfo* device);
int GetSpeakerDeviceCount();
int GetSpeakerDevice(int index, DeviceInfo* device);
int SetSpeakerDevice(const char* device_id);

// Volumes (level 0-100). Reads answer 0 and fill both values, or non-zero.
int GetSpeakerVolume(bool* muted, int* level);
int SetSpeakerVolume(bool muted, int level);
int GetCurrentAppSessionVolume(bool* muted, int* level);
int SetCurrentAppSessionVolume(bool muted, int level);

// Recording on the server: the result function is called later, on the event
// thread, with the command, the stream id, a status (0 done) and the user
// value.
int SendRtmpRecordingMsg(const RtmpRecordingMsg* message);

// Fills |info| from the header line of a YUV4MPEG2 file: 0, or -1 for any
// other file.
int GetOverlayFileInfoEx(const char* file_name,
                         const MediaFileSnapReq* request,
                         MediaFileInfo* info);

// Factories: the object, or null when refused (before InitMediaSdk, or a
// scripted failure). The window arguments of the players are kept only.
ILiveCapture* CreateLiveCapture();
IRtcCapture* CreateRtcCapture();
ILivePlayer* CreateLivePlayer(void* window, int x, int y, int width, int height);
IRtcPlayer* CreateRtcPlayer(void* window, int x, int y, int width, int height);

#pragma GCC visibility pop

}  // namespace VantorMediaSdk

#endif  // PLATFORM_MEDIA_SDK_VANTOR_MEDIA_SDK_H_
