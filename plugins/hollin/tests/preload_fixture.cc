/*
 * Sets up a preload manager that runs real curl, 7z and bspatch through logging shell scripts and
 * downloads from a local HTTPS server. A test may adjust tools_ after SetUp, then calls
 * MakeManager and passes items to Run, which queues them, starts the work and polls the events
 * recorded by host_. Results are read from those events and from the scripts' logs, both of which
 * accumulate over a test. The manager and the process-wide reporter point into the fixture, so
 * teardown releases them before the fixture's members go.
 */
#include "plugins/hollin/tests/preload_fixture.h"

#include <sys/stat.h>

#include <QString>

#include <fstream>
#include <sstream>

#include "platform/base/json.h"
#include "platform/base/md5.h"
#include "plugins/hollin/data_reporter.h"
#include "plugins/hollin/downloader_engine.h"
#include "plugins/hollin/downloader_helpers.h"
#include "testing/support/recording_sleeper.h"
#include "testing/support/wait_until.h"
#include "testing/support/zip_builder.h"

namespace hollin_test {

std::string ZipOf(const std::vector<std::pair<std::string, std::string>>& entries) {
  return zarn_testing::ZipBytes(entries);
}

std::string Md5(const std::string& bytes) {
  return platform::base::Md5Hex(bytes);
}

void PreloadFixture::SetUp() {
  ASSERT_EQ(server_.Start(), zarn_testing::HttpTestServer::kOk);
  ca_path_ = temp_.Path("ca.pem");
  ASSERT_EQ(server_.WriteCaCertificate(ca_path_), zarn_testing::HttpTestServer::kOk);
  context_.Attach(&host_, &host_.events());
  // The reporter is a singleton that outlives each test, so state from an earlier one is cleared
  // before it gets this fixture's context.
  data_reporter::GetInstance()->ResetForTesting();
  data_reporter::GetInstance()->SetHost(&context_, host_.GetReportDelegate());

  // Each wrapper records its arguments, one per line, then runs the real tool.
  for (const char* tool : {"curl", "7z", "bspatch"}) {
    // A run with the arguments -o x is logged as the lines "-o", "x" and "--end--". Logging comes
    // first, so a run that is killed later is still recorded. exec then replaces the shell, so
    // signals and the exit status belong to the tool itself.
    const std::string log = temp_.Path(std::string("runs_") + tool);
    WriteScript(std::string("wrap_") + tool,
                "printf '%s\\n' \"$@\" >> '" + log + "'\necho --end-- >> '" + log +
                    "'\nexec /usr/bin/" + tool + " \"$@\"\n");
  }
  tools_.curlPath = temp_.Path("wrap_curl");
  tools_.sevenZipPath = temp_.Path("wrap_7z");
  tools_.bspatchPath = temp_.Path("wrap_bspatch");
  tools_.caBundle = ca_path_;
  tools_.curlConnectTimeoutMs = 5000;
  tools_.curlStallTimeoutMs = 30000;
  tools_.toolTimeoutMs = 60000;
  tools_.sleeper = std::make_shared<zarn_testing::RecordingSleeper>();
}

// The manager goes first because it holds pointers to context_ and clock_. The reporter lets go of
// the context next, and only then is that detached.
void PreloadFixture::TearDown() {
  DestroyManager();
  data_reporter::GetInstance()->ResetForTesting();
  context_.Detach();
}

std::string PreloadFixture::WriteScript(const std::string& name, const std::string& body) {
  const std::string path = temp_.WriteFile(name, "#!/bin/sh\n" + body);
  chmod(path.c_str(), 0755);
  return path;
}

// A run counts only once its end marker is read; arguments after the last marker are dropped. An
// argument that contains a line break would come back as several.
std::vector<std::vector<std::string>> PreloadFixture::ToolRuns(const std::string& tool) {
  std::vector<std::vector<std::string>> runs;
  std::istringstream in(temp_.ReadFile("runs_" + tool));
  std::vector<std::string> run;
  std::string line;
  while (std::getline(in, line)) {
    if (line == "--end--") {
      runs.push_back(run);
      run.clear();
    } else {
      run.push_back(line);
    }
  }
  return runs;
}

// Hands tools_ over as it is now, so a test changes the settings before this call. The folders are
// passed hex-encoded, and the rate as text with its unit.
void PreloadFixture::MakeManager(int threads) {
  DestroyManager();
  manager_ = std::make_shared<qeb::preload::PreloadManager>(nullptr, &context_, tools_, &clock_);
  manager_->setStatusCallback(&ems::DownloaderEngine::OnWorkStatus);
  Json::Value config(Json::objectValue);
  config["downloadRootDir"] = hollin::HexEncode(DownloadRoot());
  config["unzipRootDir"] = hollin::HexEncode(UnzipRoot());
  config["downloadOriginPath"] = hollin::HexEncode(Origin());
  config["unzipOriginPath"] = hollin::HexEncode(Origin());
  config["limitRate"] = "123k";
  config["threadNum"] = threads;
  QString error;
  // A failed ASSERT leaves only this helper; the calling test goes on with manager_ set.
  ASSERT_TRUE(manager_->setExternInfo(
      QByteArray::fromStdString(platform::base::WriteCompactJson(config)), &error));
}

// destroy() is called explicitly because reset() drops just this reference, and others may exist.
// Repeated calls do nothing.
void PreloadFixture::DestroyManager() {
  if (manager_)
    manager_->destroy();
  manager_.reset();
}

// An empty |md5| means the true digest of |bytes|; passing another one describes a package whose
// content does not match.
Json::Value PreloadFixture::FullItem(const std::string& name,
                                     const std::string& path,
                                     const std::string& bytes,
                                     const std::string& md5) {
  Json::Value item(Json::objectValue);
  item["taskId"] = "task-" + name;
  Json::Value full(Json::objectValue);
  full["resourceUrl"] = path;
  full["resourceName"] = name;
  full["resourceMd5"] = md5.empty() ? Md5(bytes) : md5;
  full["resourceSize"] = static_cast<Json::Int64>(bytes.size());
  full["host"]["cdns"].append(server_.BaseUrl());
  item["fullInfo"] = full;
  return item;
}

std::string PreloadFixture::WorkList(const std::vector<Json::Value>& items) {
  Json::Value list(Json::objectValue);
  // Set explicitly so that no items give an empty array instead of a missing "list".
  list["list"] = Json::Value(Json::arrayValue);
  for (const auto& item : items)
    list["list"].append(item);
  return platform::base::WriteCompactJson(list);
}

std::vector<WorkStatusEvent> PreloadFixture::WorkStatuses() {
  std::vector<WorkStatusEvent> statuses;
  for (const auto& event : host_.events().events()) {
    Json::Value name, data;
    if (!platform::base::ParseJson(event.event, &name) || name["event_name"] != "WorkStatus")
      continue;
    // EXPECT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(platform::base::ParseJson(event.data, &data));
    statuses.push_back({data["status"].asString(), data["msg"].asString(), data["id"].asString(),
                        data["taskId"].asString()});
  }
  return statuses;
}

std::vector<std::string> PreloadFixture::EventNames() {
  std::vector<std::string> names;
  for (const auto& event : host_.events().events()) {
    Json::Value name;
    if (platform::base::ParseJson(event.event, &name))
      names.push_back(name["event_name"].asString());
  }
  return names;
}

bool PreloadFixture::WaitForWorkStatuses(size_t count, std::chrono::milliseconds bound) {
  return zarn_testing::WaitUntil([&] { return WorkStatuses().size() >= count; }, bound);
}

// |count| includes results from earlier runs in the same test, and the answer may hold more than
// |count| entries.
std::vector<WorkStatusEvent> PreloadFixture::Run(const std::vector<Json::Value>& items,
                                                 size_t count) {
  QString error;
  EXPECT_TRUE(manager_->setWorkList(QByteArray::fromStdString(WorkList(items)), &error))
      << error.toStdString();
  EXPECT_TRUE(manager_->startAllWork(&error)) << error.toStdString();
  EXPECT_TRUE(WaitForWorkStatuses(count));
  return WorkStatuses();
}

}  // namespace hollin_test
