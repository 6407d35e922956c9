// What a lying server's notices can make the collectors hold: a history keeps
// at most the messages its request asked for and a bounded number of bytes,
// statistics a bounded number of entries and bytes; a trace whose notices
// bring more ends at once with its error, and nothing of it is kept.
#include <map>
#include <string>
#include <vector>

#include "collectors_fixture.h"

namespace jw_chat {
namespace testing_support {
namespace {

// About 10 MB of notice: messages of 100 content bytes each, tens of
// thousands of them, which the decoder takes whole.
std::vector<ChatV2Pro::RecvRoomBinMessage> TenMegabytesOfMessages() {
  std::vector<ChatV2Pro::RecvRoomBinMessage> msgs;
  const std::string content(100, 'x');
  for (size_t bytes = 0; bytes < (10u << 20);) {
    msgs.push_back(WireMessage(std::to_string(msgs.size() + 1), content));
    bytes += 20 + msgs.back().msgId.size() + msgs.back().content.size();
  }
  return msgs;
}

// One message that takes exactly `bytes` of memory in the collector.
ChatV2Pro::RecvRoomBinMessage MessageTaking(size_t bytes) {
  ChatV2Pro::RecvRoomBinMessage msg = WireMessage("1", "");
  msg.content.assign(bytes - HistoryMessageMemory(msg), 'A');
  return msg;
}

// Ten megabytes take the fake server a while to encipher and send; the
// tasks here wait for their answers longer than the short timings of the
// other room tests.
class LargeNoticesTest : public CollectorsTest {
 protected:
  Json::Value Settings() override {
    Json::Value settings = CollectorsTest::Settings();
    settings["msg_send_timeout"] = 10000;
    return settings;
  }
};

TEST_F(LargeNoticesTest, ATenMegabyteHistoryNoticeForTwentyMessagesEndsWithItsError) {
  struct Case {
    const char* name;
    std::vector<ChatV2Pro::GetRoomHistoryBinMessageNotice> notices;
  };
  const std::vector<ChatV2Pro::RecvRoomBinMessage> big = TenMegabytesOfMessages();
  ASSERT_GE(Server::EncodeBody(HistoryNotice("1001", true, big)).size(), 10u << 20);
  const std::vector<ChatV2Pro::RecvRoomBinMessage> fifteen(big.begin(), big.begin() + 15);
  const Case kCases[] = {
      {"one 10 MB notice", {HistoryNotice("1001", true, big)}},
      // Each notice alone is within the request; together they are not. The
      // third, the trace's end, finds no trace any more.
      {"notices that add up past the count",
       {HistoryNotice("1001", false, fifteen), HistoryNotice("1001", false, fifteen),
        HistoryNotice("1001", true, fifteen)}},
  };
  size_t results = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    server_.SetReaction(94, AnswerThenPush(95, HistoryAnswer("1001"), 96, c.notices));
    ASSERT_EQ(client_->GetRoomHistoryBinaryMessage("room7", 0, true, 20), 0);
    ASSERT_TRUE(listener_.WaitForCount("OnRoomHistoryBinaryMessages", ++results));
    const auto last = Histories().back();
    EXPECT_EQ(last.code, kTraceOverLimitCode);
    EXPECT_EQ(last.info, kTraceOverLimitText);
    EXPECT_EQ(last.traceId, 1001);
    EXPECT_TRUE(last.msgIds.empty());
    EXPECT_EQ(HistoryBinaryMessageHandler::GetInstance()->PendingCount(), 0u);
  }
  // A request for exactly as many as come is answered whole: the notices of
  // the cases before left nothing behind.
  server_.SetReaction(94, AnswerThenPush(95, HistoryAnswer("1002"), 96,
                                         std::vector<ChatV2Pro::GetRoomHistoryBinMessageNotice>{
                                             HistoryNotice("1002", false, fifteen),
                                             HistoryNotice("1002", true, {big[15], big[16]})}));
  ASSERT_EQ(client_->GetRoomHistoryBinaryMessage("room7", 0, true, 17), 0);
  ASSERT_TRUE(listener_.WaitForCount("OnRoomHistoryBinaryMessages", ++results));
  EXPECT_EQ(Histories().back().code, 0);
  EXPECT_EQ(Histories().back().msgIds.size(), 17u);
  EXPECT_EQ(Histories().size(), results);
}

TEST_F(LargeNoticesTest, ATenMegabyteStatisticsNoticeEndsWithItsError) {
  std::map<std::string, std::string> entries;
  for (size_t i = 0; entries.size() <= kMaxStatisticsEntries; ++i)
    entries["key" + std::to_string(i)] = std::string(1000, 'v');
  ChatV2Pro::GetStatisticsResp async;
  async.body.traceId = "42";
  server_.SetReaction(110, AnswerThenPush(111, async, 112,
                                          std::vector<ChatV2Pro::GetStatisticsNotice>{
                                              StatisticsNotice("42", true, entries)}));
  int64_t requestId = 0;
  ASSERT_EQ(client_->GetLiveStatistics("live", {}, requestId), 0);
  ASSERT_TRUE(listener_.WaitForCount("OnGetLiveStatisticsResponse", 1));
  const auto result = Statistics().at(0);
  EXPECT_EQ(result.requestId, requestId);
  EXPECT_EQ(result.code, kTraceOverLimitCode);
  EXPECT_EQ(result.info, kTraceOverLimitText);
  EXPECT_TRUE(result.data.empty());
  EXPECT_EQ(GetLiveStatisticsHandler::GetInstance()->PendingCount(), 0u);
}

// An answer's own entries are bounded as a notice's are: a direct answer, or
// an asynchronous one that brings entries of its own, with 20,000 entries, or
// with a few entries of 5 MiB together (within what any answer may bring, past
// what statistics keep), ends at once with the over-limit result and none of
// them.
TEST_F(LargeNoticesTest, AStatisticsAnswerPastItsEntriesOrBytesEndsWithItsError) {
  std::map<std::string, std::string> many;
  for (size_t i = 0; many.size() < 20000; ++i)
    many["key" + std::to_string(i)] = "v";
  std::map<std::string, std::string> large;
  for (size_t i = 0; i < 5; ++i)
    large["key" + std::to_string(i)] = std::string(1 << 20, 'v');
  static_assert((5u << 20) > kMaxStatisticsBytes && (5u << 20) < kMaxAnswerBytes,
                "the large answer passes only the statistics' own bound");
  struct Case {
    const char* name;
    const std::map<std::string, std::string>& entries;
    bool async;
  } const kCases[] = {{"a direct answer of many entries", many, false},
                      {"an asynchronous answer of many entries", many, true},
                      {"a direct answer of 5 MiB", large, false},
                      {"an asynchronous answer of 5 MiB", large, true}};
  size_t results = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ChatV2Pro::GetStatisticsResp answer;
    answer.body.statistics = c.entries;
    if (c.async) {
      answer.body.async = true;
      answer.body.traceId = "43";
    }
    server_.SetAnswer(110, 111, answer);
    int64_t requestId = 0;
    ASSERT_EQ(client_->GetLiveStatistics("live", {}, requestId), 0);
    ASSERT_TRUE(listener_.WaitForCount("OnGetLiveStatisticsResponse", ++results));
    const auto result = Statistics().back();
    EXPECT_EQ(result.requestId, requestId);
    EXPECT_EQ(result.code, kTraceOverLimitCode);
    EXPECT_TRUE(result.data.empty());
    EXPECT_EQ(GetLiveStatisticsHandler::GetInstance()->PendingCount(), 0u);
  }
}

// Each bound met exactly is kept; one more message, entry or byte ends the
// trace with the error.
TEST_F(CollectorClockTest, TracesKeepUpToTheirBoundsAndEndOneStepPast) {
  auto history = HistoryBinaryMessageHandler::GetInstance();
  auto stats = GetLiveStatisticsHandler::GetInstance();
  const std::string content(10, 'c');
  auto messages = [&](size_t count) {
    std::vector<ChatV2Pro::RecvRoomBinMessage> msgs;
    for (size_t i = 0; i < count; ++i)
      msgs.push_back(WireMessage(std::to_string(i), content));
    return msgs;
  };
  auto entries = [](size_t count) {
    std::map<std::string, std::string> data;
    for (size_t i = 0; i < count; ++i)
      data["k" + std::to_string(i)] = "v";
    return data;
  };
  // One statistics entry of exactly `bytes` in the collector's count.
  auto entryTaking = [](size_t bytes) {
    const size_t overhead = sizeof(std::pair<const std::string, std::string>) + 4 * sizeof(void*);
    return std::map<std::string, std::string>{{"k", std::string(bytes - overhead - 1, 'v')}};
  };
  struct Case {
    const char* name;
    int32_t count;  // the history request's count; -1 for statistics
    std::vector<ChatV2Pro::RecvRoomBinMessage> msgs;
    std::map<std::string, std::string> data;
    bool kept;
  };
  const Case kCases[] = {
      {"as many messages as asked", 20, messages(20), {}, true},
      {"one message more than asked", 20, messages(21), {}, false},
      {"a count of 0 takes the most a history keeps", 0, messages(kMaxHistoryMessages), {}, true},
      {"one past the most a history keeps", 0, messages(kMaxHistoryMessages + 1), {}, false},
      {"a count past the most a history keeps", 5000, messages(kMaxHistoryMessages + 1), {},
       false},
      {"history bytes at the bound", 0, {MessageTaking(kMaxHistoryBytes)}, {}, true},
      {"history bytes one past the bound", 0, {MessageTaking(kMaxHistoryBytes + 1)}, {}, false},
      {"statistics entries at the bound", -1, {}, entries(kMaxStatisticsEntries), true},
      {"one statistics entry past the bound", -1, {}, entries(kMaxStatisticsEntries + 1), false},
      {"statistics bytes at the bound", -1, {}, entryTaking(kMaxStatisticsBytes), true},
      {"statistics bytes one past the bound", -1, {}, entryTaking(kMaxStatisticsBytes + 1),
       false},
  };
  size_t histories = 0;
  size_t statistics = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.count >= 0) {
      ChatV2Pro::GetRoomHistoryBinMessage request = Request("room");
      request.count = c.count;
      ASSERT_EQ(history->NewTrace(request, HistoryAnswer("h"), clock_.NowMs()), 0);
      ASSERT_EQ(history->OnRecv(HistoryNotice("h", true, c.msgs)), 0);
      ASSERT_TRUE(listener_.WaitForCount("OnRoomHistoryBinaryMessages", ++histories));
      const auto result = Histories().back();
      EXPECT_EQ(result.code, c.kept ? 0 : kTraceOverLimitCode);
      EXPECT_EQ(result.msgIds.size(), c.kept ? c.msgs.size() : 0u);
      EXPECT_EQ(history->PendingCount(), 0u);
    } else {
      ChatV2Pro::GetStatisticsResp answer;
      answer.body.traceId = "s";
      ASSERT_EQ(stats->NewTrace(ChatV2Pro::GetStatistics(), answer, 1, clock_.NowMs()), 0);
      ASSERT_EQ(stats->OnRecv(StatisticsNotice("s", true, c.data)), 0);
      ASSERT_TRUE(listener_.WaitForCount("OnGetLiveStatisticsResponse", ++statistics));
      const auto result = Statistics().back();
      EXPECT_EQ(result.code, c.kept ? 0 : kTraceOverLimitCode);
      EXPECT_EQ(result.data.size(), c.kept ? c.data.size() : 0u);
      EXPECT_EQ(stats->PendingCount(), 0u);
    }
  }
}

// The answer's text goes out with the messages and counts with them: a
// history whose answer text and messages together pass the bound ends with
// the error, in a single history as in a batch (where every room's result
// repeats the text).
TEST_F(CollectorClockTest, AnAnswersTextCountsAgainstTheHistoryBound) {
  const ChatV2Pro::RecvRoomBinMessage message = MessageTaking(kMaxHistoryBytes / 2);
  struct Case {
    const char* name;
    size_t text;
    bool kept;
  } const kCases[] = {
      {"text and messages at the bound", kMaxHistoryBytes / 2, true},
      {"one byte of text past it", kMaxHistoryBytes / 2 + 1, false},
  };
  auto history = HistoryBinaryMessageHandler::GetInstance();
  size_t histories = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ChatV2Pro::GetRoomHistoryBinMessageResp answer = HistoryAnswer("t");
    answer.message.assign(c.text, 'm');
    ASSERT_EQ(history->NewTrace(Request("room"), answer, clock_.NowMs()), 0);
    ASSERT_EQ(history->OnRecv(HistoryNotice("t", true, {message})), 0);
    ASSERT_TRUE(listener_.WaitForCount("OnRoomHistoryBinaryMessages", ++histories));
    const auto result = Histories().back();
    EXPECT_EQ(result.code, c.kept ? 0 : kTraceOverLimitCode);
    EXPECT_EQ(result.msgIds.size(), c.kept ? 1u : 0u);
  }
  auto batches = TraceWaiterHandler::GetInstance();
  std::vector<ChatV2Pro::GetRoomHistoryBinMessage> requests(1);
  requests[0].roomId = "A";
  // A quarter of the bound of text, repeated in the batch and in its room.
  ChatV2Pro::GetRoomBatchHistoryBinMessageResp answer = BatchAnswer("b");
  answer.message.assign(kMaxHistoryBytes / 4, 'm');
  ASSERT_EQ(batches->NewTraceWaiter(
                "b", std::make_shared<GetRoomBatchHistoryBinaryMsgTaskTraceWaiter>(
                         requests, answer, clock_.NowMs())),
            0);
  EXPECT_EQ(batches->OnRecv("b", std::make_shared<JWTaskGetRoomBatchHistoryBinaryMsgNotice>(
                                     BatchNotice("b", "A", true, {message}))),
            0);
  ASSERT_TRUE(listener_.WaitForCount("OnGetRoomBatchHistoryBinaryMsgResp", 1));
  const auto batch = listener_.Read([&] { return listener_.batchHistories.back(); });
  EXPECT_EQ(batch.code, kTraceOverLimitCode);
  EXPECT_TRUE(batch.groups.empty());
}

// A batch keeps for each room at most what its request element asked for.
TEST_F(CollectorClockTest, ABatchRoomKeepsUpToItsCountAndEndsOnePast) {
  auto handler = TraceWaiterHandler::GetInstance();
  std::vector<ChatV2Pro::GetRoomHistoryBinMessage> requests(1);
  requests[0].roomId = "A";
  requests[0].count = 2;
  struct Case {
    const char* name;
    size_t messages;
    bool kept;
  } const kCases[] = {{"as many as asked", 2, true}, {"one more than asked", 3, false}};
  size_t results = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<ChatV2Pro::RecvRoomBinMessage> msgs;
    for (size_t i = 0; i < c.messages; ++i)
      msgs.push_back(WireMessage(std::to_string(i), "m"));
    ASSERT_EQ(handler->NewTraceWaiter(
                  "b", std::make_shared<GetRoomBatchHistoryBinaryMsgTaskTraceWaiter>(
                           requests, BatchAnswer("b"), clock_.NowMs())),
              0);
    EXPECT_EQ(handler->OnRecv("b", std::make_shared<JWTaskGetRoomBatchHistoryBinaryMsgNotice>(
                                       BatchNotice("b", "A", true, msgs))),
              0);
    ASSERT_TRUE(listener_.WaitForCount("OnGetRoomBatchHistoryBinaryMsgResp", ++results));
    const auto batch = listener_.Read([&] { return listener_.batchHistories.back(); });
    EXPECT_EQ(batch.code, c.kept ? 0 : kTraceOverLimitCode);
    ASSERT_EQ(batch.groups.size(), c.kept ? 1u : 0u);
    if (c.kept) {
      EXPECT_EQ(batch.groups[0].msgIds.size(), c.messages);
    }
    EXPECT_EQ(handler->PendingCount(), 0u);
  }
}

}  // namespace
}  // namespace testing_support
}  // namespace jw_chat
