// The one instance behind the free functions and the script: device table,
// kept state, scripted failures, the call log and the SDK's own log file.
#ifndef PLATFORM_MEDIA_SDK_SIMULATED_SDK_H_
#define PLATFORM_MEDIA_SDK_SIMULATED_SDK_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cef/task_thread.h"
#include "platform/media_sdk/media_sdk_script.h"
#include "platform/media_sdk/vantor_media_sdk.h"

namespace platform {
namespace media_sdk {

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
  void RecordCall(const std::string& object, const std::string& operation,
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

  // Script entry points.
  void SetDevices(const std::vector<script::Device>& devices);
  bool AddDevice(const script::Device& device);
  bool RemoveDevice(const std::string& id);
  void FailNext(script::Failure kind, int count);
  std::vector<script::Call> Calls();
  bool WaitForCall(const std::string& operation, size_t skip, std::chrono::milliseconds bound);
  void Reset();

 private:
  void StopEvents();
  void FireDeviceChange(const script::Device& device, VantorMediaSdk::DeviceState state);
  void ApplyScriptFile(const std::string& path);
  std::vector<script::Device> VisibleDevices();  // under mutex_

  std::mutex mutex_;
  std::condition_variable call_arrived_;
  script::State state_;
  Volumes volumes_;
  std::vector<script::Device> devices_;
  std::map<script::Failure, int> failures_;
  std::vector<script::Call> calls_;
  std::string log_path_;
  VantorMediaSdk::IVantorDeviceStateCallback* device_callback_ = nullptr;
  // The event thread, from Init to UnInit; null otherwise.
  platform::cef::RefPtr<platform::cef::TaskThread> events_;
};

}  // namespace media_sdk
}  // namespace platform

#endif  // PLATFORM_MEDIA_SDK_SIMULATED_SDK_H_
