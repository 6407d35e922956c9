// Test support of the simulated VantorMedia: exported by the same library, so
// a test and the plug-in it loads share one SDK instance. With the test build
// (VantorMedia_scripted), a plug-in in a child process gets its script from
// the JSON file that the environment variable VANTORSIM_SCRIPT names, read at
// InitMediaSdk (see README.md); the shipped build reads none.
#ifndef PLATFORM_MEDIA_SDK_MEDIA_SDK_SCRIPT_H_
#define PLATFORM_MEDIA_SDK_MEDIA_SDK_SCRIPT_H_

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "platform/media_sdk/media_sdk_records.h"

namespace platform {
namespace media_sdk {
namespace script {

// The library's exports: everything declared here.
#pragma GCC visibility push(default)

struct Resolution {
  int width = 0;
  int height = 0;
  int frame_rate = 0;
};

struct Device {
  VantorMediaSdk::DeviceType type = VantorMediaSdk::DEVICE_CAMERA;
  std::string id;
  std::string name;
  bool is_default = false;
  std::vector<Resolution> resolutions;  // cameras only
  int level = 50;                       // microphones: the tone's level
};

// The table without a script: one camera, one microphone and one speaker.
std::vector<Device> DefaultDevices();
// Replaces the table; fires no callback.
void SetDevices(const std::vector<Device>& devices);
// Fire one device-state callback on the event thread. false for a duplicate
// or unknown id.
bool AddDevice(const Device& device);
bool RemoveDevice(const std::string& id);

enum class Failure {
  kInitMediaSdk,
  kDeviceRead,  // the index reads of devices
  kVolumeRead,  // GetSpeakerVolume, GetCurrentAppSessionVolume
  kSendRecordingMessage,
  kCreateLiveCapture,
  kCreateRtcCapture,
  kCreateLivePlayer,
  kCreateRtcPlayer,
  kSetUrl,  // ILivePlayer::SetUrl and the SetStreamId of RTC players and capturers
  kSnapShot,
  kAddPushUrl,
  kSendMediaSideInfo,
};
// The next |count| calls of that kind fail; the call after them succeeds.
void FailNext(Failure kind, int count);

// One call the SDK received: its object ("sdk" for the free functions), its
// operation and its arguments as text. The SDK keeps them from the first
// Reset, Calls or WaitForCall on: without a test asking, it keeps none.
struct Call {
  std::string object;
  std::string operation;
  std::string arguments;
};
std::vector<Call> Calls();
// Waits until a call of |operation| has arrived beyond the first |skip| ones.
bool WaitForCall(const std::string& operation,
                 size_t skip = 0,
                 std::chrono::milliseconds bound = std::chrono::milliseconds(10000));

// Calls of |operation| made after this wait, once logged, until
// ReleaseHeldCalls (or 10 s), so that a test can hold a caller between two
// calls. Reset releases them too.
void HoldCalls(const std::string& operation);
void ReleaseHeldCalls();

// The SDK's objects, found by kind and creation order (counted from 0 since
// the last Reset), or by key when |key| is set: a push URL of a live
// capturer, the URL of a live player, or the stream id of an RTC object.
enum class ObjectKind {
  kLiveCapture,
  kRtcCapture,
  kLivePlayer,
  kRtcPlayer,
};
struct Target {
  ObjectKind kind = ObjectKind::kLiveCapture;
  int index = 0;
  std::string key;
};
// How many objects of a kind live now.
int CountObjects(ObjectKind kind);

// Frames: in real time at the set frame rate, or stepped, where sources make
// frames only when DeliverFrames asks for them.
enum class FrameMode {
  kRealTime,
  kStepped,
};
void SetFrameMode(FrameMode mode);
// Makes the capturer's source produce |count| frames (stepped mode) and waits
// until its frame thread has handed them on; answers how many were handed on
// within |bound|.
int DeliverFrames(const Target& target,
                  int count,
                  std::chrono::milliseconds bound = std::chrono::milliseconds(10000));
// Stepped mode: |count| frames from every capturer of |kind| whose frames
// run, each waited for within |bound|; the number delivered.
int DeliverFramesToAll(ObjectKind kind,
                       int count,
                       std::chrono::milliseconds bound = std::chrono::milliseconds(2000));

// The source makes no frame for |duration| from now.
bool StallSource(const Target& target, std::chrono::milliseconds duration);
// Frames delivered by a player to its media callback so far.
int DeliveredFrames(const Target& target);
// A player's frame queue holds at most this many frames (4 by default); when
// it is full the oldest frame is dropped.
void SetPlayerQueueLength(int frames);
// A playing player reports 2012 after this long without frames (2 s by
// default), and 2013 when they resume.
void SetSilenceTimeout(std::chrono::milliseconds timeout);
// Off: players report no status of their own; tests inject every status.
void SetAutomaticStatuses(bool on);
// On: cameras show a noisy, skin-coloured face in their picture.
void SetCameraFace(bool on);

// Injected into the object's callbacks, on the event thread. false when no
// object matches or the object has no such callback.
bool InjectCaptureEvent(const Target& target, int event, int push_id);
bool InjectPlayerStatus(const Target& target, int status);
bool InjectPlayerError(const Target& target, int error);
bool InjectVolume(const Target& target, int volume);
bool InjectSideInfo(const Target& target, const std::string& data);
bool InjectPushStatistics(const Target& target, const VantorMediaSdk::PushStatistics& record);
bool InjectPlayerStatistics(const Target& target,
                            const VantorMediaSdk::LivePlayerStatistics& record);
// The result function of the last SendRtmpRecordingMsg is called with these
// values; false when none was sent.
bool InjectRecordingResult(int command, const std::string& stream_id, int status);
// The next SnapShot of the object answers |id| and, unless |id| is negative,
// delivers |bytes| instead of a JPEG.
bool ScriptSnapshot(const Target& target, int id, const std::string& bytes);
// Every setting the object keeps, by name ("bitrate", "beautiful", ...).
std::map<std::string, std::string> Settings(const Target& target);
// The URLs and stream ids that a capturer publishes or a player plays now.
size_t LoopbackKeys();

// Read-back of state the SDK only keeps.
struct State {
  bool initialized = false;
  std::string app_id;
  std::string user_name;
  std::string user_id;
  std::string conf_id;
  std::string extra_conf_id;
  int user_role = 0;
  float statistics_interval = 2.0f;
  std::string speaker_device;
  bool fake_devices = false;
};
State CurrentState();

// Back to a fresh SDK: uninitialised, default devices, no failures, empty call
// log. Joins the event thread like UnInitMediaSdk.
void Reset();

#pragma GCC visibility pop

}  // namespace script
}  // namespace media_sdk
}  // namespace platform

#endif  // PLATFORM_MEDIA_SDK_MEDIA_SDK_SCRIPT_H_
