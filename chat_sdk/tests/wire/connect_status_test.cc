// The kit's connection reports as the engine and the listener see them: the
// network status, the login state, the link report records, the address
// switch and the listener's item.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <memory>
#include <string>

#include "../api/quillet_test_support.h"
#include "NetworkService.h"
#include "ZariWrapper.h"
#include "component/stn_callback.h"
#include "jw_chat/PMChatClient.h"
#include "longlink/stn.h"
#include "task/LogReport.h"
#include "task/ReportRecorder.h"
#include "platform/base/json.h"

namespace jw_chat {
namespace {

using testing_support::LogCapture;
using testing_support::RecordingListener;
namespace stn = base_chat::stn;

constexpr int kNoRecord = 0;

struct Record {
  int kind = kNoRecord;
  Json::Value pridata;
};

// Every report of the process. Tests read them here rather than from the
// report log, whose upload loop takes the queued records while a test runs.
ReportRecorder& Reports() {
  static ReportRecorder* recorder = [] {
    auto* installed = new ReportRecorder();
    NetworkService::GetInstance()->GetLogHandle().SetRecorderForTesting(installed);
    return installed;
  }();
  return *recorder;
}

// The oldest link report made since the last call, or kNoRecord.
Record TakeRecords() {
  Record first;
  for (const ReportRecorder::Entry& entry : Reports().Entries()) {
    if (entry.kind != ReportRecorder::Kind::kRecord)
      continue;
    Json::Value body;
    platform::base::ParseJson(entry.text, &body);
    // A failed connect also has the engine refresh its access addresses in
    // the background, whose own reports (kind 0, and the batch loop's) can
    // come first; only the link's reports are read here.
    const int kind = body["pri"].asInt();
    if (kind != 620 && kind != 621)
      continue;
    first.kind = kind;
    first.pridata = body["pridata"];
    break;
  }
  Reports().Clear();
  return first;
}

class ConnectStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    stn::SetNetworkProbe([] { return true; });
    client = PMChatClientFactory::GetInstance();
    client->SetListener(&listener);
    engine = ZariWrapper::GetInstance();
    ASSERT_EQ(engine->Init("app", "key", "", kDAZuzaRoleStudent), 0);
    // A created kit without an address: a login started here waits unsent.
    NetworkService::GetInstance()->InitNetwork();
    ResetConnectFailureCountForTesting();
    TakeRecords();
  }
  void TearDown() override {
    PMChatClientFactory::ReleaseInstance();
    TakeRecords();
  }

  // Reports one status and waits for the listener's item.
  int32_t Report(int overall, int longlink) {
    const size_t before = listener.netStatuses.size();
    stn::StnCallBack::GetInstance()->ReportConnectStatus(overall, longlink);
    EXPECT_TRUE(listener.WaitFor([&] { return listener.netStatuses.size() > before; },
                                 std::chrono::seconds(3)));
    return listener.netStatuses.empty() ? -1 : listener.netStatuses.back();
  }

  LogCapture log;
  RecordingListener listener;
  PMChatClient* client = nullptr;
  ZariWrapper* engine = nullptr;
};

TEST_F(ConnectStatus, EachReportMovesTheEngineAsItsRowSays) {
  constexpr int32_t kRunning = ZariWrapper::kLoginRunning;
  constexpr int32_t kIn = ZariWrapper::kLoggedIn;
  constexpr int32_t kOut = ZariWrapper::kLoggingOut;
  constexpr int32_t kIdle = ZariWrapper::kIdle;
  constexpr int32_t kLost = ZariWrapper::kLost;
  struct Case {
    const char* name;
    int overall;
    int longlink;
    int32_t state;
    bool active;
    bool wanted;
    // Expected.
    int32_t netStatus;
    int32_t stateAfter;
    int record;
    bool switched;
    const char* loginLine;
  } const kCases[] = {
      {"connecting", 1, stn::kLongLinkConnecting, kIn, true, true, 3, kIn, kNoRecord, false, ""},
      {"idle link", 1, stn::kLongLinkIdle, kIn, true, true, 3, kIn, kNoRecord, false, ""},
      {"connected, login running", 1, stn::kLongLinkConnected, kRunning, false, true, 4,
       kRunning, kNoRecord, false, "Login end"},
      {"connected, idle", 1, stn::kLongLinkConnected, kIdle, false, true, 4, kIdle, kNoRecord,
       false, "Login end"},
      {"connected, logged in", 1, stn::kLongLinkConnected, kIn, false, true, 4, kIn, kNoRecord,
       false, ""},
      {"connected, logging out", 1, stn::kLongLinkConnected, kOut, false, true, 4, kOut,
       kNoRecord, false, ""},
      {"connected, lost", 1, stn::kLongLinkConnected, kLost, false, true, 4, kLost, kNoRecord,
       false, "Relogin end"},
      {"connected after Logout", 1, stn::kLongLinkConnected, kIdle, false, false, 4, kIdle,
       kNoRecord, false, ""},
      {"disconnected, logged in", 1, stn::kLongLinkDisconnected, kIn, true, true, 5, kLost, 621,
       true, ""},
      {"disconnected, login running", 1, stn::kLongLinkDisconnected, kRunning, true, true, 5,
       kLost, 621, true, ""},
      {"disconnected after a refusal", 1, stn::kLongLinkDisconnected, kLost, false, true, 5,
       kLost, kNoRecord, true, ""},
      {"disconnected, logging out", 1, stn::kLongLinkDisconnected, kOut, true, true, 9, kOut,
       kNoRecord, false, ""},
      {"disconnected, idle", 1, stn::kLongLinkDisconnected, kIdle, true, true, 9, kIdle,
       kNoRecord, false, ""},
      {"connect failed, logged in", 1, stn::kLongLinkConnectFailed, kIn, true, true, 2, kLost,
       620, true, ""},
      {"connect failed, login running", 1, stn::kLongLinkConnectFailed, kRunning, true, true, 2,
       kRunning, 620, true, ""},
      {"connect failed, no network", 0, stn::kLongLinkConnectFailed, kIn, true, true, 1, kLost,
       kNoRecord, false, ""},
      {"status 7", 1, 7, kIn, true, true, 0, kIn, kNoRecord, false, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ResetConnectFailureCountForTesting();
    engine->Session().SetState(c.state);
    engine->Session().SetLinkActive(c.active);
    engine->Session().SetLoginWanted(c.wanted);
    engine->Session().SetNetStatus(9);  // stays when the row leaves the status alone
    engine->Reports().SetLastError("reason of " + std::string(c.name));
    log.Clear();
    EXPECT_EQ(Report(c.overall, c.longlink), c.netStatus);
    EXPECT_EQ(engine->Session().NetStatus(), c.netStatus);
    EXPECT_EQ(engine->Session().State(), c.stateAfter);
    Record record = TakeRecords();
    EXPECT_EQ(record.kind, c.record);
    if (record.kind == 621) {
      EXPECT_EQ(record.pridata["code"].asInt(), 604);
      EXPECT_EQ(record.pridata["msg"].asString(), "reason of " + std::string(c.name));
      EXPECT_EQ(record.pridata["state"].asInt(), c.state == kIn ? 1 : 0);
      EXPECT_EQ(engine->Reports().TakeLastError(), "");
    }
    if (record.kind == 620) {
      EXPECT_EQ(record.pridata["code"].asInt(), 15);
      EXPECT_EQ(record.pridata["msg"].asString(), "Connection timed out.");
    }
    EXPECT_EQ(log.Contains("setLongLinkAddress"), c.switched);
    // A relogin is a login with the reconnect flag, so it logs both lines.
    EXPECT_EQ(log.Contains("Login end"), std::string(c.loginLine) != "");
    EXPECT_EQ(log.Contains("Relogin end"), std::string(c.loginLine) == "Relogin end");
    if (c.longlink == stn::kLongLinkConnected) {
      EXPECT_TRUE(engine->Session().LinkActive());
    }
    if (c.stateAfter == kLost && c.longlink == stn::kLongLinkDisconnected) {
      EXPECT_TRUE(engine->Session().WaitingRejoin());
    }
  }
}

// One report record for every six failed connects, the first included; none
// while no network is present, and then the count stands still.
TEST_F(ConnectStatus, FailedConnectsAreReportedOnTheFirstSeventhAndThirteenth) {
  engine->Session().SetState(ZariWrapper::kLost);
  for (int failure = 1; failure <= 13; ++failure) {
    SCOPED_TRACE(failure);
    EXPECT_EQ(Report(1, stn::kLongLinkConnectFailed), 2);
    Record record = TakeRecords();
    const bool reported = failure == 1 || failure == 7 || failure == 13;
    EXPECT_EQ(record.kind, reported ? 620 : kNoRecord);
    if (reported) {
      EXPECT_EQ(record.pridata["conn_times"].asInt(), failure - 1);
    }
  }
  EXPECT_EQ(GetConnectFailureCountForTesting(), 13);
  for (int i = 0; i < 2; ++i) {
    log.Clear();
    EXPECT_EQ(Report(0, stn::kLongLinkConnectFailed), 1);
    EXPECT_EQ(TakeRecords().kind, kNoRecord);
    EXPECT_FALSE(log.Contains("setLongLinkAddress"));
  }
  EXPECT_EQ(GetConnectFailureCountForTesting(), 13);
  EXPECT_EQ(Report(1, stn::kLongLinkConnected), 4);
  EXPECT_EQ(GetConnectFailureCountForTesting(), 0);
}

}  // namespace
}  // namespace jw_chat
