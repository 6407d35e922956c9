// The calls both interface classes make, each under the name its interface
// gives it: the call goes to the call log under that name, then acts on the
// shared capturer.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/media_sdk/capture_object.h"
#include "platform/media_sdk/simulated_sdk.h"

namespace platform {
namespace media_sdk {

// Calls are logged before anything is acted on, so the log also holds calls whose arguments are
// then turned down. From there a call takes one of two paths: its arguments are kept as text under
// a setting name, or they go to a setter of the capturer; devices and sizes take both. The
// numbered parameters are the exception, as their callers do the logging. Null strings become
// empty ones on the way to a setting or setter.
void CaptureObject::KeepSetting(const char* operation,
                                const std::string& name,
                                const std::string& arguments) {
  Record(operation, arguments);
  Keep(name, arguments);
}

bool CaptureObject::KeepFlag(const char* operation, const char* name, bool value) {
  // ReadFlag hands this same text to KeptBool, so writer and reader must use the same setting
  // name.
  KeepSetting(operation, name, Arguments(value));
  return true;
}

bool CaptureObject::ReadFlag(const char* operation, const char* name) {
  Record(operation);
  return KeptBool(name);
}

void CaptureObject::ChooseMicrophone(const char* operation, const char* name, const char* id) {
  Record(operation, Arguments(id));
  // A std::string must not be built from null, so a null id is kept and applied as an empty one.
  Keep(name, id ? id : "");
  SetMicrophone(id ? id : "");
}

void CaptureObject::ChooseCamera(const char* operation, const char* name, const char* id) {
  Record(operation, Arguments(id));
  Keep(name, id ? id : "");
  SetCamera(id ? id : "");
}

void CaptureObject::KeepEncodeSize(const char* operation, int width, int height, int frame_rate) {
  // A refused size is only logged: the size kept and applied before it stays in force.
  if (!ValidVideoSize(width, height, frame_rate))
    return Record(operation, Arguments(width, height, frame_rate));
  KeepSetting(operation, "encode", Arguments(width, height, frame_rate));
  SetEncodeSize(width, height, frame_rate);
}

void CaptureObject::KeepCameraSize(const char* operation, int width, int height, int frame_rate) {
  if (!ValidVideoSize(width, height, frame_rate))
    return Record(operation, Arguments(width, height, frame_rate));
  // The name differs from the "encode" one above, so the two sizes do not overwrite each other.
  KeepSetting(operation, "camera", Arguments(width, height, frame_rate));
  SetCameraSize(width, height, frame_rate);
}

bool CaptureObject::KeepNumberedParam(const std::string& prefix,
                                      int index,
                                      int count,
                                      float value) {
  // With a count of 6, index 5 is kept under the prefix followed by 5, while 6 and -1 leave the
  // settings untouched.
  if (index < 0 || index >= count)
    return false;
  Keep(prefix + std::to_string(index), Arguments(value));
  return true;
}

void CaptureObject::ReadNumberedParams(const std::string& prefix, int count, float* values) {
  // A null array is ignored; otherwise it must have room for count floats, since each one is
  // written.
  if (!values)
    return;
  for (int i = 0; i < count; ++i)
    values[i] = std::strtof(Kept(prefix + std::to_string(i), "0").c_str(), nullptr);
}

void CaptureObject::RecordPreview(const char* operation, bool on, const std::string& arguments) {
  // The arguments serve the log alone; only the flag reaches SetPreview.
  Record(operation, arguments);
  SetPreview(on);
}

void CaptureObject::RecordPush(const char* operation, bool on) {
  Record(operation);
  SetPush(on);
}

void CaptureObject::RecordPreviewPlace(const char* operation,
                                       void* window,
                                       int x,
                                       int y,
                                       int width,
                                       int height) {
  Record(operation, Arguments(window, x, y, width, height));
  // Holds x, y, width and height in that order, with no check on their signs. The window is kept
  // apart, under its own name.
  Keep("previewPos", Arguments(x, y, width, height));
  // The window handle as a number, so a test can compare it with the widget
  // it expects the preview in.
  Keep("previewWindow", std::to_string(reinterpret_cast<uintptr_t>(window)));
}

void CaptureObject::RecordMicrophoneVolume(bool mute_device, int volume) {
  Record("SetMicrophoneVolume", Arguments(mute_device, volume));
  SetMicrophoneMute(mute_device, volume);
}

void CaptureObject::RecordMicrophoneRead(bool* mute_device, int* volume) {
  Record("GetMicrophoneVolume");
  GetMicrophone(mute_device, volume);
}

void CaptureObject::RecordScope(const char* operation,
                                int x,
                                int y,
                                int width,
                                int height,
                                int frame_rate) {
  Record(operation, Arguments(x, y, width, height, frame_rate));
  SetScreen(x, y, width, height, frame_rate);
}

void CaptureObject::RecordMonitor(const char* operation, const char* name, int frame_rate) {
  Record(operation, Arguments(name, frame_rate));
  // A null monitor name reaches the setter as an empty string.
  SetMonitorName(name ? name : "", frame_rate);
}

bool CaptureObject::RecordShareStop(const char* operation) {
  Record(operation);
  SetSharing(nullptr);
  // The answer is true whether or not a source was being shared.
  return true;
}

int CaptureObject::RecordSnapshot(const char* operation, int quality) {
  Record(operation, Arguments(quality));
  return TakeSnapshot(quality);
}

int CaptureObject::RecordSideInfo(const char* data, int length) {
  // Only the length is logged, so the log cannot show which bytes were sent.
  Record("SendMediaSideInfo", Arguments(length));
  return SendSideInfo(data, length);
}

void CaptureObject::RecordMediaCallback(VantorMediaSdk::MediaDataCallBack* callback,
                                        VantorMediaSdk::MediaType type,
                                        void* reserved) {
  Record("SetMediaCallBack", Arguments(callback, static_cast<int>(type), reserved));
  // The type goes on as a plain number, the key of the callback map; reserved ends in the log.
  SetMediaCallback(callback, type);
}

void CaptureObject::RecordDestroy() {
  Record("Destroy");
  // Keep this as the last statement: the object may be gone once DestroyObject returns, so no
  // member should be touched after it.
  SimulatedSdk::Instance().DestroyObject(this);
}

}  // namespace media_sdk
}  // namespace platform
