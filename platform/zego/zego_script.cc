/*
 * Lets a script steer and inspect the simulated SDK from outside the exported functions. Rules set
 * here decide the results of later calls, and the journal shows which calls were made and with
 * what arguments. Other functions fire callbacks, push video frames, and change or read devices,
 * levels and switches. The state lives in the SimulatedZego and SimulatedMedia singletons, so it
 * is shared with the code under test and lasts until cleared or replaced.
 */
#include "zego/zego_script.h"

#include <algorithm>
#include <memory>

#include "platform/zego/callback_firing.h"
#include "platform/zego/simulated_media.h"
#include "platform/zego/simulated_zego.h"

namespace platform {
namespace zego {
namespace script {

std::vector<CallRecord> Calls() {
  return SimulatedZego::Get().journal().Calls();
}

std::vector<CallRecord> Calls(const std::string& name) {
  std::vector<CallRecord> named;
  // Calls() returns a copy of the journal, so moving records out of it leaves the journal intact.
  // The name must match exactly, and order is kept.
  for (auto& call : Calls()) {
    if (call.name == name)
      named.push_back(std::move(call));
  }
  return named;
}

void ClearCalls() {
  SimulatedZego::Get().journal().Clear();
}

bool WaitForCall(const std::string& name, size_t count, std::chrono::milliseconds bound) {
  return SimulatedZego::Get().journal().WaitFor(name, count, bound);
}

void SetRule(const std::string& name, const Json::Value& result, int times) {
  SimulatedZego::Get().journal().SetRule(name, result, times);
}

void ClearRules() {
  SimulatedZego::Get().journal().ClearRules();
}

bool Fire(const std::string& callback, const Json::Value& args) {
  return FireCallback(callback, args);
}

bool WaitCallbacksIdle(std::chrono::milliseconds bound) {
  return SimulatedZego::Get().callback_thread().WaitIdle(bound);
}

// Hands a frame to the stream's renderer through a posted callback. Planes that are too short, or
// a size that is not positive, drop the frame silently; WaitCallbacksIdle lets a script wait for
// the callbacks to finish.
void PushFrame(const std::string& stream_id,
               int width,
               int height,
               const std::vector<uint8_t>& y,
               const std::vector<uint8_t>& u,
               const std::vector<uint8_t>& v) {
  // Chroma is halved in both directions and rounded up: a 5 x 3 frame needs 15 luma bytes and 3 *
  // 2 = 6 in each chroma plane.
  const size_t chroma = static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
  if (width <= 0 || height <= 0 || y.size() < static_cast<size_t>(width) * height ||
      u.size() < chroma || v.size() < chroma)
    return;
  // The planes are copied because the callback may run after the caller's vectors are gone.
  // Sharing them lets the closure be copied without copying pixels.
  auto planes = std::make_shared<std::vector<std::vector<uint8_t>>>(
      std::vector<std::vector<uint8_t>>{y, u, v});
  SimulatedZego::Get().PostCallback([stream_id, width, height, planes] {
    SimulatedZego::Get().Render(stream_id, width, height, (*planes)[0].data(),
                                (*planes)[1].data(), (*planes)[2].data());
  });
}

int PlayVolume(int channel) {
  return SimulatedZego::Get().PlayVolume(channel);
}

bool AudioPlayActive(int channel) {
  return SimulatedZego::Get().AudioActive(channel);
}

bool VideoPlayActive(int channel) {
  return SimulatedZego::Get().VideoActive(channel);
}

std::string RtmpUrlOfPlay(int channel) {
  return SimulatedZego::Get().RtmpUrl(channel);
}

size_t KeptEntries() {
  return SimulatedMedia::Get().KeptEntries() + SimulatedZego::Get().RemoteStreamCount();
}

size_t VideoFilterFactoryCount() {
  return SimulatedZego::Get().FilterFactoryCount();
}

bool IsInitialized() {
  return SimulatedZego::Get().initialized();
}

std::string InitSignature() {
  return SimulatedZego::Get().init_signature();
}

std::string LogFolder() {
  return SimulatedZego::Get().log_folder();
}

void SetDevices(int kind, const Json::Value& devices) {
  SimulatedMedia::Get().SetDevices(kind, devices);
}

bool PlugDevice(int kind, const Json::Value& device) {
  return SimulatedMedia::Get().Plug(kind, device);
}

bool UnplugDevice(int kind, const std::string& device_id) {
  return SimulatedMedia::Get().Unplug(kind, device_id);
}

std::string ChosenDevice(int kind, int idx) {
  return SimulatedMedia::Get().ChosenDevice(kind, idx);
}

// The name is the exported function's, as in "EnableMic"; side information flags add the channel,
// as in "SetMediaSideFlags0".
Json::Value Switch(const std::string& name) {
  return SimulatedMedia::Get().Switch(name);
}

void SetCaptureLevel(float level) {
  SimulatedMedia::Get().SetCaptureLevel(level);
}

void SetStreamLevel(const std::string& stream, float level) {
  SimulatedMedia::Get().SetStreamLevel(stream, level);
}

void SetMediaDuration(const std::string& path, long duration_ms) {
  SimulatedMedia::Get().SetMediaDuration(path, duration_ms);
}

}  // namespace script
}  // namespace zego
}  // namespace platform
