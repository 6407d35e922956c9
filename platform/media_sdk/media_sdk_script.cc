/*
 * Passes each scripted request on to the one simulated SDK or to one of its objects, and keeps no
 * state of its own. Calls that concern the whole SDK go straight to the SimulatedSdk instance.
 * Calls with a Target go through WithObject, which looks the object up and answers an empty result
 * when there is none. Settings shared by all objects go through Tune, which changes one field of
 * the tuning record and stores the record back. Only the count of loopback keys comes from
 * elsewhere, the LoopbackRegistry.
 */
#include "platform/media_sdk/media_sdk_script.h"

#include <functional>
#include <memory>

#include "platform/media_sdk/loopback_registry.h"
#include "platform/media_sdk/sdk_object.h"
#include "platform/media_sdk/simulated_sdk.h"

namespace platform {
namespace media_sdk {
namespace script {

// Builds a new table on each call, so a caller may change its copy and hand it to SetDevices. The
// microphone keeps the level of 50 that Device starts with.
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

int DeliverFramesToAll(ObjectKind kind, int count, std::chrono::milliseconds bound) {
  return SimulatedSdk::Instance().DeliverFramesToAll(kind, count, bound);
}

void HoldCalls(const std::string& operation) {
  SimulatedSdk::Instance().HoldCalls(operation);
}

void ReleaseHeldCalls() {
  SimulatedSdk::Instance().ReleaseHeldCalls();
}

// The lambda returns the state by value, so the caller holds a copy that later SDK calls do not
// change.
State CurrentState() {
  return SimulatedSdk::Instance().WithState([](State& state, auto&) { return state; });
}

int CountObjects(ObjectKind kind) {
  return SimulatedSdk::Instance().CountObjects(kind);
}

namespace {

// The return type is worked out from a call with nullptr that the compiler never runs, so
// |function| does not see a null object.
template <typename Function>
auto WithObject(const Target& target, Function function) -> decltype(function(nullptr)) {
  // The shared pointer keeps the object alive until |function| has returned, even if the SDK drops
  // its own reference meanwhile.
  std::shared_ptr<SdkObject> object = SimulatedSdk::Instance().FindObject(target);
  // No match gives the value-initialised result: false for a bool, 0 for a count, an empty map for
  // Settings. A test cannot tell a wrong target from a real 0.
  if (!object)
    return decltype(function(nullptr))();
  return function(object.get());
}

// Works on a copy of the whole record, so the fields that |change| leaves alone keep their values
// and nothing reaches the SDK before SetTuning.
void Tune(std::function<void(SimulatedSdk::Tuning*)> change) {
  SimulatedSdk::Tuning tuning = SimulatedSdk::Instance().tuning();
  change(&tuning);
  SimulatedSdk::Instance().SetTuning(tuning);
}

}  // namespace

void SetFrameMode(FrameMode mode) {
  Tune([&](SimulatedSdk::Tuning* tuning) { tuning->frame_mode = mode; });
}

int DeliverFrames(const Target& target, int count, std::chrono::milliseconds bound) {
  return WithObject(target, [&](SdkObject* o) { return o->DeliverFrames(count, bound); });
}

bool StallSource(const Target& target, std::chrono::milliseconds duration) {
  return WithObject(target, [&](SdkObject* o) { return o->Stall(duration); });
}

int DeliveredFrames(const Target& target) {
  return WithObject(target, [&](SdkObject* o) { return o->DeliveredFrames(); });
}

// Players read the length at each arriving video frame and treat anything below 1 as 1. A shorter
// length therefore trims a queue at its next video frame, not at once.
void SetPlayerQueueLength(int frames) {
  Tune([&](SimulatedSdk::Tuning* tuning) { tuning->queue_length = frames; });
}

// A player that is already waiting keeps the deadline it worked out before; the new timeout counts
// from its next wake-up.
void SetSilenceTimeout(std::chrono::milliseconds timeout) {
  Tune([&](SimulatedSdk::Tuning* tuning) { tuning->silence_timeout = timeout; });
}

// Read when a player is about to post a status. Players go on tracking silence and picture size
// while this is off, so changes in that time are not reported later.
void SetAutomaticStatuses(bool on) {
  Tune([&](SimulatedSdk::Tuning* tuning) { tuning->automatic_statuses = on; });
}

void SetCameraFace(bool on) {
  Tune([&](SimulatedSdk::Tuning* tuning) { tuning->camera_face = on; });
}

bool InjectCaptureEvent(const Target& target, int event, int push_id) {
  return WithObject(target, [&](SdkObject* o) { return o->InjectCaptureEvent(event, push_id); });
}

// For a player, true means that the status was posted, not that the callback has already run.
bool InjectPlayerStatus(const Target& target, int status) {
  return WithObject(target, [&](SdkObject* o) { return o->InjectStatus(status); });
}

bool InjectPlayerError(const Target& target, int error) {
  return WithObject(target, [&](SdkObject* o) { return o->InjectError(error); });
}

bool InjectVolume(const Target& target, int volume) {
  return WithObject(target, [&](SdkObject* o) { return o->InjectVolume(volume); });
}

bool InjectSideInfo(const Target& target, const std::string& data) {
  return WithObject(target, [&](SdkObject* o) { return o->InjectSideInfo(data); });
}

bool InjectPushStatistics(const Target& target, const VantorMediaSdk::PushStatistics& record) {
  return WithObject(target, [&](SdkObject* o) { return o->InjectPushStatistics(record); });
}

bool InjectPlayerStatistics(const Target& target,
                            const VantorMediaSdk::LivePlayerStatistics& record) {
  return WithObject(target, [&](SdkObject* o) { return o->InjectPlayerStatistics(record); });
}

bool InjectRecordingResult(int command, const std::string& stream_id, int status) {
  return SimulatedSdk::Instance().InjectRecordingResult(command, stream_id, status);
}

bool ScriptSnapshot(const Target& target, int id, const std::string& bytes) {
  return WithObject(target, [&](SdkObject* o) { return o->ScriptSnapshot(id, bytes); });
}

std::map<std::string, std::string> Settings(const Target& target) {
  return WithObject(target, [&](SdkObject* o) { return o->Settings(); });
}

size_t LoopbackKeys() {
  return LoopbackRegistry::Instance().KeyCount();
}

void Reset() {
  SimulatedSdk::Instance().Reset();
}

}  // namespace script
}  // namespace media_sdk
}  // namespace platform
