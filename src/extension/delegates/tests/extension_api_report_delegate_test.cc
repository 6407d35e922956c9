/*
 * Checks the plug-in API and report delegates over log, time and report services that are built
 * anew for each test. The fixture sets them up in order of need: settings, logging, the
 * log-service helper, then the report manager, which is given a plain pointer to the helper.
 * TearDown goes the other way. The local time server holds its answers back for 1500 ms while the
 * manager's first wait is 300 ms, so tests can tell a call that waits from one that returns at
 * once.
 */
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/cef/task_runner.h"
#include "platform/cef/task_thread.h"
#include "src/browser/client_context.h"
#include "src/extension/delegates/extension_api_delegate_impl.h"
#include "src/extension/delegates/extension_report_delegate_impl.h"
#include "src/logging/logging.h"
#include "src/report/report_manager.h"
#include "src/settings/core_settings.h"
#include "src/sls_helper/sls_helper.h"
#include "testing/http/http_test_server.h"
#include "testing/support/temp_folder.h"

namespace Corvane {
namespace {

using namespace std::chrono_literals;

// A file that cannot be opened reads as empty text, so a check that a line is absent also passes
// when the file is missing.
std::string ReadWhole(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Does nothing; the report test only needs a non-null function to register.
void SendDone(const char*,
              int,
              unsigned int,
              unsigned int,
              const char*,
              const char*,
              const unsigned char*) {}

// Core services over a temp data folder and a time service that never answers
// in time.
class ApiDelegateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(time_server_.Start(), ::zarn_testing::HttpTestServer::kOk);
    ::zarn_testing::HttpRouteOptions stall;
    stall.delay = 1500ms;
    time_server_.Serve("POST", "/rest/api3.do", ::zarn_testing::HttpResponse::Text(200, "{}"), stall);
    time_server_.Serve("GET", "/rest/api3.do", ::zarn_testing::HttpResponse::Text(200, "{}"), stall);
    settings_.tn = "edu";
    settings_.data_folder = folder_.path();
    settings_.time_stamp_server_url =
        time_server_.Url("/rest/api3.do?api=mtop.common.getTimestamp");
    settings_.builtins.time_service_trusted_host = "127.0.0.1";
    settings::SetCoreSettings(settings_);
    logging::InitLogging("debug");
    sls_ = std::make_unique<sls_helper::SLSHelper>(settings_.builtins);
    ReportManager::Options options;
    options.first_wait_ms = 300;
    reports_ = std::make_unique<ReportManager>(std::make_shared<settings::CoreSettings>(settings_),
                                               sls_.get(), options);
  }
  void TearDown() override {
    // The manager goes first because it was given a plain pointer to the helper.
    reports_.reset();
    sls_.reset();
    logging::ShutdownLogging();
    // The spdlog registry lives as long as the process, and registering a name twice throws, so
    // loggers left from one test would disturb the next.
    spdlog::drop_all();
    settings::SetCoreSettings(settings::CoreSettings());
  }
  std::string LogFile(const std::string& stem) {
    return folder_.path() + "/zarnclient/tarvolesk/logs/edu/" + logging::MakeLogFileName(stem);
  }

  ::zarn_testing::TempFolder folder_;
  ::zarn_testing::HttpTestServer time_server_;
  settings::CoreSettings settings_;
  std::unique_ptr<sls_helper::SLSHelper> sls_;
  std::unique_ptr<ReportManager> reports_;
  ClientContext context_;
};

TEST_F(ApiDelegateTest, DeviceIdNeedsRoomForTheDigitsAndTheNul) {
  ExtensionApiDelegateImpl api(reports_.get(), &context_);
  // One byte short: 32 digits and the NUL need 33. The fill of 'z' shows that a refused call
  // writes nothing, not even a cut-off id.
  char small[32];
  std::memset(small, 'z', sizeof(small));
  EXPECT_EQ(api.GetDeviceId(small, 32), 0);
  // Built with an explicit length because the buffer holds no NUL.
  EXPECT_EQ(std::string(small, 32), std::string(32, 'z'));
  EXPECT_EQ(api.GetDeviceId(nullptr, 64), 0);
  char room[33];
  ASSERT_EQ(api.GetDeviceId(room, 33), 1);
  EXPECT_EQ(std::strlen(room), 32u);
  EXPECT_EQ(std::string(room).find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(ApiDelegateTest, LogLinesGoToTheirFilesAndBadLevelsWriteNothing) {
  ExtensionApiDelegateImpl api(reports_.get(), &context_);
  // Levels 7 and -1 lie outside the accepted range on either side; the warning at level 2 shows
  // that the log itself works.
  api.WriteLog(7, "level seven line");
  api.WriteLog(-1, "level minus one line");
  api.WriteLog(2, "main warning line");
  api.WriteLogTo(1, "own file line", "echo");
  api.WriteLogTo(1, "climbing line", "../echo");
  api.SetProxyData(
      "{\"data\":[{\"agency_ip\":\"10.0.0.1\",\"user_name\":\"u\",\"password\":\"s3cret\"}]}",
      "a=1");
  // Logging is shut down before the files are read, so lines still held in a buffer reach them.
  // TearDown shuts it down a second time.
  logging::ShutdownLogging();
  std::string main_log = ReadWhole(LogFile("zarn_client"));
  EXPECT_NE(main_log.find("main warning line"), std::string::npos);
  EXPECT_EQ(main_log.find("level seven line"), std::string::npos);
  EXPECT_EQ(main_log.find("level minus one line"), std::string::npos);
  EXPECT_EQ(main_log.find("s3cret"), std::string::npos);
  EXPECT_NE(ReadWhole(LogFile("echo")).find("own file line"), std::string::npos);
  EXPECT_EQ(main_log.find("climbing line"), std::string::npos);
  // The password must reach the proxy list although the log may not show it.
  EXPECT_EQ(context_.proxy_list().at("10.0.0.1").second, "s3cret");
}

TEST_F(ApiDelegateTest, ServerTimeDiffOnTheUiThreadReturnsAtOnceWhileTheServerStalls) {
  ExtensionApiDelegateImpl api(reports_.get(), &context_);
  auto ui = platform::cef::TaskThread::Create("ui");
  platform::cef::SetThreadTaskRunner(platform::cef::TID_UI, ui->GetTaskRunner());
  std::promise<std::chrono::milliseconds> elapsed;
  ui->GetTaskRunner()->PostTask([&] {
    auto start = std::chrono::steady_clock::now();
    api.GetServerTimeDiff();
    elapsed.set_value(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start));
  });
  // get() blocks until the task has set the value, so the locals the task captured by reference
  // outlive their use. The 500 ms bound lies well below the server's 1500 ms delay.
  EXPECT_LT(elapsed.get_future().get(), 500ms);
  // The UI id is cleared before the thread stops, so later calls no longer count as coming from
  // the UI thread.
  platform::cef::SetThreadTaskRunner(platform::cef::TID_UI, nullptr);
  ui->Stop();
  // Elsewhere it waits for the first request, bounded by the manager.
  EXPECT_EQ(api.GetServerTimeDiff(), 0);
}

TEST_F(ApiDelegateTest, ReportDelegateAnswers) {
  ExtensionReportDelegateImpl report(sls_.get(), &context_);
  EXPECT_EQ(report.Report("", "{\"a\":1}"), 1);
  EXPECT_EQ(report.Report(nullptr, "{\"a\":1}"), 1);
  // A null function is answered with 0, which is never a valid id here, as real ids are above 0.
  EXPECT_EQ(report.AddSendCallback(nullptr), 0);
  int first = report.AddSendCallback(&SendDone);
  int second = report.AddSendCallback(&SendDone);
  EXPECT_GT(first, 0);
  EXPECT_EQ(second, first + 1);
  report.RemoveSendCallback(first);
  report.RemoveSendCallback(second);
  // Removing an id that was not handed out must be harmless.
  report.RemoveSendCallback(999);
}

}  // namespace
}  // namespace Corvane
