// The reporter's real services against loopback peers: the time service
// through the WinHTTP-style connection, and records through the one
// log-service helper to the sink, which checks the updater's key pair and
// decrypts every record. A process of its own, so the helper is set up here
// and nowhere else.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>

#include "pc_update_exe/report/run_data_reporter.h"
#include "pc_update_exe/util/updater_limits.h"
#include "src/settings/core_settings.h"
#include "src/sls_helper/sls_helper.h"
#include "testing/core_services/sls_sink.h"
#include "testing/core_services/time_server.h"
#include "testing/http/http_test_server.h"
#include "testing/support/temp_folder.h"
#include "platform/base/json.h"

namespace {

using std::chrono::milliseconds;

// One hour, far more than a test takes, so a time taken from the server cannot be mistaken for the
// local clock.
constexpr int64_t kOffsetMs = 3600000;

int64_t NowMs() {
  return std::chrono::duration_cast<milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class ReporterSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, sink_.Start());
    ASSERT_EQ(0, time_server_.Start());
    time_server_.SetOffsetMs(kOffsetMs);
    ASSERT_EQ(zarn_testing::HttpTestServer::kOk, silent_.Start());
    zarn_testing::HttpRouteOptions never;
    // The ten-second delay is far beyond the 800 ms limit set below, so this peer accepts the
    // request but does not answer in time.
    never.delay = milliseconds(10000);
    silent_.Serve("POST", "/rest/api3.do", zarn_testing::HttpResponse::Text(200, "{}"), never);
    sink_.WriteCaCertificate(temp_.Path("sink.pem"));
    time_server_.WriteCaCertificate(temp_.Path("time.pem"));
    silent_.WriteCaCertificate(temp_.Path("silent.pem"));
    // One bundle holds the certificates of all three TLS peers, so a refused time service is not
    // refused for an unknown certificate.
    temp_.WriteFile("ca.pem", temp_.ReadFile("sink.pem") + temp_.ReadFile("time.pem") +
                                  temp_.ReadFile("silent.pem"));
    UpdaterLimits limits;
    limits.server_time_timeout_ms = 800;
    SetUpdaterLimits(limits);
  }
  // The limits are process-wide, so the defaults are put back for whatever test runs next.
  void TearDown() override { SetUpdaterLimits(UpdaterLimits()); }

  // Both tests call this before MakeRunDataReporterServices. It sets the log endpoint and the
  // certificate bundle along with the time service, since it fills a fresh settings object that
  // replaces the current one.
  void UseTimeService(const std::string& url, const std::string& trusted_host) {
    settings::CoreSettings core;
    core.tn = "edu";
    core.builtins.sls_endpoint = sink_.Endpoint();
    core.builtins.ca_bundle = temp_.Path("ca.pem");
    core.builtins.time_stamp_server_url = url;
    core.builtins.time_service_trusted_host = trusted_host;
    settings::SetCoreSettings(core);
  }

  zarn_testing::TempFolder temp_;
  // The sink is given the built-in key pair and the AES key and IV, the same built-in settings
  // that UseTimeService leaves untouched for the updater.
  zarn_testing::SlsSink sink_{settings::BuiltinSettings().updater_sls_access_key_id,
                         settings::BuiltinSettings().updater_sls_access_key_secret,
                         settings::BuiltinSettings().record_aes_key,
                         settings::BuiltinSettings().record_aes_iv};
  zarn_testing::TimeServer time_server_;
  zarn_testing::HttpTestServer silent_{zarn_testing::HttpTestServer::Scheme::kHttps};
};

TEST_F(ReporterSinkTest, ServerTimeAnswersOnlyFromTheTrustedHostAndWithinItsLimit) {
  // The trusted host over plain http: an answer in clear could be forged, so it is not asked.
  zarn_testing::HttpTestServer plain;
  ASSERT_EQ(plain.Start(), zarn_testing::HttpTestServer::kOk);
  plain.Serve("POST", "/rest/api3.do",
              zarn_testing::HttpResponse::Text(200, "{\"data\":{\"t\":\"1700000000000\"}}"));
  struct Case {
    const char* name;
    std::string url;
    std::string trusted;
    bool answered;
  } const kCases[] = {
      {"trusted", time_server_.Url(), "127.0.0.1", true},
      {"other host", time_server_.Url(), "time.zarnclient.example", false},
      {"never answers", silent_.Url("/rest/api3.do"), "127.0.0.1", false},
      {"plain http", plain.Url("/rest/api3.do"), "127.0.0.1", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    UseTimeService(c.url, c.trusted);
    size_t requests = time_server_.RequestCount();
    int64_t before = NowMs();
    std::string answer = MakeRunDataReporterServices().fetch_server_time();
    int64_t after = NowMs();
    // Above the 800 ms limit with room for a slow machine, yet well under the ten-second delay, so
    // waiting for the full answer would fail.
    EXPECT_LT(after - before, 3000);
    if (c.answered) {
      ASSERT_FALSE(answer.empty());
      // The server stamps its answer between the two local readings, so the time must lie between
      // both readings moved on by the hour.
      EXPECT_GE(std::stoll(answer), before + kOffsetMs);
      EXPECT_LE(std::stoll(answer), after + kOffsetMs);
    } else {
      EXPECT_EQ("", answer);
    }
    // The address is the working server's, so an unchanged count shows that the host was refused
    // before a request went out.
    if (c.trusted != "127.0.0.1") {
      EXPECT_EQ(requests, time_server_.RequestCount());
    }
  }
  EXPECT_EQ(0u, plain.Requests().size());
}

TEST_F(ReporterSinkTest, RecordsReachTheSinkEncryptedWithTheUpdaterKeys) {
  UseTimeService(time_server_.Url(), "127.0.0.1");
  RunDataReporter reporter(MakeRunDataReporterServices());
  int64_t before = NowMs();
  reporter.Initalize();
  reporter.SetReportsOff(false);
  reporter.SetTn("edu");
  reporter.ReportStatus(kWorkWip, kPhaseStartApp, kCodeSuccess, "update start", "");
  reporter.ReportStatus(kWorkFail, kPhaseExitApp, kCodeNetError, "RunnerRun result: 1", "0");
  sls_helper::SLSHelper::GetInstance()->Shutdown();
  ASSERT_TRUE(sink_.WaitForRecords(2, milliseconds(10000)));
  EXPECT_EQ(0u, sink_.RejectedCount());

  std::vector<zarn_testing::SlsSink::Record> records = sink_.Records();
  ASSERT_EQ(2u, records.size());
  std::vector<Json::Value> parsed;
  for (const auto& record : records) {
    EXPECT_EQ(RunDataReporter::kLogstore, record.logstore);
    Json::Value value;
    ASSERT_TRUE(platform::base::ParseJson(record.content, &value)) << record.content;
    parsed.push_back(value);
  }
  // Arrival order at the sink is not relied on; the records are put in order by lid before they
  // are compared.
  if (parsed[0]["lid"].asInt64() > parsed[1]["lid"].asInt64())
    std::swap(parsed[0], parsed[1]);
  EXPECT_EQ(1, parsed[0]["lid"].asInt64());
  EXPECT_EQ(2, parsed[1]["lid"].asInt64());
  EXPECT_EQ("start_app", parsed[0]["lc"]["event_name"].asString());
  EXPECT_EQ("net_error", parsed[1]["lc"]["event_content"]["code"].asString());
  EXPECT_EQ("edu", parsed[1]["lc"]["event_content"]["tn"].asString());
  int64_t stime = std::stoll(parsed[1]["stime"].asString());
  // The time is the local clock plus the server's offset, with a second of slack on both sides for
  // the round trip to the time server: with before at 5000 the lower bound is 3604000.
  EXPECT_GE(stime, before + kOffsetMs - 1000);
  EXPECT_LE(stime, NowMs() + kOffsetMs + 1000);
  // No secret travels in a record.
  for (const auto& record : records) {
    // content has already been decrypted, as the JSON parse above shows, so the search works on
    // plain text.
    EXPECT_EQ(std::string::npos,
              record.content.find(settings::BuiltinSettings().updater_sls_access_key_secret));
  }
}

}  // namespace
