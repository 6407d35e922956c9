// Sends with the send queue on from several threads while the server answers
// out of order, leaves some unanswered and drops the link, resends run from
// another thread and the timer expires messages: every message ends with
// exactly one callback, and nothing deadlocks.
#include "rooms_fixture.h"

#include <atomic>
#include <map>
#include <mutex>
#include <random>

#include "MsgSender.h"

namespace jw_chat {
namespace testing_support {
namespace {

using Server = testing_chat::FakeChatServer;

class SendStressTest : public RoomsTest {
 protected:
  Json::Value Settings() override {
    Json::Value settings = RoomsTest::Settings();
    settings["msg_send_retry_enable"] = 1;
    // A lifetime of 2 × 500 ms: long enough for a relogin under the
    // sanitizers, since it is also every task's time-out in the kit.
    settings["msg_send_timeout"] = 500;
    return settings;
  }
};

TEST_F(SendStressTest, EveryMessageEndsOnceUnderDropsResendsAndTimeOuts) {
  Join({"A"});
  std::mutex randomLock;
  std::mt19937 random(7);
  std::atomic<int> answered{0};
  server_.SetReaction(50, [&](const Server::Frame&) {
    Server::Reaction reaction;
    reaction.answerCmd = 51;
    int roll = 0;
    {
      std::lock_guard<std::mutex> guard(randomLock);
      roll = static_cast<int>(random() % 10);
    }
    reaction.answer = roll != 0;  // one in ten is never answered
    reaction.delayMs = roll * 3;  // the rest out of order
    ChatV2Pro::SendRoomMessageResp answer;
    answer.body.msgId = ++answered;
    reaction.plainBody = Server::EncodeBody(answer);
    return reaction;
  });

  constexpr int kThreads = 3;
  constexpr int kPerThread = 150;
  std::mutex idsLock;
  std::vector<int64_t> sent;
  std::atomic<bool> sending{true};
  std::vector<std::thread> pages;
  for (int t = 0; t < kThreads; ++t) {
    pages.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        int64_t msgId = 0;
        if (client_->SendRoomMessage(Rooms({"A"}), "m", 1, msgId) == 0) {
          std::lock_guard<std::mutex> guard(idsLock);
          sent.push_back(msgId);
        }
        if (t == 0 && i % 50 == 0)
          printf("page 0 sent %d\n", i);
        // Spreads the sends so that the drop below lands among them.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  std::thread resender([&] {
    while (sending) {
      ZariWrapper::GetInstance()->GetMsgSender()->ResendPending();
      // The pace of the resends, as a resend timer would fire; it orders nothing.
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  });
  // The link drops while sends are under way and answers are coming back.
  EXPECT_TRUE(WaitUntil([&] { return answered.load() >= 20; }));
  server_.CloseNow();
  for (auto& page : pages)
    page.join();
  sending = false;
  resender.join();
  const size_t total = sent.size();
  printf("%zu messages sent\n", total);
  ASSERT_GT(total, 0u);
  ASSERT_TRUE(listener_.WaitForCount("OnSendRoomMessageResp", total, std::chrono::seconds(60)));
  // A later message's answer proves that no second answer was on its way.
  ASSERT_TRUE(WaitUntil(
      [&] { return ZariWrapper::GetInstance()->Session().State() == ZariWrapper::kLoggedIn; }));
  server_.UseDefaultReactions();
  int64_t last = 0;
  ASSERT_EQ(client_->SendRoomMessage(Rooms({"A"}), "last", 1, last), 0);
  ASSERT_TRUE(listener_.WaitForCount("OnSendRoomMessageResp", total + 1));
  std::map<int64_t, int> answers;
  for (const auto& send : listener_.Read([&] { return listener_.roomSends; }))
    ++answers[send.preMsgId];
  EXPECT_EQ(answers.size(), total + 1);
  for (int64_t id : sent)
    EXPECT_EQ(answers[id], 1) << id;
  EXPECT_EQ(ZariWrapper::GetInstance()->GetMsgSender()->PendingCount(), 0u);
}

}  // namespace
}  // namespace testing_support
}  // namespace jw_chat
