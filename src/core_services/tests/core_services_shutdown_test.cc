/*
 * Runs the report, log and monitor services against loopback servers and checks what shutdown
 * leaves behind: delivered records, a thread count back at its starting value and, where a server
 * misbehaves, a bounded wait. SetUp starts the sink and fills the settings from it. Each test then
 * notes the thread count, calls StartServices and hands the running objects to Shutdown. Changes
 * to the sink or the settings come before StartServices, because the services are built from them
 * there.
 */
#include "src/core_services/core_services_shutdown.h"

#include <dirent.h>
#include <json/json.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "src/logging/logging.h"
#include "src/report/report_manager.h"
#include "src/settings/core_settings.h"
#include "src/sls_helper/sls_helper.h"
#include "src/util/process_monitor.h"
#include "testing/core_services/sls_sink.h"
#include "testing/http/http_test_server.h"
#include "testing/support/temp_folder.h"
#include "testing/support/process_probe.h"
#include "platform/base/json.h"

namespace {

using std::chrono::milliseconds;


class CoreServicesShutdownTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, sink_.Start());
    sink_.WriteCaCertificate(temp_.Path("ca.pem"));
    settings_.tn = "edu";
    settings_.data_folder = temp_.path();
    settings_.builtins.ca_bundle = temp_.Path("ca.pem");
    settings_.builtins.sls_endpoint = sink_.Endpoint();
    settings_.builtins.time_service_trusted_host = "127.0.0.1";
    // Nothing normally listens on port 1, so a time fetch fails quickly unless a test points this
    // URL at a server of its own.
    settings_.time_stamp_server_url = "https://127.0.0.1:1/rest/api3.do";
    settings_.builtins.http_connect_timeout_ms = 500;
    settings_.builtins.shutdown_flush_timeout_ms = 1500;
    // Publishes the settings for code that reads the global ones. A test that edits settings_
    // afterwards has to call this again, as the silent time service test does.
    settings::SetCoreSettings(settings_);
  }

  void TearDown() override {
    // Empties spdlog's registry, so that the next test's InitLogging does not meet loggers
    // registered by this one.
    spdlog::drop_all();
    settings::SetCoreSettings(settings::CoreSettings());
  }

  // Services as a host runs them: the log writer, records queued on the
  // report worker, the clock watcher and a monitor that reports often.
  void StartServices() {
    logging::InitLogging("debug");
    sls_ = std::make_unique<sls_helper::SLSHelper>(settings_.builtins);
    ReportManager::Options report_options;
    report_options.retry_wait_ms = 10;
    report_options.first_wait_ms = 100;
    manager_ = std::make_unique<ReportManager>(
        std::make_shared<settings::CoreSettings>(settings_), sls_.get(), report_options);
    ASSERT_TRUE(manager_->StartClockWatcher());
    util::ProcessMonitor::Options monitor_options;
    // A period of one millisecond makes it likely that the monitor is in the middle of reporting
    // when shutdown begins.
    monitor_options.period_ms = 1;
    monitor_options.report = [this](const std::string& name, const Json::Value& value) {
      manager_->ReportEvent(name, value);
    };
    monitor_options.server_time_diff = [this] { return manager_->GetServerTimeDiffNonBlocking(); };
    monitor_ = std::make_unique<util::ProcessMonitor>(monitor_options);
    monitor_->Start();
    for (int i = 0; i < 20; ++i)
      manager_->ReportProcessStart("browser", "start");
    LOG(INFO) << "[CoreServicesShutdownTest] started";
  }

  void Shutdown() {
    // The struct carries plain pointers. The fixture keeps ownership, so the objects still exist
    // after the call and are destroyed with the test.
    core_services::Services services;
    services.monitor = monitor_.get();
    services.report_manager = manager_.get();
    services.sls = sls_.get();
    core_services::ShutdownCoreServices(services);
  }

  // The sink gets the same keys and IV as the built-in settings, so it can check and decrypt what
  // the services send.
  zarn_testing::SlsSink sink_{settings::BuiltinSettings().sls_access_key_id,
                         settings::BuiltinSettings().sls_access_key_secret,
                         settings::BuiltinSettings().record_aes_key,
                         settings::BuiltinSettings().record_aes_iv};
  zarn_testing::TempFolder temp_;
  settings::CoreSettings settings_;
  // Members are destroyed in reverse order: the monitor, whose callbacks use manager_, goes first,
  // then the manager, which was given a raw pointer to sls_. Keep this order of declaration.
  std::unique_ptr<sls_helper::SLSHelper> sls_;
  std::unique_ptr<ReportManager> manager_;
  std::unique_ptr<util::ProcessMonitor> monitor_;
};

TEST_F(CoreServicesShutdownTest, QueuedRecordsAreSentAndEveryThreadIsJoined) {
  // Counted after SetUp, so threads the sink is already running belong to the baseline.
  int threads_before = zarn_testing::ThreadCount();
  StartServices();
  EXPECT_GT(zarn_testing::ThreadCount(), threads_before);
  Shutdown();
  EXPECT_EQ(threads_before, zarn_testing::ThreadCountSettlesAt(threads_before));

  // Every record posted before the call reached the service.
  size_t starts = 0;
  // The monitor reports events too, so the total varies; counting just the "start" events gives
  // the 20 queued by StartServices.
  for (const auto& record : sink_.Records()) {
    Json::Value value;
    platform::base::ParseJson(record.content, &value);
    if (value["lc"]["event_name"].asString() == "start")
      ++starts;
  }
  EXPECT_EQ(20u, starts);
  EXPECT_EQ(0u, sink_.RejectedCount());
}

TEST_F(CoreServicesShutdownTest, DeadLogServiceDoesNotHoldShutdown) {
  // Set before the services start, so that no record gets through first.
  sink_.DropConnections(true);
  int threads_before = zarn_testing::ThreadCount();
  StartServices();
  auto start = std::chrono::steady_clock::now();
  Shutdown();
  // The flush time, plus the record tasks' own bounded requests.
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(8000));
  EXPECT_EQ(threads_before, zarn_testing::ThreadCountSettlesAt(threads_before));
}

// A time service that accepts the request and never answers: the fetch is aborted at shutdown
// instead of running out its three time-outs.
TEST_F(CoreServicesShutdownTest, SilentTimeServiceDoesNotHoldShutdown) {
  zarn_testing::HttpTestServer time_service(zarn_testing::HttpTestServer::Scheme::kHttps);
  ASSERT_EQ(time_service.Start(), zarn_testing::HttpTestServer::kOk);
  zarn_testing::HttpRouteOptions held;
  held.hold_until_released = true;
  // The hold may last 20 seconds, well over the 8 second limit below, so a shutdown that waited
  // for the answer would fail the test.
  held.release_bound = milliseconds(20000);
  time_service.Serve("POST", "/rest/api3.do",
                     zarn_testing::HttpResponse::Text(200, "{\"data\":{\"t\":\"1\"}}"), held);
  // One authority file for both loopback services.
  temp_.WriteFile("ca.pem", temp_.ReadFile("ca.pem") + time_service.CaCertificatePem());
  settings_.time_stamp_server_url = time_service.Url("/rest/api3.do");
  // With a 60 second request limit, an ordinary time-out cannot be what ends the fetch in time.
  settings_.builtins.http_total_timeout_ms = 60000;
  settings::SetCoreSettings(settings_);

  int threads_before = zarn_testing::ThreadCount();
  StartServices();
  manager_->GetServerTimeDiffNonBlocking();
  // Shutdown must begin while the fetch is in flight, so wait until the server has the request.
  ASSERT_TRUE(time_service.WaitForRequests("/rest/api3.do", 1, milliseconds(10000)));
  auto start = std::chrono::steady_clock::now();
  Shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(8000));
  EXPECT_EQ(threads_before, zarn_testing::ThreadCountSettlesAt(threads_before));
  // The client had given up on the answer before the server let it go.
  time_service.ReleaseHeld("/rest/api3.do");
  ASSERT_TRUE(time_service.WaitForHoldsEnded("/rest/api3.do", 1, milliseconds(10000)));
  EXPECT_TRUE(time_service.RequestsTo("/rest/api3.do")[0].client_closed_during_hold);
  // One request in total shows that the aborted fetch was not tried again.
  EXPECT_EQ(time_service.RequestCount("/rest/api3.do"), 1u);
}

}  // namespace
