// The running Lumeth engine the benchmarks drive: the extension object with a
// fake host, one camera of a given size and the simulated SDK in stepped
// frame mode, plus a callback that counts answers and the process CPU clock.
#ifndef PLUGINS_LUMETH_BENCHMARKS_RUNNING_ENGINE_H_
#define PLUGINS_LUMETH_BENCHMARKS_RUNNING_ENGINE_H_

#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

#include <json/json.h>

#include "platform/media_sdk/media_sdk_script.h"
#include "plugins/lumeth/extension_impl.h"
#include "testing/support/fake_extension_host.h"
#include "testing/support/temp_folder.h"
#include "platform/base/json.h"

namespace lumeth_benchmark {

namespace script = platform::media_sdk::script;

class CountingCallback : public zarn::extension::IExtensionMethodCallback {
 public:
  void OnFailed(int code, const char* text, int) override {
    ++answers;
    last = std::to_string(code) + " " + text;
  }
  void OnSucceed(const char* text, int) override {
    ++answers;
    last = text;
  }
  int64_t answers = 0;
  std::string last;
};

inline double ProcessCpuSeconds() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

// The extension object with a host, one camera of the given size, and the
// SDK started in stepped mode.
struct Running {
  Running(int width, int height) {
    environment.Set("HOME", home.path());
    environment.Set("TMPDIR", home.path());
    script::Reset();
    std::vector<script::Device> devices = script::DefaultDevices();
    for (script::Device& device : devices) {
      if (device.type == VantorMediaSdk::DEVICE_CAMERA)
        device.resolutions = {{width, height, 30}};
    }
    script::SetDevices(devices);
    script::SetFrameMode(script::FrameMode::kStepped);
    extension.Initialize(&host, &events);
    host.media().set_frames_kept_per_path(1);
    Call("StartEngine", R"({"appId": "a"})");
  }
  ~Running() {
    extension.Uninitialize();
    script::Reset();
  }
  // Creates a capturer or player and answers the "{\"id\": N" that starts the
  // parameters of its later calls; ids rise across the benchmark's runs.
  std::string Create(const std::string& method, const std::string& params) {
    Call(method, params);
    Json::Value answer;
    platform::base::ParseJson(callback.last, &answer);
    return "{\"id\": " + std::to_string(answer["id"].asInt());
  }
  void Call(const std::string& method, const std::string& params) {
    extension.CallMethod(method.c_str(), static_cast<int>(method.size()), params.c_str(),
                         static_cast<int>(params.size()), &callback);
  }
  zarn_testing::TempFolder home;
  zarn_testing::ScopedEnvironment environment;
  zarn_testing::FakeExtensionHost host;
  zarn_testing::RecordingEventNotify events;
  CountingCallback callback;
  lumeth::ExtensionImpl extension;
};

}  // namespace lumeth_benchmark

#endif  // PLUGINS_LUMETH_BENCHMARKS_RUNNING_ENGINE_H_
