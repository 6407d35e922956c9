// A report log killed at random points while it stores failed records leaves
// whole files and whole lines, and a fresh process delivers each stored line
// once.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "NetworkService.h"
#include "ZariWrapper.h"
#include "longlink/longlink_kit.h"
#include "task/LogHandle.h"
#include "testing/chat_services/chat_services.h"
#include "testing/support/child_process_runner.h"
#include "testing/support/temp_folder.h"
#include "testing/support/wait_until.h"
#include "platform/base/json.h"

namespace jw_chat {
namespace {

namespace fs = std::filesystem;
using Service = zarn_testing::ChatServices::Service;

// Checks that a stored report log survives a sudden kill. Each of 20 rounds starts a child whose
// records the loopback log server refuses, kills it after a random delay and reads the files it
// left. The rounds share one folder, so later children work on what earlier ones stored. Then the
// server accepts again, and a record made by this process sets off the delivery of the stored
// lines, which are compared with the bodies the server received.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool ParsesWhole(const std::string& text, Json::Value& value) {
  // Text after the first JSON value counts as a failure, so two records run together on one line,
  // such as {}{}, do not pass as one.
  platform::base::JsonLimits whole;
  whole.refuse_trailing_text = true;
  return platform::base::ParseJsonStatus(text, &value, whole) == platform::base::kJsonOk;
}

// Every line whole: ended by a line feed and a JSON record marked expired.
std::vector<std::string> WholeLines(const std::string& content) {
  std::vector<std::string> lines;
  // std::getline() also returns a last line that has no line feed, so a cut-off tail must be
  // caught here. Empty text passes.
  EXPECT_TRUE(content.empty() || content.back() == '\n');
  std::istringstream in(content);
  for (std::string line; std::getline(in, line);) {
    Json::Value record;
    EXPECT_TRUE(ParsesWhole(line, record)) << line;
    EXPECT_EQ(record["pridata"]["expired"].asString(), "true") << line;
    lines.push_back(line);
  }
  return lines;
}

TEST(ReportLogKill, KilledWhileStoringLeavesWholeFilesAndLines) {
  zarn_testing::TempFolder folder;
  zarn_testing::ChatServices services("app-1", "key-1");
  ASSERT_EQ(services.Start(), zarn_testing::HttpTestServer::kOk);
  zarn_testing::ChatServices::Behaviour refuse;
  refuse.status = 500;
  services.SetBehaviour(Service::kLog, refuse);
  const fs::path stored = fs::path(folder.path()) / "ZedaZuvLog";
  const fs::path summaryPath = stored / "LogError.txt";
  const fs::path failLogPath = stored / "FailLog.txt";

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delayMs(0, 40);
  for (int round = 1; round <= 20; ++round) {
    // Taken before the child starts, so that earlier rounds do not count: with 6 requests so far,
    // the wait below needs 8.
    const size_t before = services.RequestCount(Service::kLog);
    zarn_testing::ScopedChildProcess child;
    platform::os::SpawnOptions options;
    options.argv = {QUILLET_REPORT_LOG_CHILD, folder.path(), std::to_string(services.port())};
    // The child loops until it is killed, so it must not outlive a test that stops early.
    options.die_with_parent = true;
    ASSERT_EQ(child.Start(options), 0);
    // Storing has begun once both addresses refused a record of this child.
    ASSERT_TRUE(services.WaitForRequests(Service::kLog, before + 2, std::chrono::seconds(20)));
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
    child.Kill();
    std::printf("kill %d/20: %zu log requests so far\n", round,
                services.RequestCount(Service::kLog));
    std::fflush(stdout);

    Json::Value summary;
    // A kill before the first summary was written may leave no file, which is accepted; a file
    // that is there must hold one whole JSON object.
    if (fs::exists(summaryPath)) {
      ASSERT_TRUE(ParsesWhole(ReadFile(summaryPath), summary)) << ReadFile(summaryPath);
      EXPECT_TRUE(summary.isObject());
    }
    WholeLines(ReadFile(failLogPath));
  }

  // A fresh process (this one) delivers what is stored. A file that grew past
  // its bound with the last record is discarded whole instead.
  const std::string stored_lines = ReadFile(failLogPath);
  const bool within_bound = static_cast<int64_t>(stored_lines.size()) <= LogHandle::kFailLogLimit;
  const std::vector<std::string> lines = WholeLines(stored_lines);
  // Without a stored line the loop at the end would check nothing and still pass.
  ASSERT_FALSE(lines.empty());
  services.SetBehaviour(Service::kLog, zarn_testing::ChatServices::Behaviour());
  // Dropping the refused requests keeps the children's attempts out of LogBodies(), where they
  // would raise the counts below.
  services.server().ClearRequests();
  ZariWrapper* engine = ZariWrapper::GetInstance();
  ASSERT_EQ(engine->Init("app-1", "key-1", folder.path(), kDAZuzaRoleStudent), 0);
  JWSDKProperty property;
  property.logServer = {"http", "127.0.0.1", "127.0.0.1", "/log", services.port()};
  engine->SetSDKProperty(property);
  LogReport report;
  Json::Value privateData(Json::objectValue);
  privateData["fresh"] = 1;
  NetworkService::GetInstance()->GetLogHandle().MakeLogRecord(report, privateData, 0);
  ASSERT_TRUE(
      zarn_testing::WaitUntil([&] { return !fs::exists(failLogPath); }, std::chrono::seconds(20)));
  // A multiset keeps repeats: a line sent twice counts 2 and fails, where a set would hide it.
  std::multiset<std::string> delivered;
  for (const std::string& body : services.LogBodies())
    delivered.insert(body);
  for (const std::string& line : lines)
    EXPECT_EQ(delivered.count(line), within_bound ? 1u : 0u) << line;
  EXPECT_FALSE(fs::exists(summaryPath));
  ZariWrapper::ReleaseInstance();
  base_chat::DefaultKit().Destroy();
}

}  // namespace
}  // namespace jw_chat
