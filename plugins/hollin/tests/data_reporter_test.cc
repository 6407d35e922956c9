/*
 * Runs the process-wide reporter against a fake host and clock, then reads back the JSON records
 * that reached the host's report delegate. Each test sets a delegate with SetHost, calls Report
 * methods and parses the result through Records(). The reporter is a singleton, so its ids, uid
 * and tid would carry over from test to test if the fixture did not reset it on both sides.
 */
#include "plugins/hollin/data_reporter.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/json.h"
#include "plugins/scaffold/extension_context.h"
#include "testing/support/fake_clock.h"
#include "testing/support/fake_extension_host.h"

namespace {

// The reporter outlives the fixture while clock_ and host_ die with it, so TearDown takes the
// clock back and resets the reporter before those members are destroyed.
class DataReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reporter_->ResetForTesting();
    reporter_->SetClockForTesting(&clock_);
  }
  void TearDown() override {
    reporter_->SetClockForTesting(nullptr);
    reporter_->ResetForTesting();
  }
  // Parses the reports in the order the delegate received them, which is what lets the tests match
  // a record to a call by its index. A report that fails to parse is still added, so the counts
  // stay true.
  std::vector<Json::Value> Records() {
    std::vector<Json::Value> records;
    for (const auto& report : host_.reports().reports()) {
      EXPECT_EQ(report.logstore, "vorla_log");
      Json::Value record;
      EXPECT_TRUE(platform::base::ParseJsonObject(report.json, &record)) << report.json;
      records.push_back(record);
    }
    return records;
  }

  data_reporter* reporter_ = data_reporter::GetInstance();
  zarn_testing::FakeClock clock_;
  zarn_testing::FakeExtensionHost host_;
};

TEST_F(DataReporterTest, BuildersMakeTheirRecords) {
  ExtensionContext context;
  context.Attach(&host_, &host_.events());
  reporter_->SetHost(&context, host_.GetReportDelegate());
  clock_.Set(1700000000000);
  // The server difference is added to the local clock: 1700000000000 + 250 gives the stime
  // 1700000000250 expected below.
  host_.api().set_server_time_diff(250);

  // The expected lc is compared as parsed JSON, so spacing and key order in the literals do not
  // matter. Arguments that must not appear in a record, such as "ignored" on success or an empty
  // desc, are simply absent from the expected object.
  struct Case {
    std::function<void()> build;
    const char* lc;
  } const kCases[] = {
      {[&] { reporter_->ReportSetDownloadConfig("success", "d", "u", "500k", "3", "ignored"); },
       R"({"event_name":"1","event_content":{"code":"success","download_dir":"d","unzip_dir":"u",
           "limit_rate":"500k","thread_number":"3"}})"},
      {[&] { reporter_->ReportAddDownloadTask("fail", "{}", "bad list"); },
       R"({"event_name":"2","event_content":{"code":"fail","worklist":"{}","desc":"bad list"}})"},
      {[&] { reporter_->ReportStartDownload("success", "x"); },
       R"({"event_name":"3","event_content":{"code":"success"}})"},
      {[&] { reporter_->ReportTaskStart("pkg"); },
       R"({"event_name":"4","event_content":{"file_name":"pkg"}})"},
      {[&] { reporter_->ReportTaskFinished("PRELOAD_SUCCESS", "pkg", "task completed successfully"); },
       R"({"event_name":"5","event_content":{"code":"PRELOAD_SUCCESS","file_name":"pkg",
           "desc":"task completed successfully"}})"},
      {[&] { reporter_->ReportResumeDownload("fail", "work list is empty"); },
       R"({"event_name":"7","event_contet":{"code":"fail","desc":"work list is empty"}})"},
      {[&] { reporter_->ReportPatchResult("success", ""); },
       R"({"event_name":"8","event_content":{"code":"success"}})"},
      {[&] { reporter_->ReportDownloaderStatus("1"); },
       R"({"event_name":"9","event_content":{"downloader_status":"1"}})"},
      {[&] { reporter_->ReportCrashRecovery(); }, R"({"event_name":"10"})"},
  };
  // Builds every record before any is read, so record i belongs to case i and carries lid i + 1.
  for (const Case& c : kCases)
    c.build();
  std::vector<Json::Value> records = Records();
  ASSERT_EQ(records.size(), sizeof(kCases) / sizeof(kCases[0]));
  for (size_t i = 0; i < records.size(); ++i) {
    const Json::Value& record = records[i];
    Json::Value expected_lc;
    ASSERT_TRUE(platform::base::ParseJson(kCases[i].lc, &expected_lc));
    EXPECT_EQ(record["lc"], expected_lc) << i;
    // lid is a JSON number, while the other fixed fields, stime included, are texts.
    EXPECT_TRUE(record["lid"].isInt());
    EXPECT_EQ(record["lid"].asInt(), static_cast<int>(i + 1));
    EXPECT_EQ(record["bl"], "1");
    EXPECT_EQ(record["bt"], "4");
    EXPECT_EQ(record["ft"], "4");
    EXPECT_EQ(record["st"], "2");
    EXPECT_EQ(record["pid"], "-");
    EXPECT_EQ(record["log_ver"], "1");
    EXPECT_EQ(record["uid"], "-");
    EXPECT_EQ(record["tid"], "-");
    EXPECT_EQ(record["stime"], "1700000000250");
  }
  context.Detach();
}

// The setters affect later records only: "a" keeps the placeholder "-" although the uid is set
// before the records are read.
TEST_F(DataReporterTest, WithoutContextStimeIsLocalTimeAndUidTidFollowTheSetters) {
  reporter_->SetHost(nullptr, host_.GetReportDelegate());
  clock_.Set(1234);
  reporter_->ReportTaskStart("a");
  reporter_->SetUid("u1");
  reporter_->SetTid("t1");
  reporter_->ReportTaskStart("b");
  std::vector<Json::Value> records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["stime"], "1234");
  EXPECT_EQ(records[0]["uid"], "-");
  EXPECT_EQ(records[1]["uid"], "u1");
  EXPECT_EQ(records[1]["tid"], "t1");
}

// A record without a delegate still uses up a lid, so the first one delivered here carries 2.
TEST_F(DataReporterTest, WithoutDelegateRecordsAreCountedAndDropped) {
  reporter_->ReportTaskStart("dropped");
  reporter_->SetHost(nullptr, host_.GetReportDelegate());
  reporter_->ReportTaskStart("kept");
  std::vector<Json::Value> records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["lid"].asInt(), 2);
}

// Four threads with 50 records each give 200. Finding lid i + 1 at index i requires numbering and
// delivery to happen as one step; otherwise a thread could take a lower lid and deliver it later.
// The SetUid calls add competing writes to the reporter's state.
TEST_F(DataReporterTest, RecordsFromFourThreadsLeaveInLidOrder) {
  reporter_->SetHost(nullptr, host_.GetReportDelegate());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 50; ++i) {
        reporter_->ReportTaskStart("t" + std::to_string(t));
        reporter_->SetUid("u" + std::to_string(i));
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  std::vector<Json::Value> records = Records();
  ASSERT_EQ(records.size(), 200u);
  for (size_t i = 0; i < records.size(); ++i)
    EXPECT_EQ(records[i]["lid"].asInt(), static_cast<int>(i + 1));
}

}  // namespace
