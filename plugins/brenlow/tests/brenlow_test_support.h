// An in-process Brenlow over the simulated SDK: the static library's own
// extension object (with a short hold window) given a FakeExtensionHost as
// its host, and helpers to call it and read what the SDK received.
#ifndef PLUGINS_BRENLOW_TESTS_BRENLOW_TEST_SUPPORT_H_
#define PLUGINS_BRENLOW_TESTS_BRENLOW_TEST_SUPPORT_H_

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugins/brenlow/extension_impl.h"
#include "testing/support/fake_extension_host.h"
#include "testing/support/temp_folder.h"
#include "zego/zego_script.h"

namespace brenlow_testing {

// A host whose media stream and crash-recovery delegates can be withheld.
class BrenlowHost : public zarn_testing::FakeExtensionHost {
 public:
  bool withhold_media = false;
  bool withhold_recovery = false;
  bool withhold_sink = false;
  zarn::extension::IExtensionMediaStreamDelegate* GetMediaStreamDelegate() override {
    return withhold_media ? nullptr : FakeExtensionHost::GetMediaStreamDelegate();
  }
  zarn::extension::IExtensionCrashRecoveryDelegate* GetCrashRecoveryDelegate() override {
    return withhold_recovery ? nullptr : FakeExtensionHost::GetCrashRecoveryDelegate();
  }
  zarn::extension::IExtensionEventNotify* GetEventNotify() override {
    return withhold_sink ? nullptr : FakeExtensionHost::GetEventNotify();
  }
};

// "<extensiion_recovery>key:data</extensiion_recovery>" for each row.
std::string RecordText(const std::vector<std::pair<std::string, std::string>>& rows);

// A valid StartEngine parameter text with a 32-byte signature.
std::string StartEngineParams(int business_type = 2);
std::string Signature32();

// Names of the SDK calls since the last ClearCalls, in order.
std::vector<std::string> CallNames();
// The arguments of the calls named |name|, compact JSON each.
std::vector<std::string> CallArgs(const std::string& name);
// The SDK calls since the last ClearCalls, as "name:compact json".
std::vector<std::string> CallsSeen();
// The answer text of {"ret": value}.
std::string Ret(const std::string& value);

class BrenlowTest : public ::testing::Test {
 protected:
  BrenlowTest();
  ~BrenlowTest() override;

  // Initialize with the host (and its sink unless withheld).
  int Initialize();
  std::shared_ptr<zarn_testing::RecordingMethodCallback> Call(const std::string& method,
                                                              const std::string& params);
  // Calls and waits for the one answer; "S:<text>" or "F<code>:<text>".
  std::string Answer(const std::string& method, const std::string& params);
  // StartEngine answered with success, and the call log cleared after it.
  void StartEngine();
  // Waits until the backup writer has saved |count| rows.
  bool WaitForRows(size_t count);
  std::vector<std::pair<std::string, std::string>> Rows();
  std::vector<std::string> LogTexts();
  bool HasLog(const std::string& text);
  // The events the sink received, as "name|data".
  std::vector<std::string> Events();

  zarn_testing::TempFolder app_data_;
  zarn_testing::ScopedEnvironment env_;
  BrenlowHost host_;
  std::unique_ptr<brenlow::ExtensionImpl> impl_;
  std::vector<std::shared_ptr<zarn_testing::RecordingMethodCallback>> callbacks_;
};

}  // namespace brenlow_testing

#endif  // PLUGINS_BRENLOW_TESTS_BRENLOW_TEST_SUPPORT_H_
