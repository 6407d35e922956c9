#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "IMCore/JWCall.h"
#include "IMCore/PMSDKCallBack.h"
#include "JWTaskCallBack.h"
#include "NetworkService.h"
#include "ZariWrapper.h"
#include "component/stn_callback.h"
#include "longlink/stn.h"
#include "quillet_test_support.h"
#include "task/CGITask.h"
#include "task/GetRoomMuteStatusTask.h"
#include "task/JoinRoomTask.h"
#include "task/LeaveRoomTask.h"
#include "task/LoginTask.h"
#include "task/TraceWaiterHandler.h"
#include "test_access_queries.h"
#include "testing/support/wait_until.h"

namespace jw_chat {
namespace {

using testing_support::BlockingAccessQuery;
using testing_support::DeliveryThreadCount;
using testing_support::CountItem;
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

// The delivery object while the client is torn down. Long-link, collector and
// probe threads take it and post answers under no lock of the client's, so a
// task that ends during the release may post into it after the release has
// begun: the post must return, and its item must be dropped, never delivered.
class JWCallTeardown : public ::testing::Test {
 protected:
  class CallItem : public JWTaskRespBase {
   public:
    explicit CallItem(std::function<void()> call) : call_(std::move(call)) {}
    void OnCallback(JWCallBack&) override { call_(); }

   private:
    std::function<void()> call_;
  };

  void SetUp() override { JWCallConcrete::GetInstance()->SetCallBack(&sdk_); }
  void TearDown() override { JWCallConcrete::ReleaseInstance(); }

  PMSDKCallBack sdk_;
  std::atomic<int> runs_{0};
};

TEST_F(JWCallTeardown, APostThatOutlivesTheReleaseIsDropped) {
  struct Case {
    const char* name;
    // Whether the poster waits on a full queue when the release starts, or
    // only posts once the release has returned.
    bool waitsOnAFullQueue;
  } const kCases[] = {{"posted after the release", false},
                      {"waiting on a full queue during the release", true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    runs_ = 0;
    JWCallConcrete::GetInstance()->SetCallBack(&sdk_);
    // Taken the way a poster takes it, before the release.
    auto delivery = ZariWrapper::GetInstance()->GetCallBack();
    ASSERT_TRUE(delivery);
    std::promise<int> posted;
    std::shared_future<int> postResult = posted.get_future().share();
    std::thread poster;
    if (c.waitsOnAFullQueue) {
      // The delivery thread stays in the first item until the poster has
      // returned, so nothing but the release can free a place.
      class HoldItem : public JWTaskRespBase {
       public:
        explicit HoldItem(std::shared_future<int> until) : until_(std::move(until)) {}
        void OnCallback(JWCallBack&) override {
          entered.set_value();
          until_.wait_for(std::chrono::seconds(30));
        }
        std::promise<void> entered;

       private:
        std::shared_future<int> until_;
      };
      auto hold = std::make_shared<HoldItem>(postResult);
      std::future<void> entered = hold->entered.get_future();
      ASSERT_EQ(delivery->PostTask(hold), 0);
      ASSERT_EQ(entered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
      for (int i = 0; i < JWTaskCallBack::kQueueCapacity; ++i)
        ASSERT_EQ(delivery->PostTask(std::make_shared<CountItem>(runs_)), 0);
      poster = std::thread(
          [&] { posted.set_value(delivery->PostTask(std::make_shared<CountItem>(runs_))); });
      EXPECT_TRUE(zarn_testing::WaitUntil([&] { return delivery->WaitingPosts() == 1; }));
    }
    JWCallConcrete::ReleaseInstance();
    if (!c.waitsOnAFullQueue)
      posted.set_value(delivery->PostTask(std::make_shared<CountItem>(runs_)));
    if (poster.joinable())
      poster.join();
    EXPECT_EQ(postResult.get(), -1);
    // The release joined the delivery thread: what has not run by now never
    // runs.
    EXPECT_EQ(runs_, 0);
  }
}

// A task whose start reaches the kit after the client's reset ends at once on
// the kit's thread, and its end reads the engine. This one takes the engine
// the way the real ends do and reads it only once the test lets it go.
class HeldEndTask : public CGITask {
 public:
  bool Req2Buf(uint32_t, void*, base_chat::AutoBuffer&, base_chat::AutoBuffer&, int32_t&,
               const int32_t) override {
    return true;
  }
  int32_t Buf2Resp(uint32_t, void*, const base_chat::AutoBuffer&, const base_chat::AutoBuffer&,
                   int32_t&, const int32_t) override {
    return 0;
  }
  int32_t OnTaskEnd(uint32_t, void*, int32_t, int32_t) override {
    ZariWrapper* engine = ZariWrapper::GetExistingInstance();
    entered.set_value();
    release.get_future().wait_for(std::chrono::seconds(30));
    engineLiveWhenRead = engine && ZariWrapper::GetExistingInstance() == engine;
    if (engine)
      nickname = engine->Profile().GetLiveInfo().nickname;
    return 0;
  }
  std::promise<void> entered;
  std::promise<void> release;
  std::atomic<bool> engineLiveWhenRead{false};
  std::string nickname;
};

// The kit reports task ends to the network service once a login has
// installed its callback; these tests start tasks without a login.
void EnableTaskEnds() {
  base_chat::stn::SetCallback(base_chat::stn::StnCallBack::GetInstance());
}

// A task end still running when the release reaches the engine: the release
// waits for it, so the engine the end took is still the live one when it
// reads it.
TEST_F(JWCallTeardown, TheReleaseWaitsForATaskEndInProgress) {
  EnableTaskEnds();
  JWCallConcrete::GetInstance()->SetCallBack(&sdk_);
  ZariWrapper* engine = ZariWrapper::GetInstance();
  auto delivery = engine->GetCallBack();
  ASSERT_TRUE(delivery);
  // Parks the release between the reset and the engine's free: the shutdown
  // of the delivery object waits for this callback.
  class HoldItem : public JWTaskRespBase {
   public:
    void OnCallback(JWCallBack&) override {
      entered.set_value();
      release.get_future().wait_for(std::chrono::seconds(30));
    }
    std::promise<void> entered;
    std::promise<void> release;
  };
  auto hold = std::make_shared<HoldItem>();
  ASSERT_EQ(delivery->PostTask(hold), 0);
  ASSERT_EQ(hold->entered.get_future().wait_for(std::chrono::seconds(10)),
            std::future_status::ready);
  std::thread releaser([] { JWCallConcrete::ReleaseInstance(); });
  // Uninstalled after the reset has returned: a start from now on reaches a
  // kit that has stopped.
  EXPECT_TRUE(zarn_testing::WaitUntil([&] { return !engine->GetCallBack(); }));
  auto task = std::make_shared<HeldEndTask>();
  NetworkService::GetInstance()->StartTask(task);
  EXPECT_EQ(task->entered.get_future().wait_for(std::chrono::seconds(10)),
            std::future_status::ready);
  hold->release.set_value();
  // The release has gone past the delivery object: it has freed the engine,
  // or waits for the end.
  EXPECT_TRUE(zarn_testing::WaitUntil([] {
    return !ZariWrapper::GetExistingInstance() ||
           NetworkService::GetInstance()->TaskEndWaiters() > 0;
  }));
  task->release.set_value();
  releaser.join();
  EXPECT_TRUE(task->engineLiveWhenRead);
  EXPECT_EQ(ZariWrapper::GetExistingInstance(), nullptr);
}

// Real tasks built while the client lived whose starts reach the kit only
// after the release: their ends are dropped, and no engine comes back.
TEST_F(JWCallTeardown, ATaskEndAfterTheReleaseBuildsNoEngine) {
  EnableTaskEnds();
  struct Case {
    const char* name;
    std::function<std::shared_ptr<CGITask>()> make;
  } const kCases[] = {
      {"login",
       [] {
         return std::make_shared<LoginTask>("live", "u", "me", "b", "s", false,
                                            static_cast<ChatV2Pro::Role>(0), false, 0);
       }},
      {"join",
       [] {
         return std::make_shared<JoinRoomTask>(std::vector<std::string>{"A"},
                                               std::vector<int64_t>{0}, std::vector<int64_t>{0}, 1);
       }},
      {"leave", [] { return std::make_shared<LeaveRoomTask>(std::vector<std::string>{"A"}); }},
      {"room mute status",
       [] { return std::make_shared<GetRoomMuteStatusTask>(std::vector<std::string>{"A"}); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    JWCallConcrete::GetInstance()->SetCallBack(&sdk_);
    std::shared_ptr<CGITask> task = c.make();
    JWCallConcrete::ReleaseInstance();
    ASSERT_EQ(ZariWrapper::GetExistingInstance(), nullptr);
    NetworkService::GetInstance()->StartTask(task);
    EXPECT_TRUE(NetworkService::GetInstance()->WaitForTaskEnds(std::chrono::seconds(10)));
    EXPECT_EQ(ZariWrapper::GetExistingInstance(), nullptr);
    ZariWrapper::ReleaseInstance();
  }
}

// Answers posted the way tasks post them, from threads racing the release:
// every post returns, the release neither waits for them nor crashes, and
// each answer is delivered once, before the release returned, or dropped.
TEST_F(JWCallTeardown, TaskAnswersRacingTheReleaseAreDeliveredOrDropped) {
  constexpr int kRounds = 100;
  constexpr int kPosters = 2;
  constexpr int kPostsAfterRelease = 200;
  // Counts the deliveries of one answer, and those that came after the
  // release had returned.
  class TallyItem : public JWTaskRespBase {
   public:
    TallyItem(std::atomic<int>& runs, const std::atomic<bool>& released, std::atomic<int>& late)
        : runs_(runs), released_(released), late_(late) {}
    void OnCallback(JWCallBack&) override {
      ++runs_;
      if (released_)
        ++late_;
    }

   private:
    std::atomic<int>& runs_;
    const std::atomic<bool>& released_;
    std::atomic<int>& late_;
  };
  size_t delivered = 0;
  size_t dropped = 0;
  for (int round = 0; round < kRounds; ++round) {
    JWCallConcrete::GetInstance()->SetCallBack(&sdk_);
    std::atomic<bool> released{false};
    std::atomic<int> started{0};
    std::atomic<int> late{0};
    // One tally per answer; a deque keeps them in place as posters add.
    std::vector<std::deque<std::atomic<int>>> tallies(kPosters);
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
      posters.emplace_back([&, p] {
        ++started;
        // A bounded number of posts after the release has returned.
        for (int after = 0; after < kPostsAfterRelease;) {
          const bool afterRelease = released;
          tallies[p].emplace_back(0);
          PostItem(std::make_shared<TallyItem>(tallies[p].back(), released, late));
          if (afterRelease)
            ++after;
        }
      });
    }
    ASSERT_TRUE(zarn_testing::WaitUntil([&] { return started == kPosters; }));
    JWCallConcrete::ReleaseInstance();
    released = true;
    for (std::thread& poster : posters)
      poster.join();
    // The release joined the delivery thread: no answer runs from now on.
    EXPECT_EQ(late, 0);
    for (const auto& answers : tallies) {
      for (const std::atomic<int>& runs : answers) {
        ASSERT_LE(runs.load(), 1);
        (runs.load() == 1 ? delivered : dropped)++;
      }
    }
  }
  // Both ends were reached: answers before the release were delivered, the
  // ones after it dropped.
  EXPECT_GT(delivered, 0u);
  EXPECT_GE(dropped, static_cast<size_t>(kRounds * kPosters * kPostsAfterRelease));
}

// A waiter that a collector's sweep ends at once (it started "in the future")
// and that posts its answer from the collector's thread, under the collector's
// lock, as the task waiters do.
class PostingWaiter : public TraceWaiter {
 public:
  const std::string& GetTraceId() override { return id_; }
  bool IsFinished() override { return false; }
  int64_t GetStartTime() override { return INT64_MAX / 2; }
  void OnError(const int32_t&, const std::string&) override {
    tid = static_cast<pid_t>(::syscall(SYS_gettid));
    PostItem(std::make_shared<JWTaskRespBase>());
  }
  void OnRecv(const std::string&, const std::shared_ptr<TraceWaiterBase>&) override {}

  std::atomic<pid_t> tid{0};

 private:
  std::string id_ = "posting-waiter";
};

// A listener releases the client from one of its callbacks: alone, followed
// by a new client's start on the same callback, while the host releases it
// too, or while a thread the release stops waits to post on the full queue.
// The release returns, and the delivery thread ends without touching its
// object again, which the release has freed (ASan: heap-use-after-free in the
// delivery loop, or in a client operation's mark; the waits never ended).
TEST_F(JWCallTeardown, AReleaseFromACallbackReturnsAndTheDeliveryThreadEnds) {
  struct Case {
    const char* name;
    bool hostReleasesToo;
    bool collectorWaitsToPost;
    bool initsAgain;
  } const kCases[] = {
      {"alone", false, false, false},
      {"then a new client inits from the same callback", false, false, true},
      {"while the host releases", true, false, false},
      {"while a collector waits to post on a full queue", false, true, false},
  };
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("quillet_teardown_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    JWCallConcrete::GetInstance()->SetCallBack(&sdk_);
    // Inited, so that the release stops the collectors before it shuts the
    // delivery object down.
    ASSERT_EQ(JWCallConcrete::GetInstance()->Init("app", "key", folder.string()), 0);
    std::promise<void> go;
    std::shared_future<void> goSignal = go.get_future().share();
    auto entered = std::make_shared<std::promise<void>>();
    auto released = std::make_shared<std::promise<int32_t>>();
    std::future<void> enteredSignal = entered->get_future();
    std::future<int32_t> releasedSignal = released->get_future();
    // Posted without a reference the test keeps: the release frees the
    // object while this callback runs.
    const bool initsAgain = c.initsAgain;
    const std::string workPath = folder.string();
    ZariWrapper::PostToDelivery(std::make_shared<CallItem>([=, sdk = &sdk_] {
      entered->set_value();
      goSignal.wait_for(std::chrono::seconds(30));
      JWCallConcrete::ReleaseInstance();
      int32_t result = 0;
      if (initsAgain) {
        JWCallConcrete::GetInstance()->SetCallBack(sdk);
        result = JWCallConcrete::GetInstance()->Init("app", "key", workPath);
      }
      released->set_value(result);
    }));
    ASSERT_EQ(enteredSignal.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    std::shared_ptr<PostingWaiter> waiter;
    if (c.collectorWaitsToPost) {
      auto delivery = ZariWrapper::GetInstance()->GetCallBack();
      for (int i = 0; i < JWTaskCallBack::kQueueCapacity; ++i)
        ASSERT_EQ(delivery->PostTask(std::make_shared<JWTaskRespBase>()), 0);
      delivery.reset();
      waiter = std::make_shared<PostingWaiter>();
      ASSERT_EQ(TraceWaiterHandler::GetInstance()->NewTraceWaiter("posting-waiter", waiter), 0);
      ASSERT_TRUE(zarn_testing::WaitUntil([&] { return waiter->tid != 0; }));
      // The waiter's post waits inside PostTask for a place.
      EXPECT_TRUE(zarn_testing::WaitUntil([] {
        auto waiting = ZariWrapper::GetInstance()->GetCallBack();
        return waiting && waiting->WaitingPosts() == 1;
      }));
    }
    std::future<void> hostRelease;
    if (c.hostReleasesToo) {
      hostRelease = std::async(std::launch::async, [] { JWCallConcrete::ReleaseInstance(); });
      // The host's release holds the client until it has joined the delivery
      // thread.
      EXPECT_TRUE(zarn_testing::WaitUntil([&] { return log.Contains("Uninit end"); }));
    }
    go.set_value();
    const bool returned =
        releasedSignal.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    const bool hostReturned =
        !hostRelease.valid() ||
        hostRelease.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!returned || !hostReturned) {
      // The threads wait for each other for good: nothing can end them.
      std::fprintf(stderr, "%s: a release did not return\n", c.name);
      std::abort();
    }
    EXPECT_EQ(releasedSignal.get(), 0);
    if (c.initsAgain) {
      EXPECT_TRUE(ZariWrapper::GetInstance()->IsInited());
      JWCallConcrete::ReleaseInstance();
    }
    EXPECT_TRUE(zarn_testing::WaitUntil([] { return DeliveryThreadCount() == 0; }));
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace jw_chat
