#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "IMCore/JWCall.h"
#include "ZariWrapper.h"
#include "quillet_test_support.h"
#include "test_access_queries.h"

namespace jw_chat {
namespace {

using testing_support::BlockingAccessQuery;
using testing_support::LogCapture;

// The call layer over the real engine. The access query blocks, so a login
// stays in its running state until the test ends.
class JWCallRefusals : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ =
        std::filesystem::temp_directory_path() / ("quillet_call_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    call_ = JWCallConcrete::GetInstance();
    engine_ = ZariWrapper::GetInstance();
    engine_->SetAccessQuery(query_);
  }
  void TearDown() override {
    JWCallConcrete::ReleaseInstance();
    std::filesystem::remove_all(folder_);
  }
  void InitCall(DAZuzaRole role = kDAZuzaRoleStudent) {
    ASSERT_EQ(call_->Init("app", "key", folder_.string(), role), 0);
    base_chat::log::SetLevel(base_chat::log::kDebug);
  }
  JWLiveInfo LiveInfo(const std::string& nickname, const std::string& liveId = "live") {
    JWLiveInfo info;
    info.nickname = nickname;
    info.liveId = liveId;
    return info;
  }
  JWSDKProperty Property() {
    JWSDKProperty property;
    for (JWServerInfo* server : {&property.logServer, &property.configServer}) {
      server->protocol = "http";
      server->hostname = "127.0.0.1";
      server->backupIp = "127.0.0.1";
    }
    return property;
  }

  std::filesystem::path folder_;
  JWCallConcrete* call_ = nullptr;
  ZariWrapper* engine_ = nullptr;
  std::shared_ptr<BlockingAccessQuery> query_ = std::make_shared<BlockingAccessQuery>();
  LogCapture log_;
};

TEST_F(JWCallRefusals, BeforeInit) {
  const char* kNotInited = " sdk is not inited. \n";
  int64_t id = 0;
  struct Row {
    const char* name;
    std::function<int32_t()> call;
  } const kRows[] = {
      {"UnInit", [&] { return call_->UnInit(); }},
      {"Login", [&] { return call_->Login("u", "p", false, 0); }},
      {"Logout", [&] { return call_->Logout(""); }},
      {"LimitSendRate", [&] { return call_->LimitSendRate(3); }},
      {"SetLiveInfo", [&] { return call_->SetLiveInfo(LiveInfo("nick")); }},
      {"SetForeGround", [&] { return call_->SetForeGround(true); }},
      {"JoinChatRooms", [&] { return call_->JoinChatRooms({"r"}, 1); }},
      {"SendRoomMessage", [&] { return call_->SendRoomMessage({"r"}, "c", 1); }},
      {"GetRoomData", [&] { return call_->GetRoomData("r", {}, id); }},
      {"GetRoomUserList", [&] { return call_->GetRoomUserList({"r"}, 0, id); }},
  };
  for (const Row& row : kRows) {
    log_.Clear();
    EXPECT_EQ(row.call(), 11) << row.name;
    EXPECT_TRUE(log_.Contains(kNotInited)) << row.name;
  }
  EXPECT_EQ(query_->calls, 0);
  // Looks only at the login state and its fields.
  EXPECT_EQ(call_->SetSDKProperty(Property()), 0);
}

TEST_F(JWCallRefusals, InitArguments) {
  struct Row {
    const char* appId;
    const char* appKey;
    int32_t code;
    const char* line;
  } const kRows[] = {
      {"", "key", 1, "Error info: strAppID is empty. \n"},
      {"app", "", 1, "Error info: strAppKey is empty. \n"},
  };
  for (const Row& row : kRows) {
    log_.Clear();
    EXPECT_EQ(call_->Init(row.appId, row.appKey, folder_.string(), kDAZuzaRoleTeacher), row.code);
    EXPECT_TRUE(log_.Contains(row.line));
    EXPECT_FALSE(engine_->IsInited());
  }
}

TEST_F(JWCallRefusals, InitTwiceRefusesButReplacesTheRole) {
  InitCall(kDAZuzaRoleTeacher);
  EXPECT_EQ(call_->Init("app", "key", folder_.string(), kDAZuzaRoleStudent), 19);
  EXPECT_TRUE(log_.Contains("Error info: SDK is already inited. \n"));
  EXPECT_EQ(call_->GetRole(), kDAZuzaRoleStudent);
  // The two-argument login now picks kickout for the replaced role.
  EXPECT_EQ(call_->Login("user", "pw"), 0);
  EXPECT_TRUE(engine_->Profile().GetKickout());
  EXPECT_EQ(engine_->Profile().GetMode(), 0);
}

TEST_F(JWCallRefusals, TwoArgumentLoginPicksKickoutByRole) {
  InitCall(kDAZuzaRoleTeacher);
  EXPECT_EQ(call_->Login("user", "pw"), 0);
  EXPECT_FALSE(engine_->Profile().GetKickout());
}

TEST_F(JWCallRefusals, LoginStates) {
  InitCall();
  log_.Clear();
  EXPECT_EQ(call_->Login("user", "", false, 0), 1);
  EXPECT_TRUE(log_.Contains("Error info: strUserPwd is empty. \n"));
  EXPECT_EQ(call_->Login("", "pw", false, 0), 1);
  EXPECT_TRUE(log_.Contains("Error info: strUserID is empty. \n"));
  EXPECT_EQ(call_->Login("user", "pw", false, 0), 0);
  EXPECT_EQ(call_->Login("user", "pw", false, 0), 18);
  EXPECT_TRUE(log_.Contains("Error info: User is logining, wait for a while. \n"));
  EXPECT_EQ(call_->SetSDKProperty(Property()), 18);
  engine_->Session().SetState(ZariWrapper::kLoggedIn);
  EXPECT_EQ(call_->Login("user", "pw", false, 0), 17);
  EXPECT_TRUE(log_.Contains("Error info: User is already logined. \n"));
  EXPECT_EQ(call_->SetSDKProperty(Property()), 17);
  for (int i = 0; i < 5000 && query_->calls == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(query_->calls, 1);
}

TEST_F(JWCallRefusals, NotLoggedIn) {
  InitCall();
  int64_t id = 0;
  log_.Clear();
  EXPECT_EQ(call_->JoinChatRooms({"r"}, 1), 12);
  EXPECT_EQ(call_->MuteRoom({"r"}, 1), 12);
  EXPECT_EQ(call_->GetLiveStatistics("live", {}, id), 12);
  EXPECT_EQ(log_.Count(" user is not logined. \n"), 3);
  // Logout needs only Init.
  EXPECT_EQ(call_->Logout(""), 0);
}

TEST_F(JWCallRefusals, Nicknames) {
  InitCall();
  struct Row {
    const char* nickname;
    const char* liveId;
    int32_t code;
    const char* line;
  } const kRows[] = {
      {"a b", "live", 1, "Error info: nickname is invalid. \n"},
      {"#nick", "live", 1, "Error info: nickname is invalid. \n"},
      {"", "live", 1, "Error info: nickname is invalid. \n"},
      {"   ", "live", 1, "Error info: nickname is invalid. \n"},
      {"nick", "", 1, "Error info: liveId is invalid. \n"},
  };
  for (const Row& row : kRows) {
    log_.Clear();
    EXPECT_EQ(call_->SetLiveInfo(LiveInfo(row.nickname, row.liveId)), row.code) << row.nickname;
    EXPECT_TRUE(log_.Contains(row.line)) << row.nickname;
    EXPECT_EQ(engine_->Profile().GetLiveInfo().nickname, "") << row.nickname;
  }
  EXPECT_EQ(call_->SetLiveInfo(LiveInfo(" \tnick ")), 0);
  EXPECT_EQ(engine_->Profile().GetLiveInfo().nickname, "nick");
  EXPECT_EQ(engine_->Profile().GetLiveInfo().liveId, "live");
}

TEST_F(JWCallRefusals, ServerRecords) {
  struct Row {
    const char* name;
    std::function<void(JWSDKProperty&)> change;
    int32_t code;
  } const kRows[] = {
      {"empty log backupIp", [](JWSDKProperty& p) { p.logServer.backupIp.clear(); }, 1},
      {"empty config backupIp", [](JWSDKProperty& p) { p.configServer.backupIp.clear(); }, 1},
      {"empty config protocol", [](JWSDKProperty& p) { p.configServer.protocol.clear(); }, 1},
      {"empty url and port 0", [](JWSDKProperty& p) { p.logServer.url.clear(); }, 0},
  };
  for (const Row& row : kRows) {
    log_.Clear();
    JWSDKProperty property = Property();
    row.change(property);
    EXPECT_EQ(call_->SetSDKProperty(property), row.code) << row.name;
    EXPECT_EQ(log_.Contains("paraError!"), row.code == 1) << row.name;
  }
}

TEST_F(JWCallRefusals, LimitSendRate) {
  InitCall();
  for (int32_t count : {0, 11, -1}) {
    log_.Clear();
    EXPECT_EQ(call_->LimitSendRate(count), 1) << count;
    EXPECT_TRUE(log_.Contains("iCount <= 0 || iCount > 10. \n")) << count;
  }
  EXPECT_EQ(call_->LimitSendRate(3), 0);
  EXPECT_TRUE(log_.Contains("LimitSendRate: count(3) interval(333). \n"));
}

TEST_F(JWCallRefusals, WorkPathThatDoesNotExistBecomesTheCurrentDirectory) {
  ASSERT_EQ(call_->Init("app", "key", (folder_ / "missing").string(), kDAZuzaRoleStudent), 0);
  EXPECT_EQ(engine_->Profile().GetWorkFolder(), std::filesystem::current_path().string());
}

}  // namespace
}  // namespace jw_chat
