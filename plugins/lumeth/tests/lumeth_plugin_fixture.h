// The real libLumeth.so in a temp extension folder live/<version>/ beside its
// manifest, libVantorMedia.so, libWystan.so and config.json, loaded by
// FakeExtensionHost, with HOME, TMPDIR and LOCALAPPDATA in a temp folder. The test links the
// same SDK (one copy is mapped), so it scripts what the plug-in sees.
#ifndef PLUGINS_LUMETH_TESTS_LUMETH_PLUGIN_FIXTURE_H_
#define PLUGINS_LUMETH_TESTS_LUMETH_PLUGIN_FIXTURE_H_

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <json/json.h>

#include "platform/base/whole_file.h"
#include "platform/media_sdk/media_sdk_script.h"
#include "platform/os/folders.h"
#include "testing/support/fake_extension_host.h"
#include "testing/support/temp_folder.h"

class LumethPluginFixture : public ::testing::Test {
 protected:
  static constexpr const char* kVersion = "1.0.0.1";

  void SetUp() override {
    platform::media_sdk::script::Reset();
    environment_.Set("HOME", home_.path());
    environment_.Set("TMPDIR", home_.path() + "/tmp");
    environment_.Set("LOCALAPPDATA", home_.path() + "/local");
    mkdir((home_.path() + "/tmp").c_str(), 0700);
    folder_ = "live/" + std::string(kVersion);
    const std::string bin = platform::os::GetProgramFolder();
    CopyInto(bin + "/libLumeth.so", folder_ + "/libLumeth.so");
    CopyInto(bin + "/libVantorMedia.so", folder_ + "/libVantorMedia.so");
    CopyInto(bin + "/libgui_thread.so", folder_ + "/libgui_thread.so");
    CopyInto(bin + "/libWystan.so", folder_ + "/libWystan.so");
    std::string manifest;
    ASSERT_TRUE(platform::base::ReadWholeFile(LUMETH_MANIFEST, &manifest));
    extensions_.WriteFile(folder_ + "/manifest.json", manifest);
    WriteConfig("{\"logPath\": \"" + home_.path() + "/\", \"version\": \"9.9.9.9\"}");
  }
  void TearDown() override {
    host_.reset();
    platform::media_sdk::script::Reset();
  }

  void WriteConfig(const std::string& text) {
    extensions_.WriteFile(folder_ + "/config.json", text);
  }
  std::string library_path() const { return extensions_.Path(folder_ + "/libLumeth.so"); }

  // Loads and initialises the plug-in.
  void Start() {
    ASSERT_EQ(host_->Load(library_path()), zarn_testing::FakeExtensionHost::kLoaded)
        << host_->load_error();
    ASSERT_EQ(host_->Initialize(), 0);
  }

  // One page call and its first answer.
  zarn_testing::RecordedAnswer Call(const std::string& method, const std::string& params) {
    return host_->CallMethod(method, params)->First();
  }

  // The records of the store of "live" once it holds |count| of them.
  std::vector<std::pair<std::string, std::string>> WaitForRows(size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      auto rows = host_->recovery().store("live")->rows();
      if (rows.size() >= count || std::chrono::steady_clock::now() > deadline)
        return rows;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // The records of the store once they equal |expected| (or the last seen
  // after a bound).
  std::vector<std::pair<std::string, std::string>> WaitForRowsToBe(
      const std::vector<std::pair<std::string, std::string>>& expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      auto rows = host_->recovery().store("live")->rows();
      if (rows == expected || std::chrono::steady_clock::now() > deadline)
        return rows;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::vector<std::string> LogTexts() {
    std::vector<std::string> texts;
    for (const auto& line : host_->api().log_lines())
      texts.push_back(line.text);
    return texts;
  }

  void CopyInto(const std::string& from, const std::string& relative) {
    std::string bytes;
    ASSERT_TRUE(platform::base::ReadWholeFile(from, &bytes)) << from;
    chmod(extensions_.WriteFile(relative, bytes).c_str(), 0755);
  }

  zarn_testing::TempFolder home_;
  zarn_testing::TempFolder extensions_;
  zarn_testing::ScopedEnvironment environment_;
  std::string folder_;
  std::unique_ptr<zarn_testing::FakeExtensionHost> host_ =
      std::make_unique<zarn_testing::FakeExtensionHost>();
};

#endif  // PLUGINS_LUMETH_TESTS_LUMETH_PLUGIN_FIXTURE_H_
