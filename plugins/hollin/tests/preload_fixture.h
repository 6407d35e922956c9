// A manager with real tools behind recording wrappers, a recording host and a
// loopback HTTPS server, for the queue and task tests.
#ifndef PLUGINS_HOLLIN_TESTS_PRELOAD_FIXTURE_H_
#define PLUGINS_HOLLIN_TESTS_PRELOAD_FIXTURE_H_

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "plugins/hollin/preload_manager.h"
#include "plugins/scaffold/extension_context.h"
#include "testing/http/http_test_server.h"
#include "testing/support/fake_clock.h"
#include "testing/support/fake_extension_host.h"
#include "testing/support/temp_folder.h"

namespace hollin_test {

struct WorkStatusEvent {
  std::string status;
  std::string msg;
  std::string id;
  std::string taskId;
};

class PreloadFixture : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  // A fresh manager over |tools| (the wrappers unless changed), configured
  // with the temp folders and |threads|.
  void MakeManager(int threads = 3);
  void DestroyManager();

  // Writes a script at |name| in the temp folder and answers its path.
  std::string WriteScript(const std::string& name, const std::string& body);
  // Each run of a wrapped tool: its arguments, without the program.
  std::vector<std::vector<std::string>> ToolRuns(const std::string& tool);

  // The item of a full package at |path| on the server.
  Json::Value FullItem(const std::string& name,
                       const std::string& path,
                       const std::string& bytes,
                       const std::string& md5 = "");
  std::string WorkList(const std::vector<Json::Value>& items);

  std::vector<WorkStatusEvent> WorkStatuses();
  std::vector<std::string> EventNames();
  bool WaitForWorkStatuses(size_t count, std::chrono::milliseconds bound = std::chrono::seconds(30));
  // setWorkList + startAllWork, then the first |count| results.
  std::vector<WorkStatusEvent> Run(const std::vector<Json::Value>& items, size_t count = 1);

  std::string DownloadRoot() const { return temp_.Path("dl"); }
  std::string UnzipRoot() const { return temp_.Path("unzip"); }
  std::string Origin() const { return temp_.Path("origin"); }

  zarn_testing::TempFolder temp_;
  zarn_testing::FakeExtensionHost host_;
  zarn_testing::FakeClock clock_;
  ExtensionContext context_;
  zarn_testing::HttpTestServer server_{zarn_testing::HttpTestServer::Scheme::kHttps};
  // On 127.0.0.2 at server_'s port, for the address path.
  std::unique_ptr<zarn_testing::HttpTestServer> second_server_;
  qeb::preload::ToolSettings tools_;
  std::shared_ptr<qeb::preload::PreloadManager> manager_;
  std::string ca_path_;
};

// Bytes of a zip holding |entries| (name, content).
std::string ZipOf(const std::vector<std::pair<std::string, std::string>>& entries);
std::string Md5(const std::string& bytes);

}  // namespace hollin_test

#endif  // PLUGINS_HOLLIN_TESTS_PRELOAD_FIXTURE_H_
