#include "platform/media_sdk/media_sdk_script.h"

#include "platform/media_sdk/simulated_sdk.h"

namespace platform {
namespace media_sdk {
namespace script {

std::vector<Device> DefaultDevices() {
  Device camera;
  camera.type = VantorMediaSdk::DEVICE_CAMERA;
  camera.id = "camera-0";
  camera.name = "Simulated Camera";
  camera.is_default = true;
  camera.resolutions = {{640, 480, 30}, {1280, 720, 30}};
  Device microphone;
  microphone.type = VantorMediaSdk::DEVICE_MICROPHONE;
  microphone.id = "microphone-0";
  microphone.name = "Simulated Microphone";
  microphone.is_default = true;
  Device speaker;
  speaker.type = VantorMediaSdk::DEVICE_SPEAKER;
  speaker.id = "speaker-0";
  speaker.name = "Simulated Speaker";
  speaker.is_default = true;
  return {camera, microphone, speaker};
}

void SetDevices(const std::vector<Device>& devices) {
  SimulatedSdk::Instance().SetDevices(devices);
}

bool AddDevice(const Device& device) {
  return SimulatedSdk::Instance().AddDevice(device);
}

bool RemoveDevice(const std::string& id) {
  return SimulatedSdk::Instance().RemoveDevice(id);
}

void FailNext(Failure kind, int count) {
  SimulatedSdk::Instance().FailNext(kind, count);
}

std::vector<Call> Calls() {
  return SimulatedSdk::Instance().Calls();
}

bool WaitForCall(const std::string& operation, size_t skip, std::chrono::milliseconds bound) {
  return SimulatedSdk::Instance().WaitForCall(operation, skip, bound);
}

State CurrentState() {
  return SimulatedSdk::Instance().WithState([](State& state, auto&) { return state; });
}

void Reset() {
  SimulatedSdk::Instance().Reset();
}

}  // namespace script
}  // namespace media_sdk
}  // namespace platform
