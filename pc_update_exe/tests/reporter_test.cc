/*
 * Checks how run records are built, numbered, timed and sent, with the network and the log SDK
 * replaced by functions. MakeServices hands a reporter those functions, the send one collects
 * record texts in the fixture, and Sent parses them back for the checks. A reporter must be
 * initialised and have its reports switched on before a record arrives there. Other checks call
 * the parsing and naming functions directly.
 */
#include <gtest/gtest.h>
#include <json/json.h>

#include <mutex>
#include <thread>

#include "pc_update_exe/app/json_file.h"
#include "pc_update_exe/report/run_data_reporter.h"

namespace {

class ReporterTest : public ::testing::Test {
 protected:
  RunDataReporter::Services MakeServices(const std::string& server_time) {
    RunDataReporter::Services services;
    // An empty string stands for a failed time request, after which records carry the local time.
    services.fetch_server_time = [server_time] { return server_time; };
    services.init_sdk = [] { return true; };
    // The lambda holds the fixture's this, so a reporter must not outlive the test; the lock is
    // needed because two threads may send.
    services.send = [this](const std::string& logstore, const std::string& record) {
      std::lock_guard<std::mutex> hold(mutex_);
      EXPECT_EQ(logstore, "vorla_log");
      sent_.push_back(record);
    };
    services.guid = "0123456789abcdef0123456789abcdef";
    services.os_ver = "Debian 12 6.1.0";
    services.mem_vol = "2048";
    services.cpu_type = "cpu";
    return services;
  }
  std::vector<Json::Value> Sent() {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<Json::Value> records;
    for (const std::string& text : sent_) {
      Json::Value root;
      EXPECT_TRUE(ParseJsonObject(text, &root)) << text;
      EXPECT_EQ(text.back(), '\n');
      records.push_back(root);
    }
    return records;
  }
  std::mutex mutex_;
  std::vector<std::string> sent_;
};

TEST_F(ReporterTest, PendingLidAndFirstErrorCode) {
  RunDataReporter reporter(MakeServices(""));
  reporter.Initalize();
  reporter.SetStatus(kWorkWip, kPhaseStartApp, kCodeSuccess, "update start", "");
  reporter.Report();
  EXPECT_TRUE(Sent().empty()) << "reports are off until switched on";
  reporter.SetReportsOff(false);
  reporter.Report();
  // Nothing is pending any more, so this call sends nothing and uses up no lid.
  reporter.Report();
  // A status that is set replaces the one still waiting, so of these three the last alone is sent,
  // as lid 2 with code wip. The first error code keeps kCodeNetError: neither the later error nor
  // the non-error status overwrites it.
  reporter.SetStatus(kWorkFail, kPhaseReqUpdate, kCodeNetError, "first", "");
  reporter.SetStatus(kWorkFail, kPhaseInstall, kCodeSysCallF, "second", "5");
  reporter.SetStatus(kWorkWip, kPhaseReqUpdate, kCodeWip, "wip", "");
  reporter.Report();
  std::vector<Json::Value> records = Sent();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["lid"].asInt(), 1);
  EXPECT_EQ(records[1]["lid"].asInt(), 2);
  EXPECT_EQ(reporter.first_error_code(), kCodeNetError);
  const Json::Value& header = records[0];
  for (const char* key : {"bl", "bt", "ft", "st", "tid", "uid", "pid", "guid", "stime", "log_ver",
                          "os_type", "os_ver", "mem_vol", "cpu_type"})
    EXPECT_TRUE(header[key].isString()) << key;
  EXPECT_EQ(header["tid"].asString().size(), 36u);
  EXPECT_EQ(header["lc"]["event_name"].asString(), "start_app");
  EXPECT_EQ(records[1]["lc"]["event_content"]["code"].asString(), "wip");
  EXPECT_EQ(records[1]["lc"]["event_content"]["extra"]["retry"].asString(), "no");
  EXPECT_EQ(records[1]["lc"]["event_content"]["update_method"].asString(), "unknown");
}

TEST_F(ReporterTest, ServerTimeOffsetAndAnswerWithoutT) {
  EXPECT_EQ(ParseServerTimeAnswer(R"({"data":{"t":"1700000000000"}})"), "1700000000000");
  EXPECT_EQ(ParseServerTimeAnswer(R"({"data":{}})"), "");
  // t has to be a string of digits; a JSON number is refused just as letters are.
  EXPECT_EQ(ParseServerTimeAnswer(R"({"data":{"t":17}})"), "");
  EXPECT_EQ(ParseServerTimeAnswer(R"({"data":{"t":"12a"}})"), "");
  EXPECT_EQ(ParseServerTimeAnswer("garbage"), "");
  // Nesting past jsoncpp's limit throws inside the parser; the answer is just unusable.
  EXPECT_EQ(ParseServerTimeAnswer("{\"data\":" + std::string(2000, '[')), "");

  RunDataReporter late(MakeServices("1000"));
  late.Initalize();
  late.SetReportsOff(false);
  late.ReportStatus(kWorkWip, kPhaseStartApp, kCodeSuccess, "x", "");
  RunDataReporter local(MakeServices(""));
  local.Initalize();
  local.SetReportsOff(false);
  local.ReportStatus(kWorkWip, kPhaseStartApp, kCodeSuccess, "x", "");
  // Both reporters share sent_, so index 0 is the one with the server time and index 1 the local
  // one.
  std::vector<Json::Value> records = Sent();
  ASSERT_EQ(records.size(), 2u);
  // A server at 1000 ms puts the record's time far behind the local one.
  EXPECT_LT(std::stoll(records[0]["stime"].asString()), 100000);
  EXPECT_GT(std::stoll(records[1]["stime"].asString()), 1600000000000LL);
}

TEST_F(ReporterTest, VocabulariesOutOfRange) {
  // 21 is the last error code with a name; outside the range the result is an empty string, which
  // is not the same as unknown.
  EXPECT_EQ(UpdateStatusErrorsToString(21), "unknown");
  EXPECT_EQ(UpdateStatusErrorsToString(22), "");
  EXPECT_EQ(UpdateStatusErrorsToString(-1), "");
  EXPECT_EQ(UpdatePhasesNameToString(4), "exit_app");
  EXPECT_EQ(UpdatePhasesNameToString(5), "");
  EXPECT_EQ(UpdateWorkStatusToString(3), "");
  EXPECT_EQ(UpdateWorkFlowToString(2), "task");
  RunDataRecord record;
  record.code = 99;
  record.work_status = 7;
  Json::Value root;
  ASSERT_TRUE(ParseJsonObject(BuildRunDataRecordText(record), &root));
  EXPECT_EQ(root["lc"]["event_content"]["code"].asString(), "");
  EXPECT_EQ(root["lc"]["g_status"].asString(), "");
}

TEST_F(ReporterTest, FailedSdkKeepsPending) {
  RunDataReporter::Services services = MakeServices("");
  int attempts = 0;
  // The first two attempts fail and the third succeeds. A failed start is tried again at a later
  // report, and the record waits until then.
  services.init_sdk = [&attempts] { return ++attempts > 2; };
  RunDataReporter reporter(services);
  reporter.Initalize();
  reporter.SetReportsOff(false);
  reporter.ReportStatus(kWorkWip, kPhaseStartApp, kCodeSuccess, "x", "");
  EXPECT_TRUE(reporter.pending());
  EXPECT_TRUE(Sent().empty());
  reporter.Report();
  EXPECT_FALSE(reporter.pending());
  EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(ReporterTest, TwoThreadsRecordAndSend) {
  RunDataReporter reporter(MakeServices(""));
  reporter.Initalize();
  reporter.SetReportsOff(false);
  std::thread worker([&] {
    for (int i = 0; i < 200; ++i)
      reporter.ReportStatus(kWorkWip, kPhaseDownload, kCodeWip, "worker", "");
  });
  for (int i = 0; i < 200; ++i) {
    reporter.SetTarVer(std::to_string(i));
    reporter.ReportStatus(kWorkWip, kPhaseReqUpdate, kCodeWip, "main", "");
  }
  worker.join();
  std::vector<Json::Value> records = Sent();
  // Records arrive in the order of their numbers, without a gap or a repeat, even from two
  // threads. There may be fewer than 400, since a status can be replaced before it is sent, so the
  // count is not checked.
  for (size_t i = 0; i < records.size(); ++i)
    EXPECT_EQ(records[i]["lid"].asUInt64(), i + 1);
}

}  // namespace
