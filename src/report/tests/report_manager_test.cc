/*
 * Drives the report manager against a local time server and log sink, with a fake clock shared by
 * manager and time server. The fixture points the core settings at those servers, builds the
 * helper that sends records and the manager that queues them, and reads back the decrypted records
 * or the main log file. Settings are copied into a manager when it is made, so a test changes them
 * first and then calls Make. Records can be counted only after the manager has passed its queue on
 * and the helper has been shut down, which is the order Flush keeps. A last test, outside the
 * fixture, checks the clock watcher's timer.
 */
#include "src/report/report_manager.h"

#include <json/json.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "src/device_id/machine_guid.h"
#include "src/logging/logging.h"
#include "src/report/clock_watcher.h"
#include "src/sls_helper/sls_helper.h"
#include "src/util/ordered_worker.h"
#include "testing/core_services/sls_sink.h"
#include "testing/core_services/time_server.h"
#include "testing/http/http_test_server.h"
#include "testing/support/fake_clock.h"
#include "testing/support/temp_folder.h"
#include "platform/base/json.h"

namespace {

using std::chrono::milliseconds;

// A file that cannot be opened gives an empty string, so a missing log shows up as a text that is
// not found. Binary mode keeps line ends as written, which matters to searches that include "\n".
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

Json::Value Parse(const std::string& text) {
  Json::Value value;
  platform::base::ParseJson(text, &value);
  return value;
}

class ReportManagerTest : public ::testing::Test {
 protected:
  // The two servers have certificates of their own, so both are joined into one bundle, and that
  // bundle is the only CA file the settings name. The core settings are set before logging starts,
  // because the log's path is built from the data folder and from |tn|; MainLog looks under the
  // same "edu" folder.
  void SetUp() override {
    ASSERT_EQ(0, time_server_.Start());
    ASSERT_EQ(0, sink_.Start());
    std::string ca = temp_.Path("ca.pem");
    time_server_.WriteCaCertificate(temp_.Path("time.pem"));
    sink_.WriteCaCertificate(temp_.Path("sink.pem"));
    temp_.WriteFile("ca.pem", temp_.ReadFile("time.pem") + temp_.ReadFile("sink.pem"));
    settings_.tn = "edu";
    settings_.data_folder = temp_.path();
    settings_.program_version = "1.2.3.4";
    settings_.builtins.ca_bundle = ca;
    settings_.builtins.sls_endpoint = sink_.Endpoint();
    settings_.builtins.time_service_trusted_host = "127.0.0.1";
    settings_.builtins.shutdown_flush_timeout_ms = 2000;
    settings_.time_stamp_server_url = time_server_.Url();
    settings::SetCoreSettings(settings_);
    logging::InitLogging("debug");
  }

  // The manager goes first because it was given a bare pointer to the helper. The global state,
  // that is the logging, spdlog's registry and the core settings, is put back so that the next
  // test starts from defaults.
  void TearDown() override {
    manager_.reset();
    sls_.reset();
    logging::ShutdownLogging();
    spdlog::drop_all();
    settings::SetCoreSettings(settings::CoreSettings());
  }

  // A short first wait keeps the tests of a dead time service fast; a test
  // that needs the answer passes a long one, which returns as soon as the
  // answer is in.
  ReportManager* Make(int64_t first_wait_ms = 300) {
    sls_ = std::make_unique<sls_helper::SLSHelper>(settings_.builtins);
    ReportManager::Options options;
    options.clock = &clock_;
    options.first_wait_ms = first_wait_ms;
    // The manager gets its own copy of |settings_|, so a later change to |settings_| reaches only
    // the manager of the next Make. That next Make also destroys this one, so a pointer returned
    // earlier must not be used afterwards.
    manager_ = std::make_unique<ReportManager>(std::make_shared<settings::CoreSettings>(settings_),
                                               sls_.get(), options);
    return manager_.get();
  }

  // Sends what the manager queued and answers the records the sink decrypted.
  std::vector<Json::Value> Flush(size_t expected) {
    // The manager's queue is emptied into the helper before the helper is shut down; in the other
    // order, records still queued would have nowhere to go. The helper is finished after this, so
    // a test calls Flush once, at its end.
    manager_->WaitUntilIdle();
    sls_->Shutdown();
    EXPECT_TRUE(sink_.WaitForRecords(expected, milliseconds(5000)));
    std::vector<Json::Value> records;
    for (const auto& record : sink_.Records()) {
      Json::Value value = Parse(record.content);
      value["__logstore"] = record.logstore;
      records.push_back(value);
    }
    // The producer sends batches on several threads, so records arrive in any
    // order; put them back in the order the manager numbered them.
    auto order = [](const Json::Value& record) {
      // A record whose lid is not a number sorts as -1, ahead of the numbered ones that start at
      // 1. The type is checked first because asInt64 throws on a text.
      return record["lid"].isIntegral() ? record["lid"].asInt64() : int64_t{-1};
    };
    std::stable_sort(records.begin(), records.end(),
                     [&](const Json::Value& a, const Json::Value& b) { return order(a) < order(b); });
    return records;
  }

  std::string MainLog() {
    // Logging is ended before the file is read, so that the file is complete. A test that wants
    // more log lines afterwards has to call InitLogging again.
    logging::ShutdownLogging();
    return ReadWhole(temp_.path() + "/zarnclient/tarvolesk/logs/edu/" +
                     logging::MakeLogFileName("zarn_client"));
  }

  // The order of these members matters: the time server takes the clock's address, so the clock is
  // built before it and destroyed after it. The manager comes last and is therefore destroyed
  // before the helper it points to.
  zarn_testing::FakeClock clock_;
  zarn_testing::TimeServer time_server_{&clock_};
  // The sink gets the built-in key pair and record cipher values, the same ones |settings_| starts
  // with. A test that changed them in |settings_| would have to build its sink to match.
  zarn_testing::SlsSink sink_{settings::BuiltinSettings().sls_access_key_id,
                         settings::BuiltinSettings().sls_access_key_secret,
                         settings::BuiltinSettings().record_aes_key,
                         settings::BuiltinSettings().record_aes_iv};
  zarn_testing::TempFolder temp_;
  settings::CoreSettings settings_;
  std::unique_ptr<sls_helper::SLSHelper> sls_;
  std::unique_ptr<ReportManager> manager_;
};

// A null callback is answered with 0 and takes no number, so the first real one gets 1 and the
// second 2. Each round makes a new manager, and the numbering starts again. With an offset of -50
// both callbacks receive the text "-50", so |texts| holds it twice.
TEST_F(ReportManagerTest, ServerTimeDifferenceReachesEveryCallback) {
  for (int64_t offset : {123, -50}) {
    time_server_.SetOffsetMs(offset);
    ReportManager* manager = Make(/*first_wait_ms=*/60000);
    std::vector<std::string> texts;
    EXPECT_EQ(0, manager->AddRequestServertimecallback(nullptr));
    EXPECT_EQ(1, manager->AddRequestServertimecallback([&](const std::string& t) { texts.push_back(t); }));
    EXPECT_EQ(2, manager->AddRequestServertimecallback([&](const std::string& t) { texts.push_back(t); }));
    EXPECT_EQ(offset, manager->GetServerTimeDiff());
    EXPECT_EQ(std::vector<std::string>(2, std::to_string(offset)), texts);
    manager->ClearRequestServertimecallbacks();  // |texts| ends here
  }
}

TEST_F(ReportManagerTest, FailedAttemptsAreLoggedThreeTimes) {
  struct Case {
    const char* label;
    std::string body;
    std::string trusted_host;
    size_t requests;
  } cases[] = {
      {"non-numeric t", "{\"data\":{\"t\":\"12a\"}}", "127.0.0.1", 3},
      {"number instead of text", "{\"data\":{\"t\":[1]}}", "127.0.0.1", 3},
      {"not JSON", "<html>", "127.0.0.1", 3},
      // A URL naming another host is not asked at all.
      {"untrusted host", "", "time.zarnclient.example", 0},
  };
  for (const Case& c : cases) {
    time_server_.SetBody(c.body);
    // This has to be set before Make, which copies the settings. The last case names a host other
    // than the local server's, so its URL is turned down before a connection is made.
    settings_.builtins.time_service_trusted_host = c.trusted_host;
    size_t before = time_server_.RequestCount();
    int64_t slept_before = clock_.slept_ms();
    logging::InitLogging("debug");
    ReportManager* manager = Make();
    manager->RequestServerTimeDiff(false);
    EXPECT_EQ(0, manager->GetServerTimeDiff()) << c.label;
    EXPECT_EQ(c.requests, time_server_.RequestCount() - before) << c.label;
    // The pauses are counted by the fake clock, so the test does not really wait 1500 ms. The sum
    // is the same for the refused host: an attempt that sends no request still counts as an
    // attempt and is still followed by its pause.
    EXPECT_EQ(1500, clock_.slept_ms() - slept_before) << c.label;
    std::string log = MainLog();
    // The number logged is what remains after the attempt, so three attempts give 2, 1 and 0.
    // Where no request went out the logged answer is empty, which leaves two spaces between "res:"
    // and "retry times".
    for (int left : {2, 1, 0}) {
      EXPECT_NE(std::string::npos,
                log.find("[ReportManager::RequestServerTimeDiff] GetServerTime res: " +
                         (c.requests ? c.body : std::string()) +
                         " retry times: " + std::to_string(left) + "\n"))
          << c.label << " " << left;
    }
    // spdlog throws when a name still in its registry is registered again, so the registry is
    // emptied before the next round's InitLogging. The file is removed as well, or the lines of
    // this case could satisfy the search of the next one.
    spdlog::drop_all();
    std::remove((temp_.path() + "/zarnclient/tarvolesk/logs/edu/" +
                 logging::MakeLogFileName("zarn_client")).c_str());
  }
}

// A time answer over plain HTTP could be forged on the way: such a URL is never asked, even
// when its host is the trusted one, and the refusal is logged once.
TEST_F(ReportManagerTest, TimeServiceOverPlainHttpIsNeverAsked) {
  zarn_testing::HttpTestServer plain;
  ASSERT_EQ(plain.Start(), zarn_testing::HttpTestServer::kOk);
  plain.Serve("POST", "/rest/api3.do",
              zarn_testing::HttpResponse::Text(200, "{\"data\":{\"t\":\"99999999999999\"}}"));
  // The plain server would answer with a valid but huge time, so a request that slipped through
  // would show both in its request list and as a difference other than 0.
  settings_.time_stamp_server_url = plain.Url("/rest/api3.do");
  ReportManager* manager = Make();
  manager->RequestServerTimeDiff(false);
  manager->RequestServerTimeDiff(true);
  EXPECT_EQ(0, manager->GetServerTimeDiff());
  EXPECT_EQ(plain.Requests().size(), 0u);
  const std::string log = MainLog();
  const std::string refusal = "[ReportManager::FetchOnce] time service refused";
  const size_t first = log.find(refusal);
  // This must stop the test: with |first| at npos, first + 1 wraps round to 0, and the check below
  // would pass although nothing was ever logged.
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(log.find(refusal, first + 1), std::string::npos);
}

TEST_F(ReportManagerTest, SecondCallReturnsWhileTheFirstRuns) {
  time_server_.SetOffsetMs(7);
  ReportManager* manager = Make();
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  // The callback holds the first request open in the middle of its work. It must run just once,
  // since a second set_value on the same promise throws.
  manager->AddRequestServertimecallback([&](const std::string&) {
    entered.set_value();
    released.wait();
  });
  std::thread first([&] { manager->RequestServerTimeDiff(false); });
  // Only after this wait is the first call known to be inside the callback; without it the second
  // call might come first and do the work itself.
  entered.get_future().wait();
  // Real time is measured here, because the fake clock would not show a call that blocks.
  auto start = std::chrono::steady_clock::now();
  manager->RequestServerTimeDiff(false);
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(1000));
  // A reader meanwhile waits at most the bounded first wait (300 ms here).
  start = std::chrono::steady_clock::now();
  manager->GetServerTimeDiff();
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(3000));
  // The release has to come before the join, or the thread would wait in the callback for good.
  // The single request counted below shows that the second call did not ask the server again.
  release.set_value();
  first.join();
  EXPECT_EQ(7, manager->GetServerTimeDiff());
  EXPECT_EQ(1u, time_server_.RequestCount());
}

TEST_F(ReportManagerTest, NonBlockingReadPostsTheRequest) {
  time_server_.SetOffsetMs(40);
  ReportManager* manager = Make();
  // The first read has no answer yet and returns 0 at once, leaving the request to the manager's
  // queue. Once the queue is idle the same call returns the stored 40.
  EXPECT_EQ(0, manager->GetServerTimeDiffNonBlocking());
  manager->WaitUntilIdle();
  EXPECT_EQ(40, manager->GetServerTimeDiffNonBlocking());
}

TEST_F(ReportManagerTest, TraceIdFromSwitchOrOwn) {
  ReportManager* manager = Make();
  std::string own = manager->GetTraceId();
  EXPECT_EQ(36u, own.size());
  EXPECT_EQ(own, manager->GetTraceId());
  // A switch that is present but empty counts as absent, so the manager makes its own 36-character
  // id, the length of a GUID in text form. A filled switch is taken as it is, whatever its length.
  settings_.switches = settings::CommandLineSwitches::FromArgs({"--vorla-trace-id="});
  EXPECT_EQ(36u, Make()->GetTraceId().size());
  settings_.switches = settings::CommandLineSwitches::FromArgs({"--vorla-trace-id=parent-id"});
  EXPECT_EQ("parent-id", Make()->GetTraceId());
}

TEST_F(ReportManagerTest, RecordRows) {
  time_server_.SetOffsetMs(123);
  settings_.sls_report_client_id = "";  // absent from app.json
  ReportManager* manager = Make();
  ReportManager::SetTargetVersion("2.0.0.1");
  Json::Value with_platform(Json::objectValue);
  with_platform["platform"] = "mac";
  with_platform["k"] = 1;
  manager->ReportEvent("custom", with_platform);
  manager->ReportProcessStart("browser", "start");
  manager->ReportInstall();
  manager->ReportResourceInit(3, -2, "why");
  manager->ReportUpgradeCheck(5, "c", "d");
  manager->ReportHomePageLoad("homepage_load_end", "https://x/");
  manager->ReportUIResponseDelayed("ui_thread_response_delayed", "1", "2");
  manager->ReportEvent("odd", Json::Value("text"));
  manager->ReportOnlineCommonLog();
  // Eight events and one common log make nine records.
  auto records = Flush(9);
  ASSERT_EQ(9u, records.size());
  // The flushed upgrade check closes a batch, and two batches may arrive in
  // either order, so the records are checked in lid order.
  auto lid_order = [](const Json::Value& record) -> int64_t {
    return record["lid"].isIntegral() ? record["lid"].asInt64() : -1;
  };
  std::stable_sort(records.begin(), records.end(),
                   [&](const Json::Value& a, const Json::Value& b) {
                     return lid_order(a) < lid_order(b);
                   });
  int64_t lid = 0;
  for (const Json::Value& record : records) {
    // The common log is outside the numbering: its lid is 0, and |lid| is not stepped for it. Its
    // "lc" is a text that holds JSON and ends in a line feed, whereas an event's "lc" is an
    // object.
    if (record["__logstore"].asString() == "online_common_log") {
      EXPECT_EQ("0", record["bt"].asString());
      EXPECT_EQ("1", record["ft"].asString());
      EXPECT_EQ("0", record["lid"].asString());
      ASSERT_TRUE(record["lc"].isString());
      Json::Value info = Parse(record["lc"].asString());
      EXPECT_EQ("win", info["os_type"].asString());
      EXPECT_EQ("", info["client_id"].asString());
      EXPECT_EQ('\n', record["lc"].asString().back());
      continue;
    }
    EXPECT_EQ("vorla_log", record["__logstore"].asString());
    // The numbers must run from 1 without a gap or a repeat, in the order of the Report calls
    // above.
    EXPECT_EQ(++lid, record["lid"].asInt64());
    EXPECT_TRUE(record["lid"].isIntegral());
    EXPECT_EQ("", record["bl"].asString());
    EXPECT_EQ(base::guid::GetDeviceGuid(), record["guid"].asString());
    EXPECT_EQ(manager->GetTraceId(), record["tid"].asString());
    // The record's time is the local clock plus the server difference of 123 ms. The comparison
    // with NowMs() holds only while the fake clock stands still between the report and this check.
    EXPECT_EQ(std::to_string(clock_.NowMs() + 123), record["stime"].asString());
    const Json::Value& lc = record["lc"];
    const Json::Value& content = lc["event_content"];
    // The manager's own value wins over the caller's: "custom" was sent with "mac" and still
    // arrives as "win", while its other member "k" is kept.
    EXPECT_EQ("win", content["platform"].asString());
    EXPECT_EQ("", content["client_type"].asString());
    EXPECT_EQ("1.2.3.4", content["client_version"].asString());
    std::string name = lc["event_name"].asString();
    EXPECT_EQ(name == "upgrade_check" ? "3" : "5", record["ft"].asString()) << name;
    EXPECT_EQ("4", record["bt"].asString());
    // Three is the count of the common members alone: platform, client_type and client_version.
    // "odd" was given a text instead of an object, so nothing of it is merged in.
    if (name == "install" || name == "odd") {
      EXPECT_EQ(3u, content.size()) << name;
    }
    if (name == "custom") {
      EXPECT_EQ(1, content["k"].asInt());
    }
    if (name == "start") {
      EXPECT_EQ("start", content["process_start_type"].asString());
    }
    if (name == "resource_init") {
      EXPECT_EQ(-2, content["error_code"].asInt());
    }
    if (name == "upgrade_check") {
      EXPECT_EQ("wip", lc["g_status"].asString());
      EXPECT_EQ("checkupdate", lc["mode"].asString());
      EXPECT_EQ("1.2.3.4", lc["cur_ver"].asString());
      EXPECT_EQ("2.0.0.1", lc["tar_ver"].asString());
      EXPECT_EQ(5, content["sys_code"].asInt());
      // The six are event_name, event_content, g_status, mode, cur_ver and tar_ver; a member added
      // to this record has to be counted here too.
      EXPECT_EQ(6u, lc.size());
    }
  }
  EXPECT_EQ(8, lid);
}

TEST_F(ReportManagerTest, RecordsPostedBeforeShutdownAreSent) {
  ReportManager* manager = Make();
  for (int i = 0; i < 50; ++i)
    manager->ReportEvent("burst", Json::Value());
  manager->Shutdown();
  // This record comes too late and is dropped. The helper is shut down before the count, so a
  // record that had been accepted would appear as the 51st.
  manager->ReportEvent("after shutdown", Json::Value());
  sls_->Shutdown();
  ASSERT_TRUE(sink_.WaitForRecords(50, milliseconds(5000)));
  EXPECT_EQ(50u, sink_.Records().size());
}

// Before the process ends at once, the records that wait on the task runner
// (the browser's event loop) are handed over too; a stuck runner cannot hold
// the end for longer than the given time.
TEST_F(ReportManagerTest, HandOverTakesTheRunnersRecordsAndGivesUpOnAStuckRunner) {
  ReportManager* manager = Make();
  util::OrderedWorker runner("report_runner");
  manager->SetTaskRunner(&runner);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The task blocks the runner, and the three events queue up behind it. The future is captured by
  // value because |released| is declared after |runner| and is destroyed before it.
  runner.PostTask([released] { released.wait(); });
  for (int i = 0; i < 3; ++i)
    manager->ReportEvent("before exit", Json::Value());
  // Giving up after 50 ms must neither lose nor repeat the waiting records: the second call hands
  // them over, and the sink ends up with exactly 3.
  EXPECT_FALSE(manager->HandOverPostedRecords(50));
  release.set_value();
  EXPECT_TRUE(manager->HandOverPostedRecords(5000));
  // The manager outlives this function while |runner| does not, so it has to let go of the runner
  // before the runner stops.
  manager->SetTaskRunner(nullptr);
  sls_->Shutdown();
  ASSERT_TRUE(sink_.WaitForRecords(3, milliseconds(5000)));
  EXPECT_EQ(3u, sink_.Records().size());
  runner.Stop();
}

}  // namespace

namespace {

// Armed at INT32_MAX, the watcher's timer would fire in January 2038 as if the clock had been
// set; its time must lie past any date the client runs at, and the kernel must take it.
TEST(ClockWatcher, ArmsItsTimerFarPast2038) {
  EXPECT_GT(report::ClockWatcher::kArmedUntilSeconds, int64_t{4102444800});  // 2100-01-01
  report::ClockWatcher watcher;
  // The constant alone proves only the date; starting a real watcher shows that the timer can be
  // armed with it.
  EXPECT_TRUE(watcher.Start([] {}));
  EXPECT_TRUE(watcher.IsRunning());
  watcher.Stop();
}

}  // namespace
