// An engine from the static library with a fake host, temp program, plug-in
// and data folders, a sleeper that only records, and a file-system seam a
// test can make fail.
#ifndef PLUGINS_AMBREL_TESTS_ENGINE_FIXTURE_H_
#define PLUGINS_AMBREL_TESTS_ENGINE_FIXTURE_H_

#include <gtest/gtest.h>
#include <json/json.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plugins/ambrel/default_extension_engine_win.h"
#include "plugins/ambrel/file_system_seam.h"
#include "platform/base/sleeper.h"
#include "plugins/scaffold/extension_context.h"
#include "testing/support/fake_extension_host.h"
#include "testing/support/recording_callbacks.h"
#include "testing/support/recording_sleeper.h"
#include "testing/support/temp_folder.h"

namespace ambrel_test {

using RecordingSleeper = ::zarn_testing::RecordingSleeper;

// Fails the calls whose target path contains |fail_fragment|.
class FaultyFileSystem : public ambrel::FileSystemSeam {
 public:
  std::string fail_rename;
  std::string fail_copy;
  std::string fail_create;

  bool Rename(const std::string& from, const std::string& to, std::error_code* error) override;
  bool CopyFile(const std::string& from, const std::string& to, std::error_code* error) override;
  bool CreateFolders(const std::string& folder, std::error_code* error) override;
};

// The fake host's network, which can also answer a request inside
// StartRequest, before the id has reached the caller, as a host may.
class ScriptedNetwork : public zarn_testing::FakeNetworkDelegate {
 public:
  int StartRequest(const char* url,
                   int url_length,
                   const char* options,
                   int options_length,
                   const char* body,
                   int body_length,
                   RequestClient* client) override;
  std::function<void(int id, RequestClient* client)> on_start;
};

class EngineHost : public zarn_testing::FakeExtensionHost {
 public:
  ScriptedNetwork& network() { return scripted_network_; }
  zarn::extension::IExtensionNetworkDelegate* GetNetworkDelegate() override {
    if (on_get_network)
      on_get_network();
    return &scripted_network_;
  }
  // Runs whenever the engine asks for the network delegate, on the asking thread.
  std::function<void()> on_get_network;

 private:
  ScriptedNetwork scripted_network_;
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes app.json into the program folder: tn "tn1", pn "pn1" and the
  // given server.
  void WriteAppConfig(const std::string& server_url = "http://127.0.0.1:1");
  void StartEngine();
  std::shared_ptr<zarn_testing::RecordingMethodCallback> Call(const std::string& method,
                                                         const std::string& params);
  // The single answer of a synchronous call.
  zarn_testing::RecordedAnswer CallOnce(const std::string& method, const std::string& params);

  std::string DataPath(const std::string& relative) const;
  static Json::Value Parse(const std::string& text);

  zarn_testing::TempFolder program_;
  zarn_testing::TempFolder plugin_;
  zarn_testing::TempFolder data_;
  RecordingSleeper sleeper_;
  FaultyFileSystem file_system_;
  EngineHost host_;
  ExtensionContext context_;
  std::unique_ptr<ems::DefaultExtensionEngineWin> engine_;
  std::vector<std::shared_ptr<zarn_testing::RecordingMethodCallback>> callbacks_;
};

}  // namespace ambrel_test

#endif  // PLUGINS_AMBREL_TESTS_ENGINE_FIXTURE_H_
