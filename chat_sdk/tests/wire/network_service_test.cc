// The network service over the real kit and the fake chat server: the body
// cipher on every path, push routing, and the task table.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../api/quillet_test_support.h"
#include "JWTaskCallBack.h"
#include "NetworkService.h"
#include "ZariWrapper.h"
#include "chat_server/chat_server.h"
#include "component/JWEncry.h"
#include "longlink/stn.h"
#include "proto/ChatV2Pro.h"
#include "task/CGITask.h"

namespace jw_chat {
namespace {

using base_chat::AutoBuffer;
using testing_support::LogCapture;

// Drives the shared network service against a loopback server and checks what crosses the wire in
// each direction. The fixture connects the service and engine before each test and undoes its
// registrations afterwards, because both outlive the fixture. Tests start probe tasks that carry
// fixed bytes; the server keeps the frames it received, while the probe and the push observer
// record what came back. Those records can be filled on another thread, so they sit behind locks
// and a test waits before it reads them.
constexpr int kWaitMs = 3000;

std::string Encode(const ChatV2Pro::IdEntity& entity) {
  std::string bytes, error;
  platform::tars::Encode(entity, &bytes, &error);
  return bytes;
}

ChatV2Pro::IdEntity Entity(const std::string& jwId) {
  ChatV2Pro::IdEntity entity;
  entity.jwId = jwId;
  entity.nickname = "n";
  return entity;
}

// A task that sends fixed bytes and records what comes back: the decoded
// answer's jwId, or the decode-error text, and each end.
class ProbeTask : public CGITask {
 public:
  ProbeTask(uint32_t id, int32_t cmd, std::string body) : CGITask(id), body_(std::move(body)) {
    cmdId = cmd;
    sendOnly = false;
  }

  bool Req2Buf(uint32_t, void*, AutoBuffer& out, AutoBuffer&, int32_t&, const int32_t) override {
    out.Append(body_);
    return true;
  }
  int32_t Buf2Resp(uint32_t, void*, const AutoBuffer& in, const AutoBuffer&, int32_t&,
                   const int32_t) override {
    ChatV2Pro::IdEntity entity;
    // A failed decode is stored as an answer and the method still returns 0, so a test sees the
    // failure in Answers() as kDecodeErrorText.
    std::string result = Buf2Tars(entity, in) == 0 ? entity.jwId : kDecodeErrorText;
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back(result);
    return 0;
  }
  int32_t OnTaskEnd(uint32_t, void*, int32_t errorType, int32_t errorCode) override {
    // The callback runs before the lock is taken, so it may call Answers() or Ends() without
    // locking mutex_ twice. The end is recorded after it, so a waiter cannot wake for this end
    // until the callback has returned.
    if (onEnd)
      onEnd();
    std::lock_guard<std::mutex> lock(mutex_);
    ends_.push_back({errorType, errorCode});
    changed_.notify_all();
    return 0;
  }

  bool WaitEnded() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is tested before sleeping, so an end that came earlier is not missed. One
    // recorded end is enough: for a task started twice, this reports the first end only.
    return changed_.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                             [&] { return !ends_.empty(); });
  }
  std::vector<std::string> Answers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_;
  }
  std::vector<std::pair<int32_t, int32_t>> Ends() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ends_;
  }

  std::function<void()> onEnd;  // runs on the kit's thread before recording

 private:
  const std::string body_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> answers_;
  std::vector<std::pair<int32_t, int32_t>> ends_;
};

class RecordingObserver : public PushObserver {
 public:
  void OnPush(uint64_t, uint32_t cmdId, uint32_t, const AutoBuffer& body,
              const AutoBuffer&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    pushes_.push_back({cmdId, body.ToString()});
    changed_.notify_all();
  }
  // The count covers the observer's whole life, not the pushes since the last call: after
  // WaitFor(1) has succeeded, waiting for one more push takes WaitFor(2).
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                             [&] { return pushes_.size() >= count; });
  }
  std::vector<std::pair<uint32_t, std::string>> Pushes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pushes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<uint32_t, std::string>> pushes_;
};

// Fails every call, as a broken cipher library would.
class FailingEncry : public JWEncry {
 public:
  int Encrypt(AutoBuffer&, const AutoBuffer&) override { return -1; }
  int Decrypt(AutoBuffer&, const AutoBuffer&) override { return -1; }
};

const std::vector<uint8_t> kKey = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                                   0x98, 0xa9, 0xba, 0xcb, 0xdc, 0xed, 0xfe, 0x0f};

// The expected log text "cmdId: 52" further down spells this number out, so the two must change
// together.
constexpr uint32_t kPushCmd = 52;
constexpr int32_t kRequestCmd = 60;
constexpr uint32_t kAnswerCmd = 61;

class NetworkServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.Start());
    server.SetLoginAnswer(0, "", 0);
    service = NetworkService::GetInstance();
    engine = ZariWrapper::GetInstance();
    // The engine may still hold the status of an earlier test. Without this reset the loop below
    // could see an old 4 and end before the new connection is up.
    engine->Session().SetNetStatus(0);
    base_chat::stn::KitSettings settings;
    settings.connect_timeout_ms = 1000;
    settings.reconnect_delay_ms = 50;
    base_chat::stn::SetKitSettings(settings);
    base_chat::stn::SetNetworkProbe([] { return true; });
    service->ClearEncry();
    service->AddPushCmd(kPushCmd, &observer);
    service->InitNetwork();
    service->SetLongLinkParam1(8000);
    service->SetLongLinkParam2(20000);
    service->SetLongLinkAddress("127.0.0.1", server.port(), "");
    service->MakeSureLongLinkConnected();
    // The status is polled every 2 ms for up to 3 s. The assertion after the loop tells success
    // from a timeout, and a fatal failure in SetUp keeps the test body from running.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (engine->Session().NetStatus() != 4 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(engine->Session().NetStatus(), 4);
  }
  void TearDown() override {
    service->ResetNetwork();
    service->ClearEncry();
    // The observer dies with the fixture while the service lives on, so its pointer is replaced
    // with null here.
    service->AddPushCmd(kPushCmd, nullptr);
    server.Stop();
  }

  std::shared_ptr<ProbeTask> Start(uint32_t id, int32_t cmd, const std::string& body) {
    auto task = std::make_shared<ProbeTask>(id, cmd, body);
    service->StartTask(task);
    return task;
  }

  // Both ends share the body key.
  void CipherOnBothEnds() {
    ASSERT_TRUE(service->SetEncry(1, kKey));
    server.InstallCipher(kKey);
  }

  LogCapture log;
  testing_chat::FakeChatServer server;
  RecordingObserver observer;
  NetworkService* service = nullptr;
  ZariWrapper* engine = nullptr;
};

TEST_F(NetworkServiceTest, WithoutACipherEveryBodyPassesUnchanged) {
  const std::string request = Encode(Entity("u1"));
  server.SetRawAnswer(kRequestCmd, kAnswerCmd, Encode(Entity("answer")));
  auto task = Start(101, kRequestCmd, request);
  ASSERT_TRUE(task->WaitEnded());
  EXPECT_EQ(task->Answers(), std::vector<std::string>{"answer"});
  EXPECT_EQ(task->Ends(), (std::vector<std::pair<int32_t, int32_t>>{{0, 0}}));
  ASSERT_EQ(server.FramesOf(kRequestCmd).size(), 1u);
  EXPECT_EQ(server.FramesOf(kRequestCmd)[0].body, request);

  ASSERT_TRUE(server.Push(kPushCmd, 0, "plain push", false));
  ASSERT_TRUE(observer.WaitFor(1));
  EXPECT_EQ(observer.Pushes()[0].second, "plain push");
  EXPECT_EQ(service->RunningTaskCount(), 0u);
}

TEST_F(NetworkServiceTest, UnderACipherOnlyTheLoginAndEmptyBodiesTravelPlain) {
  CipherOnBothEnds();
  const std::string request = Encode(Entity("u1"));
  server.SetRawAnswer(kRequestCmd, kAnswerCmd, Encode(Entity("answer")));
  server.SetNoAnswer(ChatV2Pro::CmdLogin);
  auto enciphered = Start(102, kRequestCmd, request);
  auto login = Start(103, ChatV2Pro::CmdLogin, request);
  auto empty = Start(104, kRequestCmd, "");
  ASSERT_TRUE(enciphered->WaitEnded());
  ASSERT_TRUE(empty->WaitEnded());
  ASSERT_TRUE(server.WaitForFrames(ChatV2Pro::CmdLogin, 1, kWaitMs));

  // The server enciphers its answers; the task sees the plain answer.
  EXPECT_EQ(enciphered->Answers(), std::vector<std::string>{"answer"});
  // Both requests use command 60, so the frames are told apart by arrival: task 102 started before
  // 104, which makes frames[0] the enciphered one and frames[1] the empty one.
  std::vector<testing_chat::FakeChatServer::Frame> frames = server.FramesOf(kRequestCmd);
  ASSERT_EQ(frames.size(), 2u);
  // Differing from the request is not enough: the size must also be whole 16-byte AES blocks, and
  // the server must decipher the body back to the request.
  EXPECT_NE(frames[0].body, request);
  EXPECT_EQ(frames[0].body.size() % 16, 0u);
  EXPECT_EQ(frames[0].plainBody, request);
  EXPECT_TRUE(frames[1].body.empty());
  EXPECT_EQ(server.FramesOf(ChatV2Pro::CmdLogin)[0].body, request);

  ASSERT_TRUE(server.Push(kPushCmd, 0, "secret push", true));
  ASSERT_TRUE(observer.WaitFor(1));
  EXPECT_EQ(observer.Pushes()[0].second, "secret push");
}

TEST_F(NetworkServiceTest, DecipherFailuresGiveTheDecodeErrorAndDropThePush) {
  CipherOnBothEnds();
  server.SetNoAnswer(kRequestCmd);
  auto task = Start(105, kRequestCmd, Encode(Entity("u1")));
  // The wait makes sure the request is in flight before a hand-made frame answers it. That frame
  // carries 105, the task's id, which takes it to the task and not to the push observer.
  ASSERT_TRUE(server.WaitForFrames(kRequestCmd, 1, kWaitMs));
  // Three bytes are no whole AES block: they cannot be deciphered.
  ASSERT_TRUE(server.Push(kAnswerCmd, 105, "abc", false));
  ASSERT_TRUE(task->WaitEnded());
  EXPECT_EQ(task->Answers(), std::vector<std::string>{kDecodeErrorText});
  EXPECT_TRUE(log.Contains("decrypt data error, taskId: 105"));

  ASSERT_TRUE(server.Push(kPushCmd, 0, "abc", false));
  // The good push is sent second on the same connection. Once it has been recorded, the bad one
  // has already been handled, so a list holding just "after" proves that "abc" was dropped and not
  // merely late.
  ASSERT_TRUE(server.Push(kPushCmd, 0, "after", true));
  ASSERT_TRUE(observer.WaitFor(1));
  EXPECT_EQ(observer.Pushes(), (std::vector<std::pair<uint32_t, std::string>>{{kPushCmd, "after"}}));
  EXPECT_TRUE(log.Contains("decrypt push error, cmdId: 52"));
}

TEST_F(NetworkServiceTest, AnEncipherFailureFailsTheTaskAndSendsNothingPlain) {
  service->InstallEncryForTesting(std::make_unique<FailingEncry>());
  const std::string request = Encode(Entity("u1"));
  server.SetNoAnswer(ChatV2Pro::CmdLogin);
  auto task = Start(106, kRequestCmd, request);
  ASSERT_TRUE(task->WaitEnded());
  // The request fails before it is sent, so Buf2Resp() has nothing to decode and the single end
  // carries the encode error.
  EXPECT_TRUE(task->Answers().empty());
  EXPECT_EQ(task->Ends(), (std::vector<std::pair<int32_t, int32_t>>{
                              {base_chat::stn::kEctEnDecode, base_chat::stn::kErrBodyRequest}}));
  EXPECT_TRUE(log.Contains("Encrypt data error, taskid: 106"));
  // The login is never enciphered, so the broken cipher does not stop it.
  Start(107, ChatV2Pro::CmdLogin, request);
  // The login was started after the failed request and uses the same connection, so its arrival
  // shows that the server has caught up. Only then does an empty list for command 60 mean that the
  // request was not sent.
  ASSERT_TRUE(server.WaitForFrames(ChatV2Pro::CmdLogin, 1, kWaitMs));
  EXPECT_TRUE(server.FramesOf(kRequestCmd).empty());
}

TEST_F(NetworkServiceTest, OnlyCipherTypeOneWithAWholeKeyInstallsACipher) {
  struct Case {
    int type;
    std::vector<uint8_t> key;
    bool accepted;
    bool cipher;
  } const kCases[] = {
      {1, kKey, true, true},
      {0, kKey, true, false},
      {2, kKey, true, false},
      {1, std::vector<uint8_t>(kKey.begin(), kKey.begin() + 15), false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.type);
    // A working cipher goes in before each row, so a false HasEncry() afterwards means that the
    // row took it away. The 15-byte row expects this even of a refused call: SetEncry() returns
    // false and the earlier cipher is gone too.
    ASSERT_TRUE(service->SetEncry(1, kKey));
    EXPECT_EQ(service->SetEncry(c.type, c.key), c.accepted);
    EXPECT_EQ(service->HasEncry(), c.cipher);
  }
  // The server has no cipher in this test, so request and answer both match only if type 2 leaves
  // both directions plain.
  service->SetEncry(2, kKey);
  const std::string request = Encode(Entity("u1"));
  server.SetRawAnswer(kRequestCmd, kAnswerCmd, Encode(Entity("answer")));
  auto task = Start(108, kRequestCmd, request);
  ASSERT_TRUE(task->WaitEnded());
  EXPECT_EQ(server.FramesOf(kRequestCmd)[0].body, request);
  EXPECT_EQ(task->Answers(), std::vector<std::string>{"answer"});
}

TEST_F(NetworkServiceTest, CommandNineHundredNinetyNineReachesTheDispatcher) {
  JWTaskCallBack dispatcher(nullptr);
  service->AddPushCmd(ChatV2Pro::CmdUnkown, &dispatcher);
  ASSERT_TRUE(server.Push(ChatV2Pro::CmdUnkown, 0, "x", false));
  // The dispatcher hands nothing back to the test, so its log line is the evidence that the push
  // arrived.
  const std::string line = "cmdId: " + ChatV2Pro::CmdName(ChatV2Pro::CmdUnkown) + ", taskId: 0";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (!log.Contains(line) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(log.Contains(line));
  // The dispatcher is a local object, so its registration has to end before it does.
  service->AddPushCmd(ChatV2Pro::CmdUnkown, nullptr);
}

// A table keyed by task id alone would let the second start overwrite the first. One answer and
// one end for each task, with a final count of 0, show that both entries were found and removed.
TEST_F(NetworkServiceTest, TwoTasksWithOneTaskIdBothAnswer) {
  server.SetRawAnswer(kRequestCmd, kAnswerCmd, Encode(Entity("answer")));
  auto first = Start(109, kRequestCmd, Encode(Entity("a")));
  auto second = Start(109, kRequestCmd, Encode(Entity("b")));
  ASSERT_TRUE(first->WaitEnded());
  ASSERT_TRUE(second->WaitEnded());
  EXPECT_EQ(first->Answers(), std::vector<std::string>{"answer"});
  EXPECT_EQ(second->Answers(), std::vector<std::string>{"answer"});
  EXPECT_EQ(first->Ends().size(), 1u);
  EXPECT_EQ(second->Ends().size(), 1u);
  EXPECT_EQ(service->RunningTaskCount(), 0u);
}

// A resend restarts one task object while its first run still waits in the
// kit: each run is its own table entry under its own sequence, and each ends
// once.
TEST_F(NetworkServiceTest, TwoRunsOfOneTaskAreTwoEntriesThatEachEndOnce) {
  server.SetNoAnswer(kRequestCmd);
  auto task = std::make_shared<ProbeTask>(120, kRequestCmd, Encode(Entity("a")));
  service->StartTask(task);
  // The id changes on the same object while the first run is pending. The frames must still carry
  // 120 and then 121, so each run keeps the sequence it was started with.
  task->taskId = 121;
  service->StartTask(task);
  EXPECT_EQ(service->RunningTaskCount(), 2u);
  ASSERT_TRUE(server.WaitForFrames(kRequestCmd, 2, kWaitMs));
  const auto frames = server.FramesOf(kRequestCmd);
  EXPECT_EQ(frames[0].seq, 120u);
  EXPECT_EQ(frames[1].seq, 121u);
  service->ResetNetwork();
  ASSERT_TRUE(task->WaitEnded());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  // WaitEnded() is satisfied by the first end, so the second is polled for. The size is then
  // compared for equality, which also fails on a third end recorded by that time.
  while (task->Ends().size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(task->Ends().size(), 2u);
  EXPECT_EQ(service->RunningTaskCount(), 0u);
}

// A task's end runs outside the table lock, so it may start the next task.
TEST_F(NetworkServiceTest, ATaskEndMayStartAnotherTask) {
  server.SetRawAnswer(kRequestCmd, kAnswerCmd, Encode(Entity("answer")));
  auto next = std::make_shared<ProbeTask>(111, kRequestCmd, Encode(Entity("next")));
  auto first = std::make_shared<ProbeTask>(110, kRequestCmd, Encode(Entity("first")));
  // Set before StartTask(), because the kit's thread reads onEnd. The second task is started
  // nowhere else, so waiting for its end also proves that the first one reached its own.
  first->onEnd = [&] { service->StartTask(next); };
  service->StartTask(first);
  ASSERT_TRUE(next->WaitEnded());
  EXPECT_EQ(next->Answers(), std::vector<std::string>{"answer"});
}

}  // namespace
}  // namespace jw_chat
