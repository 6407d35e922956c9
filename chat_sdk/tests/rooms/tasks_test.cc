// The room and send tasks driven directly with encoded answers: the callbacks
// they post, in order, and the reports they write.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../api/quillet_seams.h"
#include "IMCore/PMSDKCallBack.h"
#include "JWTaskCallBack.h"
#include "ZariWrapper.h"
#include "chat_server/chat_server.h"
#include "longlink/auto_buffer.h"
#include "proto/ChatV2Pro.h"
#include "task/JoinRoomTask.h"
#include "task/SendPeerMessageTask.h"
#include "task/SendRoomMessageTask.h"

namespace jw_chat {
namespace {

using Server = testing_chat::FakeChatServer;

// Records the room and send answers; a sentinel item marks that everything
// posted before it has been delivered.
class Recorder : public PMSDKCallBack {
 public:
  // One delivered callback cut down to three fields, whose meaning depends on the callback. The
  // target is a room id for joins and room sends, "nickname/jwId" for peer sends and "room<sender"
  // for chat messages, and for a chat message the code holds the priority.
  struct Answer {
    std::string target;
    int32_t code;
    std::string info;
  };
  void OnJoinRoomResp(const JWJoinRoomResp& r) override { Add({r.roomId, r.code, r.info}); }
  void OnSendRoomMessageResp(const JWSendRoomMessageResp& r) override {
    Add({r.toRoomId, r.code, r.info});
  }
  void OnSendPeerMessageResp(const JWSendPeerMessageResp& r) override {
    Add({r.to.nickname + "/" + r.to.jwId, r.code, r.info});
  }
  void OnRoomChatMessage(const JWRoomChatMessage& r) override {
    Add({r.roomId + "<" + r.from.nickname, r.priority, r.content});
  }
  void OnKickoutNotice(const JWKickoutNotice&) override {
    std::lock_guard<std::mutex> guard(lock_);
    ++sentinels_;
    changed_.notify_all();
  }
  // Everything posted so far, once delivered.
  std::vector<Answer> Take(JWTaskCallBack& delivery) {
    auto sentinel = std::make_shared<JWTaskItemSentinel>();
    std::unique_lock<std::mutex> guard(lock_);
    // The wanted count is read before the post, so a sentinel delivered before the wait begins
    // still satisfies it. On the first call sentinels_ is 0 and the wait ends at 1.
    const int want = sentinels_ + 1;
    // The lock must be free while the sentinel is under way, because its callback takes lock_ in
    // OnKickoutNotice, as does each Add for the items ahead of it.
    guard.unlock();
    delivery.PostTask(sentinel);
    guard.lock();
    // The result of the wait is ignored. After ten seconds without the sentinel the answers so far
    // are returned, and the caller's comparison decides.
    changed_.wait_for(guard, std::chrono::seconds(10), [&] { return sentinels_ >= want; });
    std::vector<Answer> taken;
    // The swap leaves answers_ empty, so the next Take returns only what was delivered after this
    // one.
    taken.swap(answers_);
    return taken;
  }

 private:
  class JWTaskItemSentinel : public JWTaskRespBase {
   public:
    // A kickout notice serves as the marker because Recorder counts it and never stores it as an
    // answer. A real notice would raise the same count and could end a Take early.
    void OnCallback(JWCallBack& callBack) override { callBack.OnKickoutNotice({}); }
  };
  void Add(const Answer& answer) {
    std::lock_guard<std::mutex> guard(lock_);
    answers_.push_back(answer);
  }
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Answer> answers_;
  int sentinels_ = 0;
};

// The engine is a process-wide singleton, so what a test sets on it outlasts the fixture. SetUp
// installs this test's delivery and the nickname "me"; TearDown takes the delivery out again
// before the members it points to are destroyed.
class TasksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_->SetCallBack(delivery_);
    JWLiveInfo info;
    info.nickname = "me";
    engine_->SetLiveInfo(info);
  }
  void TearDown() override {
    engine_->SetCallBack(nullptr);
    // Rooms entered by a test would otherwise still be in the shared table when the next test
    // runs. A test that uses names other than A and B has to remove them itself.
    for (const char* room : {"A", "B"})
      engine_->Rooms().Remove(room);
  }

  template <typename S>
  static base_chat::AutoBuffer Body(const S& s) {
    base_chat::AutoBuffer buffer;
    buffer.Append(Server::EncodeBody(s));
    return buffer;
  }
  // Hands an encoded body straight to the task's decoder, with no connection involved. The error
  // that Buf2Resp sets is not looked at; tests judge by the callbacks and reports.
  template <typename Task>
  void Answer(Task& task, const base_chat::AutoBuffer& body) {
    base_chat::AutoBuffer extend;
    int32_t error = 0;
    task.Buf2Resp(7, nullptr, body, extend, error, 2);
  }

  // Joins each answer to "target:code", so that one vector comparison checks order, number and
  // codes together. The info text is left out and needs a check of its own.
  std::vector<std::string> Targets(const std::vector<Recorder::Answer>& answers) {
    std::vector<std::string> targets;
    for (const auto& answer : answers)
      targets.push_back(answer.target + ":" + std::to_string(answer.code));
    return targets;
  }

  ZariWrapper* engine_ = ZariWrapper::GetInstance();
  Recorder recorder_;
  // Must stay below recorder_, whose address it takes: members are destroyed in reverse order, so
  // the fixture gives up the delivery while the recorder still exists.
  std::shared_ptr<JWTaskCallBack> delivery_ = std::make_shared<JWTaskCallBack>(&recorder_);
  testing_support::ScopedReportRecorder reports_;
};

TEST_F(TasksTest, AJoinAnswersResultRoomsThenTheRestAndNothingAfter) {
  JoinRoomTask task({"A", "B"}, {0, 0}, {0, 0}, 1);
  ChatV2Pro::JoinRoomResp answer;
  answer.code = 9;
  answer.body.results.resize(2);
  // C was not asked for, yet its result is handed on with its own code 5. A's result leaves the
  // code at its default 0, and B has no result, so it gets the answer's overall code 9.
  answer.body.results[0].roomId = "C";
  answer.body.results[0].code = 5;
  answer.body.results[1].roomId = "A";
  Answer(task, Body(answer));
  // The first answer has finished the task, so neither this end nor the repeated answer may add a
  // callback to the three expected below.
  task.OnTaskEnd(7, nullptr, 1, 2);
  Answer(task, Body(answer));
  EXPECT_EQ(Targets(recorder_.Take(*delivery_)), (std::vector<std::string>{"C:5", "A:0", "B:9"}));
  // These counts are exact, so reports written again by the repeated answer would fail here even
  // if no extra callback came.
  EXPECT_EQ(reports_.Matching({"\"code\":699"}).size(), 2u);
  EXPECT_EQ(reports_.Matching({"\"code\":611", "\"from\":\"B\""}).size(), 1u);
}

TEST_F(TasksTest, RoomSendsFanOutPerRoomAndReportTheirTargets) {
  // The stored counts feed the "user_count" values below: with 5 stored for A, the priority 0 case
  // expects 5 and the priority 1 case expects 4.
  engine_->Rooms().UpdateUserCount("A", 5, true);
  engine_->Rooms().UpdateUserCount("B", 2, true);
  struct Case {
    const char* name;
    // The rooms the caller named, as opposed to the targets the message goes to. When none are
    // named the report carries no "to", even if the targets are A and B.
    std::vector<std::string> given;
    std::vector<std::string> targets;
    std::vector<std::pair<std::string, int32_t>> results;
    int32_t priority;
    std::vector<std::string> callbacks;
    std::vector<std::string> to;  // "recver=count"; empty: no "to"
    bool reported;
  } const kCases[] = {
      {"every joined room", {}, {"A", "B"}, {}, 0, {"A:3", "B:3"}, {}, true},
      {"no room joined", {}, {}, {}, 0, {":3"}, {}, true},
      {"a room named twice", {"A", "A"}, {"A", "A"}, {}, 1, {"A:3", "A:3"}, {"A=4", "A=4"}, true},
      {"results of their own, one foreign", {"A"}, {"A"}, {{"A", 6}, {"C", 7}}, 0,
       {"A:6", "C:7"}, {"A=5"}, true},
      {"a room not listed counts -1", {"Z"}, {"Z"}, {}, 2, {"Z:3"}, {"Z=-1"}, true},
      {"priority 99 writes no report", {"A"}, {"A"}, {}, 99, {"A:3"}, {}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Without this the reports of earlier cases would be counted in the exact size check below.
    reports_.Clear();
    auto task = std::make_shared<SendRoomMessageTask>(c.targets, c.priority, c.given, "x");
    ChatV2Pro::SendRoomMessageResp answer;
    // The overall code reaches the targets when the answer has no results, giving "A:3", or ":3"
    // with an empty room when there are no targets. When results are present their codes 6 and 7
    // are used instead.
    answer.code = 3;
    answer.body.msgId = 77;
    for (const auto& result : c.results) {
      answer.body.results.emplace_back();
      answer.body.results.back().roomId = result.first;
      answer.body.results.back().code = result.second;
    }
    Answer(*task, Body(answer));
    // A later end or time-out changes nothing.
    task->OnTaskEnd(7, nullptr, 1, 1);
    task->OnTimeout();
    EXPECT_EQ(Targets(recorder_.Take(*delivery_)), c.callbacks);
    const auto reports = reports_.Matching({"SendRoomMessage"});
    // This has to be an assertion that ends the test, since reports[0] is read next and does not
    // exist in an empty list.
    ASSERT_EQ(reports.size(), c.reported ? 1u : 0u);
    if (!c.reported)
      continue;
    const std::string& report = reports[0];
    EXPECT_NE(report.find("\"resp_code\":3"), std::string::npos);
    EXPECT_NE(report.find("\"msg_id\":\"77\""), std::string::npos);
    if (c.to.empty()) {
      EXPECT_EQ(report.find("\"to\""), std::string::npos) << report;
    }
    for (const std::string& entry : c.to) {
      const std::string recver = entry.substr(0, entry.find('='));
      const std::string count = entry.substr(entry.find('=') + 1);
      // The closing brace is part of the searched text, so an expected count of 4 cannot match a
      // longer number such as 40.
      EXPECT_NE(report.find("{\"recver\":\"" + recver + "\",\"user_count\":" + count + "}"),
                std::string::npos)
          << report;
    }
  }
}

TEST_F(TasksTest, PeerSendsMatchReceiversByNickname) {
  auto task = std::make_shared<SendPeerMessageTask>(
      1, std::vector<JwIdEntity>{{"p1", "id1"}, {"p2", "id2"}}, "x");
  ChatV2Pro::SendPeerMessageResp answer;
  answer.code = 4;
  answer.body.results.resize(1);
  answer.body.results[0].peer.nickname = "p1";
  // The id differs from the "id1" that was sent, yet the result still settles p1, and the callback
  // shows the answer's id. Only p2 is left to take the overall code 4.
  answer.body.results[0].peer.jwId = "another";
  Answer(*task, Body(answer));
  EXPECT_EQ(Targets(recorder_.Take(*delivery_)),
            (std::vector<std::string>{"p1/another:0", "p2/id2:4"}));
  // Waits for the report, so the test does not depend on its being written before the callbacks
  // are delivered. The number 2 equals the count of receivers.
  ASSERT_TRUE(reports_.WaitForMatching({"SendPeerMessage", "\"number\":2"}, 1));
}

TEST_F(TasksTest, AnUndecodableSendAnswerEndsTheMessageWith100) {
  auto task = std::make_shared<SendRoomMessageTask>(std::vector<std::string>{"A", "B"}, 0,
                                                    std::vector<std::string>{}, "x");
  base_chat::AutoBuffer garbled;
  // The length is passed explicitly, so the body is exactly one byte, which the decoder is
  // expected to refuse.
  garbled.Append("\x0f", 1);
  Answer(*task, garbled);
  const auto answers = recorder_.Take(*delivery_);
  // Each of the two target rooms gets a callback, while the report is written once for the whole
  // message.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].code, 100);
  EXPECT_EQ(answers[0].info, "decode error");
  EXPECT_EQ(reports_.Matching({"SendRoomMessage", "\"resp_code\":100"}).size(), 1u);
}

// Before SetLiveInfo the own nickname is empty, so a sender with an empty
// nickname counts as the user.
TEST(OwnMessageFilter, BeforeSetLiveInfoAnEmptySenderIsTheUser) {
  ZariWrapper* engine = ZariWrapper::GetInstance();
  // The fixture's tests set the nickname "me" on this same engine, so it is put back to empty here
  // to make the result independent of test order.
  engine->SetLiveInfo(JWLiveInfo());
  Recorder recorder;
  JWTaskCallBack delivery(&recorder);
  ChatV2Pro::RecvRoomMessage msg;
  msg.roomId = "A";
  for (int32_t priority : {0, 1, 2}) {
    msg.priority = priority;
    msg.from.nickname = "";
    delivery.PostRecvRoomMessage(msg);
    msg.from.nickname = "x";
    delivery.PostRecvRoomMessage(msg);
  }
  std::vector<std::string> delivered;
  for (const auto& answer : recorder.Take(delivery))
    delivered.push_back(answer.target + ":" + std::to_string(answer.code));
  // Six messages are posted and four arrive. At priority 0 both senders get through; at 1 and 2
  // the empty sender is held back as the user's own message and only "x" is delivered.
  EXPECT_EQ(delivered, (std::vector<std::string>{"A<:0", "A<x:0", "A<x:1", "A<x:2"}));
}

}  // namespace
}  // namespace jw_chat
