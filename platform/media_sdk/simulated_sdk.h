// The one instance behind the free functions and the script: device table,
// kept state, scripted failures, the call log and the SDK's own log file.
#ifndef PLATFORM_MEDIA_SDK_SIMULATED_SDK_H_
#define PLATFORM_MEDIA_SDK_SIMULATED_SDK_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/cef/task_thread.h"
#include "platform/media_sdk/media_sdk_script.h"
#include "platform/media_sdk/vantor_media_sdk.h"

namespace platform {
namespace media_sdk {

class SdkObject;

class SimulatedSdk {
 public:
  static SimulatedSdk& Instance();

  SimulatedSdk();
  ~SimulatedSdk();

  int Init();
  void UnInit();
  void SetLogFolder(const std::string& folder);
  void SetDeviceStateCallback(VantorMediaSdk::IVantorDeviceStateCallback* callback);

  // Appends to the call log and the log file.
  void RecordCall(const std::string& object,
                  const std::string& operation,
                  const std::string& arguments);
  // true when a scripted failure of |kind| is due (and uses it up).
  bool TakeFailure(script::Failure kind);

  int DeviceCount(VantorMediaSdk::DeviceType type);
  int ReadDevice(VantorMediaSdk::DeviceType type, int index, VantorMediaSdk::DeviceInfo* info);
  bool ReadResolution(const std::string& device_id, int index, script::Resolution* resolution);
  void EnableFakeDevices(bool enable);

  // Runs on the event thread; false when the SDK is not started.
  bool PostEvent(std::function<void()> task,
                 std::chrono::milliseconds delay = std::chrono::milliseconds(0));

  // State kept for the getters and the script, under the lock.
  template <typename Function>
  auto WithState(Function function) {
    std::lock_guard<std::mutex> lock(mutex_);
    return function(state_, volumes_);
  }
  struct Volumes {
    bool speaker_muted = false;
    int speaker_level = 50;
    bool app_muted = false;
    int app_level = 100;
  };

  // Objects. Create answers the next creation index of the kind, or -1 when
  // the SDK is not started or a scripted failure is due; Add enters the
  // object in the table.
  int NextObjectIndex(script::ObjectKind kind, script::Failure failure);
  void AddObject(const std::shared_ptr<SdkObject>& object);
  // Takes the object out of the table and shuts it down.
  void DestroyObject(SdkObject* object);
  std::shared_ptr<SdkObject> FindObject(const script::Target& target);
  int CountObjects(script::ObjectKind kind);
  // A thread that cannot join itself: joined by the event thread, or by
  // UnInit; |owner| stays alive until then.
  void Bury(std::thread thread, std::shared_ptr<SdkObject> owner);
  // Whether a camera of that id is in the table (the default camera for an
  // empty id), and its preferred size.
  bool FindCamera(const std::string& id, script::Device* camera);
  int MicrophoneLevel(const std::string& id);

  // Frame and player settings of the script.
  struct Tuning {
    script::FrameMode frame_mode = script::FrameMode::kRealTime;
    int queue_length = 4;
    std::chrono::milliseconds silence_timeout{2000};
    bool automatic_statuses = true;
    bool camera_face = false;
  };
  Tuning tuning();
  void SetTuning(const Tuning& tuning);
  float StatisticsInterval();

  // The last recording message, for injected results.
  void RememberRecordingFunction(VantorMediaSdk::RecordingResultFunction function,
                                 uint32_t user_value);
  bool InjectRecordingResult(int command, const std::string& stream_id, int status);

  // Script entry points.
  void SetDevices(const std::vector<script::Device>& devices);
  bool AddDevice(const script::Device& device);
  bool RemoveDevice(const std::string& id);
  void FailNext(script::Failure kind, int count);
  std::vector<script::Call> Calls();
  bool WaitForCall(const std::string& operation, size_t skip, std::chrono::milliseconds bound);
  int DeliverFramesToAll(script::ObjectKind kind, int count, std::chrono::milliseconds bound);
  void HoldCalls(const std::string& operation);
  void ReleaseHeldCalls();
  void Reset();

 private:
  void StopEvents();
  void ShutdownObjects();
  void ReapGraveyard();
  void FireDeviceChange(const script::Device& device, VantorMediaSdk::DeviceState state);
  void ApplyScriptFile(const std::string& path);
  std::vector<script::Device> VisibleDevices();  // under mutex_

  std::mutex mutex_;
  std::condition_variable call_arrived_;
  script::State state_;
  Volumes volumes_;
  std::vector<script::Device> devices_;
  std::map<script::Failure, int> failures_;
  // Operations that take this long (milliseconds) after being logged.
  std::map<std::string, int> slow_calls_ms_;
  // Operations that raise this signal once logged.
  std::map<std::string, int> raise_on_;
  std::set<std::string> held_calls_;  // under mutex_
  std::condition_variable held_released_;
  // Kept only once a test has asked for the calls (Reset, Calls,
  // WaitForCall): the client ships this library, and a record kept there
  // would grow with every call for the life of the process.
  std::vector<script::Call> calls_;
  bool record_calls_ = false;
  std::mutex log_mutex_;  // the log file's lines and rotation
  std::string log_path_;
  VantorMediaSdk::IVantorDeviceStateCallback* device_callback_ = nullptr;
  std::vector<std::shared_ptr<SdkObject>> objects_;
  std::map<script::ObjectKind, int> created_;
  Tuning tuning_;
  VantorMediaSdk::RecordingResultFunction recording_function_ = nullptr;
  uint32_t recording_user_value_ = 0;
  std::mutex graveyard_mutex_;
  std::vector<std::pair<std::thread, std::shared_ptr<SdkObject>>> graveyard_;
  // The event thread, from Init to UnInit; null otherwise.
  platform::cef::RefPtr<platform::cef::TaskThread> events_;
};

// A new object of |Object|, made with |args| after its creation index and
// entered in the table; null when NextObjectIndex refuses.
template <class Object, class... Args>
Object* NewObject(script::ObjectKind kind, script::Failure failure, const Args&... args) {
  const int index = SimulatedSdk::Instance().NextObjectIndex(kind, failure);
  if (index < 0)
    return nullptr;
  auto object = std::make_shared<Object>(index, args...);
  SimulatedSdk::Instance().AddObject(object);
  return object.get();
}

}  // namespace media_sdk
}  // namespace platform

#endif  // PLATFORM_MEDIA_SDK_SIMULATED_SDK_H_
