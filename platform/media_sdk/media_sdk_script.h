// Test support of the simulated VantorMedia: exported by the same library, so
// a test and the plug-in it loads share one SDK instance. A plug-in in a child
// process gets its script from the JSON file that the environment variable
// VANTORSIM_SCRIPT names, read at InitMediaSdk (see README.md).
#ifndef PLATFORM_MEDIA_SDK_MEDIA_SDK_SCRIPT_H_
#define PLATFORM_MEDIA_SDK_MEDIA_SDK_SCRIPT_H_

#include <chrono>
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
  int level = 50;  // microphones: the tone's level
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
};
// The next |count| calls of that kind fail; the call after them succeeds.
void FailNext(Failure kind, int count);

// One call the SDK received: its object ("sdk" for the free functions), its
// operation and its arguments as text.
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
