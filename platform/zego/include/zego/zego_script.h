// Test support inside libzegoavkit.so: what the SDK received, rules for its
// results, and callbacks fired on demand. A test that links the library and
// loads a plug-in that links it too drives the very SDK the plug-in calls.
//
// Settings read at InitSDK from the environment, by the test build
// (zegoavkit_scripted) only; the shipped library reads none of them:
//   ZEGOSIM_CALL_LOG  a file: every call is appended as one JSON line, written
//                     at once, so it survives a killed process;
//   ZEGOSIM_SCRIPT    a JSON file with rules and firings (below);
//   ZEGOSIM_PLAY_WAIT_MS  how long a played stream may stay unpublished before
//                     its player gets a non-zero play state (default 3000).
//
// Script file: {"rules": [{"call": "InitSDK", "result": false, "times": 1}],
//               "fire": [{"after": "LoginChannel", "delayMs": 50,
//                         "callback": "OnCountsUpdate", "args": {...}}]}
// A firing without "after" fires at InitSDK. The file is read at every
// InitSDK, except its rules of InitSDK itself: those are read once, before
// the process's first InitSDK, so that they decide that call too.
#ifndef PLATFORM_ZEGO_INCLUDE_ZEGO_ZEGO_SCRIPT_H_
#define PLATFORM_ZEGO_INCLUDE_ZEGO_ZEGO_SCRIPT_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

#define ZEGO_SCRIPT_API __attribute__((visibility("default")))

namespace platform {
namespace zego {
namespace script {

struct CallRecord {
  std::string name;
  Json::Value args;  // an array, in the call's argument order
};

ZEGO_SCRIPT_API std::vector<CallRecord> Calls();
ZEGO_SCRIPT_API std::vector<CallRecord> Calls(const std::string& name);
ZEGO_SCRIPT_API void ClearCalls();
// Until |name| has been called |count| times in all (since ClearCalls).
ZEGO_SCRIPT_API bool WaitForCall(const std::string& name,
                                 size_t count = 1,
                                 std::chrono::milliseconds bound = std::chrono::seconds(10));

// The next |times| calls of |name| (-1: every call) answer |result| (a bool or
// an int, as the call returns) and do nothing else.
ZEGO_SCRIPT_API void SetRule(const std::string& name, const Json::Value& result, int times = -1);
ZEGO_SCRIPT_API void ClearRules();

// Fires a callback of the registered interfaces by its method name on the
// callback thread. |args| is an object; records are JSON objects of their
// fields, text fields may be null, and "unterminated": true fills a text
// field to its last byte without a NUL. false for an unknown name.
//
// Names: the live callbacks (OnLoginChannel, OnPlayStateUpdate, ...; the idx
// forms as "OnPublishStateUpdate2", "OnPublishQualityUpdate",
// "OnCaptureVideoSizeChanged2", "OnPreviewSnapshot2", and the two-argument
// "OnPublishQulityUpdate2"), the device-state, live-event, sound-level,
// net-type, media-side and audio-observer callbacks (the data methods as
// "OnCaptureAudioData", "OnPlaybackAudioData", "OnMixAudioData" and
// "OnAuxAudioData" with "pData" bytes, "sampleRate", "numChannels",
// "bitDepth" and an optional "dataLen"), and "OnMixStream".
ZEGO_SCRIPT_API bool Fire(const std::string& callback, const Json::Value& args);
// Until every callback queued so far has been delivered.
ZEGO_SCRIPT_API bool WaitCallbacksIdle(std::chrono::milliseconds bound = std::chrono::seconds(10));

// Hands an I420 frame (tight strides) to the render callback under |stream_id|
// on the callback thread.
ZEGO_SCRIPT_API void PushFrame(const std::string& stream_id,
                               int width,
                               int height,
                               const std::vector<uint8_t>& y,
                               const std::vector<uint8_t>& u,
                               const std::vector<uint8_t>& v);

// Settings the SDK keeps.
ZEGO_SCRIPT_API int PlayVolume(int channel);
ZEGO_SCRIPT_API bool AudioPlayActive(int channel);
ZEGO_SCRIPT_API bool VideoPlayActive(int channel);
ZEGO_SCRIPT_API std::string RtmpUrlOfPlay(int channel);
ZEGO_SCRIPT_API size_t VideoFilterFactoryCount();
// The entries the SDK keeps per name a caller hands it: capability answers,
// device choices, switches and the latest frames of played streams.
ZEGO_SCRIPT_API size_t KeptEntries();
ZEGO_SCRIPT_API bool IsInitialized();
// The signature bytes the last successful InitSDK read (never written to a
// file: it is a secret).
ZEGO_SCRIPT_API std::string InitSignature();
// The folder the SDK's own log file lies in ("" before an absolute one).
ZEGO_SCRIPT_API std::string LogFolder();

// Devices by kind (0 microphone, 1 speaker, 2 camera). A table is an array of
// {"id", "name", "volume", "muted", "capabilities": [[height, width, fps]]};
// the default is one device of each kind. Plugging and unplugging fire the
// device-state callbacks; unplugging the camera in use also fires
// OnDeviceError and stops its capture. The script file takes tables as
// "devices": {"0": [...], ...}, and firings "PlugDevice" ({"kind", "device"})
// and "UnplugDevice" ({"kind", "id"}).
ZEGO_SCRIPT_API void SetDevices(int kind, const Json::Value& devices);
ZEGO_SCRIPT_API bool PlugDevice(int kind, const Json::Value& device);
ZEGO_SCRIPT_API bool UnplugDevice(int kind, const std::string& device_id);
// The device chosen for |kind| on publish channel |idx| (the first by default).
ZEGO_SCRIPT_API std::string ChosenDevice(int kind, int idx = 0);
// A kept switch by its setter's name (EnableMic, SetAECMode, ...); null when
// never set.
ZEGO_SCRIPT_API Json::Value Switch(const std::string& name);
// Sound levels (0-100): of the capture, and of a stream as its players hear
// it before their volume and activation.
ZEGO_SCRIPT_API void SetCaptureLevel(float level);
ZEGO_SCRIPT_API void SetStreamLevel(const std::string& stream, float level);
// The duration a media player gives a file that is not WAV.
ZEGO_SCRIPT_API void SetMediaDuration(const std::string& path, long duration_ms);

}  // namespace script
}  // namespace zego
}  // namespace platform

#endif  // PLATFORM_ZEGO_INCLUDE_ZEGO_ZEGO_SCRIPT_H_
