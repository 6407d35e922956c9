// Requests answered in two stages, a trace id first and the results as
// notices: the binary history of one room or of several and the live
// statistics, with their collectors
// driven over the fake chat server and directly with the fake clock.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "collectors_fixture.h"

namespace jw_chat {
namespace testing_support {
namespace {

TEST_F(CollectorsTest, AHistoryGathersItsNoticesIntoOneResult) {
  // Three notices under one trace id bring two messages, none and one. The empty one in the middle
  // must not end the trace; the result is posted when the notice flagged as the end arrives.
  server_.SetReaction(
      94, AnswerThenPush(95, HistoryAnswer("1001"), 96,
                         std::vector<ChatV2Pro::GetRoomHistoryBinMessageNotice>{
                             HistoryNotice("1001", false,
                                           {WireMessage("1", Bytes({0, 1, 2})), WireMessage("2", "")}),
                             HistoryNotice("1001", false, {}),
                             HistoryNotice("1001", true, {WireMessage("3", "xyz")})}));
  ASSERT_EQ(client_->GetRoomHistoryBinaryMessage("room7", 0, false, 20), 0);
  ASSERT_TRUE(listener_.WaitForCount("OnRoomHistoryBinaryMessages", 1));
  // Pins the request body byte for byte, so a change of field order or encoding fails here even if
  // client and fake server still understood each other.
  EXPECT_EQ(server_.FramesOf(94).at(0).plainBody,
            Bytes({0x16, 0x05, 'r', 'o', 'o', 'm', '7', 0x26, 0x01, '0', 0x3C, 0x40, 0x14}));
  const auto histories = Histories();
  ASSERT_EQ(histories.size(), 1u);
  EXPECT_EQ(histories[0].code, 0);
  EXPECT_EQ(histories[0].traceId, 1001);
  EXPECT_FALSE(histories[0].order);
  EXPECT_EQ(histories[0].dbKey, "room7");
  EXPECT_EQ(histories[0].msgIds, (std::vector<int64_t>{1, 2, 3}));
  // Contents stay in step with msgIds: the empty content of message 2 keeps its place, and the
  // zero byte in message 1 does not cut it short.
  EXPECT_EQ(histories[0].contents, (std::vector<std::string>{Bytes({0, 1, 2}), "", "xyz"}));
  EXPECT_EQ(HistoryBinaryMessageHandler::GetInstance()->PendingCount(), 0u);
}

TEST_F(CollectorsTest, NoticesBeforeTheAnswerAreDroppedAndSpacedOnesAreGathered) {
  // The first notice overtakes the answer, so no trace waits for it yet. The
  // others come 150 ms apart, so collector sweeps pass between them.
  auto notice = [](bool isEnd, const std::string& msgId, int delayMs, bool beforeAnswer) {
    Server::ReactionPush push;
    push.cmd = 96;
    push.plainBody = Server::EncodeBody(
        HistoryNotice("1001", isEnd, {WireMessage(msgId, "m" + msgId)}));
    push.delayMs = delayMs;
    push.beforeAnswer = beforeAnswer;
    return push;
  };
  server_.SetReaction(94, [&](const Server::Frame&) {
    Server::Reaction reaction;
    reaction.answerCmd = 95;
    reaction.plainBody = Server::EncodeBody(HistoryAnswer("1001"));
    // Message 1 is pushed ahead of the answer and so has no trace to join; 2 and 3 follow the
    // answer, and 3 carries the end flag.
    reaction.pushes = {notice(false, "1", 0, true), notice(false, "2", 150, false),
                       notice(true, "3", 150, false)};
    return reaction;
  });
  ASSERT_EQ(client_->GetRoomHistoryBinaryMessage("room7", 0, true, 0), 0);
  ASSERT_TRUE(listener_.WaitForCount("OnRoomHistoryBinaryMessages", 1));
  const auto histories = Histories();
  ASSERT_EQ(histories.size(), 1u);
  EXPECT_EQ(histories[0].code, 0);
  // Message 1 is missing and the code is still 0: a notice that came too early is neither stored
  // for the trace nor reported as an error.
  EXPECT_EQ(histories[0].msgIds, (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(histories[0].contents, (std::vector<std::string>{"m2", "m3"}));
  EXPECT_EQ(HistoryBinaryMessageHandler::GetInstance()->PendingCount(), 0u);
}

TEST_F(CollectorsTest, AHistoryAnswerThatRegistersNothingPostsAtOnce) {
  // Each case is an answer after which no notice is awaited, with the result the listener must get
  // straight from it. The trace id of a failed answer is still passed on, as 55 shows.
  struct Case {
    const char* name;
    std::string body;
    int32_t code;
    std::string info;
    int64_t traceId;
  };
  const Case kCases[] = {
      {"a failure code", Server::EncodeBody(HistoryAnswer("55", 509)), 509, "", 55},
      {"an empty trace id", Server::EncodeBody(HistoryAnswer("")), 0, "", 0},
      {"an empty body fails its required code", std::string(), 100, "decode error", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The reaction captures this copy by value, so it does not depend on the loop's reference when
    // the server runs it.
    const std::string body = c.body;
    server_.SetReaction(94, [body](const Server::Frame&) {
      Server::Reaction reaction;
      reaction.answerCmd = 95;
      reaction.plainBody = body;
      return reaction;
    });
    // The count is taken before the request, so each case waits for exactly one more callback than
    // the cases before it left.
    const size_t before = listener_.Count("OnRoomHistoryBinaryMessages");
    ASSERT_EQ(client_->GetRoomHistoryBinaryMessage("r", 5, true, 0), 0);
    ASSERT_TRUE(listener_.WaitForCount("OnRoomHistoryBinaryMessages", before + 1));
    const auto last = Histories().back();
    EXPECT_EQ(last.code, c.code);
    EXPECT_EQ(last.info, c.info);
    EXPECT_EQ(last.traceId, c.traceId);
    EXPECT_EQ(last.dbKey, "r");
    // The request passed true, yet a result posted straight from the answer reports order as
    // false.
    EXPECT_FALSE(last.order);
  }
  EXPECT_EQ(HistoryBinaryMessageHandler::GetInstance()->PendingCount(), 0u);
}

TEST_F(CollectorsTest, ASecondRequestUnderAPendingTraceEndsAtOnceAndTheFirstCompletes) {
  // Both requests get the same trace id 1001, and no notice is pushed, so the first trace stays
  // pending until the test itself ends it.
  server_.SetReaction(94, AnswerThenPush(95, HistoryAnswer("1001"), 96,
                                         std::vector<ChatV2Pro::GetRoomHistoryBinMessageNotice>{}));
  ASSERT_EQ(client_->GetRoomHistoryBinaryMessage("first", 0, true, 0), 0);
  // The first request must hold the trace before the second is sent; otherwise it would not be
  // certain which of the two is refused.
  ASSERT_TRUE(WaitUntil([] { return HistoryBinaryMessageHandler::GetInstance()->PendingCount() == 1; }));
  ASSERT_EQ(client_->GetRoomHistoryBinaryMessage("second", 0, true, 0), 0);
  ASSERT_TRUE(listener_.WaitForCount("OnRoomHistoryBinaryMessages", 1));
  // The refused request is the first to produce a callback, carrying its own room, and it must not
  // disturb the trace already in the table.
  EXPECT_EQ(Histories()[0].dbKey, "second");
  EXPECT_EQ(Histories()[0].code, 100);
  EXPECT_EQ(Histories()[0].info, "has find traceId: 1001");
  // The end notice names just the trace id. That it completes "first" shows that the collision did
  // not replace the stored request.
  ASSERT_TRUE(Push(96, 0, HistoryNotice("1001", true, {WireMessage("9", "a")})));
  ASSERT_TRUE(listener_.WaitForCount("OnRoomHistoryBinaryMessages", 2));
  EXPECT_EQ(Histories()[1].dbKey, "first");
  EXPECT_EQ(Histories()[1].code, 0);
  EXPECT_EQ(Histories()[1].msgIds, (std::vector<int64_t>{9}));
}

TEST_F(CollectorsTest, ASecondStatisticsRequestUnderAPendingTraceEndsAtOnce) {
  ChatV2Pro::GetStatisticsResp async;
  // The async flag keeps its default here, and the answer is taken as the first of two stages: the
  // pending count below rises to 1.
  async.body.traceId = "42";
  server_.SetReaction(110, AnswerThenPush(111, async, 112,
                                          std::vector<ChatV2Pro::GetStatisticsNotice>{}));
  int64_t first = 0;
  ASSERT_EQ(client_->GetLiveStatistics("live1", {}, first), 0);
  ASSERT_TRUE(WaitUntil([] { return GetLiveStatisticsHandler::GetInstance()->PendingCount() == 1; }));
  int64_t second = 0;
  ASSERT_EQ(client_->GetLiveStatistics("live2", {}, second), 0);
  ASSERT_TRUE(listener_.WaitForCount("OnGetLiveStatisticsResponse", 1));
  // Only the request id and key tell the two results apart, since both requests were given trace
  // 42; the refused one must carry the id of the second call.
  EXPECT_EQ(Statistics()[0].requestId, second);
  EXPECT_EQ(Statistics()[0].code, 100);
  EXPECT_EQ(Statistics()[0].info, "has find traceId: 42");
  // The first request's trace survived the collision and still takes its notice, so each of the
  // two calls ends with one result of its own.
  ASSERT_TRUE(Push(112, 0, StatisticsNotice("42", true, {{"a", "1"}})));
  ASSERT_TRUE(listener_.WaitForCount("OnGetLiveStatisticsResponse", 2));
  EXPECT_EQ(Statistics()[1].requestId, first);
  EXPECT_EQ(Statistics()[1].code, 0);
  EXPECT_EQ(Statistics()[1].data, (std::map<std::string, std::string>{{"a", "1"}}));
}

TEST_F(CollectorsTest, StatisticsMergeTheirNoticesOrComeAtOnce) {
  ChatV2Pro::GetStatisticsResp async;
  async.body.traceId = "42";
  // An asynchronous answer may bring entries of its own. They are the base into which the notices
  // are merged, so "z" must turn up in both asynchronous results.
  async.body.statistics = {{"z", "0"}};
  ChatV2Pro::GetStatisticsResp direct;
  // With the flag cleared the answer is complete in itself: the result comes at once, without a
  // notice, and still reports the answer's trace id 43.
  direct.body.async = false;
  direct.body.traceId = "43";
  direct.body.statistics = {{"d", "1"}};
  const std::map<std::string, std::string> params = {{"p", "q"}};

  server_.SetReaction(110, AnswerThenPush(111, direct, 112,
                                          std::vector<ChatV2Pro::GetStatisticsNotice>{}));
  int64_t first = 0;
  ASSERT_EQ(client_->GetLiveStatistics("live1", params, first), 0);
  ASSERT_TRUE(listener_.WaitForCount("OnGetLiveStatisticsResponse", 1));

  // Key "a" comes twice, as "1" and then as "2". The later notice wins, so the merged result is
  // a=2, b=3 and z=0.
  server_.SetReaction(110, AnswerThenPush(111, async, 112,
                                          std::vector<ChatV2Pro::GetStatisticsNotice>{
                                              StatisticsNotice("42", false, {{"a", "1"}}),
                                              StatisticsNotice("42", true, {{"a", "2"}, {"b", "3"}})}));
  int64_t second = 0;
  ASSERT_EQ(client_->GetLiveStatistics("live2", params, second), 0);
  ASSERT_TRUE(listener_.WaitForCount("OnGetLiveStatisticsResponse", 2));

  async.body.traceId = "44";
  // This notice is not flagged as the end, but its failure code 509 ends the trace all the same;
  // without that the third wait would last until the trace timed out.
  server_.SetReaction(110, AnswerThenPush(111, async, 112,
                                          std::vector<ChatV2Pro::GetStatisticsNotice>{
                                              StatisticsNotice("44", false, {{"c", "1"}}, 509)}));
  int64_t third = 0;
  ASSERT_EQ(client_->GetLiveStatistics("live3", params, third), 0);
  ASSERT_TRUE(listener_.WaitForCount("OnGetLiveStatisticsResponse", 3));

  const auto results = Statistics();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].requestId, first);
  EXPECT_EQ(results[0].traceId, 43);
  EXPECT_EQ(results[0].data, (std::map<std::string, std::string>{{"d", "1"}}));
  EXPECT_EQ(results[1].requestId, second);
  EXPECT_EQ(results[1].key, "live2");
  EXPECT_EQ(results[1].params, params);
  EXPECT_EQ(results[1].traceId, 42);
  EXPECT_EQ(results[1].code, 0);
  EXPECT_EQ(results[1].data,
            (std::map<std::string, std::string>{{"a", "2"}, {"b", "3"}, {"z", "0"}}));
  EXPECT_EQ(results[2].requestId, third);
  EXPECT_EQ(results[2].code, 509);
  // A failed trace still hands over what it had gathered: "z" from the answer and "c" from the
  // failing notice itself.
  EXPECT_EQ(results[2].data, (std::map<std::string, std::string>{{"c", "1"}, {"z", "0"}}));
}

TEST_F(CollectorsTest, LogoutEndsEveryPendingRequestOnceAndLaterNoticesAreDropped) {
  // Three requests, one for each collector, are answered with a trace id and no notices, so that
  // all three are pending when the logout comes.
  server_.SetReaction(94, AnswerThenPush(95, HistoryAnswer("7"), 96,
                                         std::vector<ChatV2Pro::GetRoomHistoryBinMessageNotice>{}));
  ChatV2Pro::GetStatisticsResp async;
  async.body.traceId = "8";
  server_.SetReaction(110, AnswerThenPush(111, async, 112,
                                          std::vector<ChatV2Pro::GetStatisticsNotice>{}));
  server_.SetReaction(97, AnswerThenPush(98, BatchAnswer("9"), 99,
                                         std::vector<ChatV2Pro::GetRoomBatchHistoryBinMessageNotice>{}));
  ASSERT_EQ(client_->GetRoomHistoryBinaryMessage("r", 0, true, 0), 0);
  int64_t requestId = 0;
  ASSERT_EQ(client_->GetLiveStatistics("live", {}, requestId), 0);
  ASSERT_EQ(client_->GetRoomBatchHistoryBinaryMessages(BatchRooms({{"A", true}})), 0);
  // The logout must find the three traces registered. A request still waiting for its answer would
  // end by another path than the one tested here.
  ASSERT_TRUE(WaitUntil([] {
    return HistoryBinaryMessageHandler::GetInstance()->PendingCount() == 1 &&
           GetLiveStatisticsHandler::GetInstance()->PendingCount() == 1 &&
           TraceWaiterHandler::GetInstance()->PendingCount() == 1;
  }));
  // The listener logs out from inside a callback, on the delivery thread the
  // three terminations are posted to: the release must not wait on it.
  // The state outlives the test: later callbacks still run the hook.
  struct InsideLogout {
    // Taken by exchange, so the first callback logs out and the later ones, the terminations among
    // them, return without a second logout.
    std::atomic<bool> armed{true};
    std::atomic<int32_t> result{-1};
    // Stays -1 until the logout has returned, and is written after result; once the test sees a
    // value of 0 or more, result is set too.
    std::atomic<int64_t> ms{-1};
  };
  auto inside = std::make_shared<InsideLogout>();
  PMChatClient* client = client_;
  listener_.onEvent = [inside, client] {
    if (!inside->armed.exchange(false))
      return;
    const auto start = std::chrono::steady_clock::now();
    inside->result = client->Logout("");
    inside->ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - start)
                     .count();
  };
  // A room notice unrelated to the pending requests, pushed just to make the delivery thread run a
  // callback and with it the hook.
  ChatV2Pro::JoinRoomNotice trigger;
  trigger.roomId = "trigger";
  ASSERT_TRUE(Push(33, 0, trigger));
  ASSERT_TRUE(WaitUntil([&] { return inside->ms >= 0; }));
  EXPECT_EQ(inside->result, 0);
  // The bound lies far below the collectors' limits of 60 and 180 seconds, so a logout that sat
  // out a pending trace would fail here.
  EXPECT_LT(inside->ms, 5000);
  ASSERT_TRUE(listener_.WaitForCount("OnRoomHistoryBinaryMessages", 1));
  ASSERT_TRUE(listener_.WaitForCount("OnGetLiveStatisticsResponse", 1));
  ASSERT_TRUE(listener_.WaitForCount("OnGetRoomBatchHistoryBinaryMsgResp", 1));
  const auto batches = listener_.Read([&] { return listener_.batchHistories; });
  EXPECT_EQ(batches.at(0).code, 100);
  EXPECT_EQ(batches.at(0).info, "sdk termination");
  EXPECT_EQ(Histories()[0].code, 100);
  EXPECT_EQ(Histories()[0].info, "sdk termination");
  EXPECT_EQ(Statistics()[0].code, 100);
  EXPECT_EQ(Statistics()[0].info, "sdk termination");
  // A termination keeps the id of the call it ends, so the caller can still match it to its
  // request.
  EXPECT_EQ(Statistics()[0].requestId, requestId);

  // A fresh login: the late notice finds no trace, and a new request
  // completes with a fresh collector.
  ASSERT_EQ(client_->Login("user", kRoomsPassword), 0);
  // The second login answer is awaited because the first one, from the fixture's own login, is
  // already counted.
  ASSERT_TRUE(listener_.WaitForCount("OnLoginResp", 2));
  ASSERT_TRUE(Push(96, 0, HistoryNotice("7", true, {})));
  // The new request gets trace id 7 again, the id that the logout ended, so a leftover of the old
  // trace would show up as a refusal.
  server_.SetReaction(94, AnswerThenPush(95, HistoryAnswer("7"), 96,
                                         std::vector<ChatV2Pro::GetRoomHistoryBinMessageNotice>{
                                             HistoryNotice("7", true, {WireMessage("1", "n")})}));
  ASSERT_EQ(client_->GetRoomHistoryBinaryMessage("r", 0, true, 0), 0);
  ASSERT_TRUE(listener_.WaitForCount("OnRoomHistoryBinaryMessages", 2));
  const auto histories = Histories();
  // Exactly two histories: one termination and one completion. The late notice added none, and the
  // terminated request was not reported again.
  ASSERT_EQ(histories.size(), 2u);
  EXPECT_EQ(histories[1].code, 0);
  EXPECT_EQ(histories[1].msgIds, (std::vector<int64_t>{1}));
}

TEST_F(CollectorClockTest, ATraceEndsOneMillisecondPastItsLimit) {
  // The steps that differ between the two collectors, so that one loop checks both. registerTrace
  // takes a trace id and a start time, and result gives the code and "info|key" of the callback
  // with that index.
  struct Case {
    const char* name;
    int64_t limit;
    std::function<int(const std::string&, int64_t)> registerTrace;
    std::function<void(const std::string&)> complete;
    std::function<std::pair<int32_t, std::string>(size_t)> result;
  };
  auto history = HistoryBinaryMessageHandler::GetInstance();
  auto stats = GetLiveStatisticsHandler::GetInstance();
  const Case kCases[] = {
      {"history", 60000,
       [&](const std::string& id, int64_t start) {
         return history->NewTrace(Request(id), HistoryAnswer(id), start);
       },
       [&](const std::string& id) { history->OnRecv(HistoryNotice(id, true, {})); },
       [&](size_t i) {
         const auto h = Histories().at(i);
         // Joining text and room in one string checks both at once: the timed-out trace gives "get
         // history notice timeout|old", the completed one "|edge".
         return std::make_pair(h.code, h.info + "|" + h.dbKey);
       }},
      {"statistics", 60000,
       [&](const std::string& id, int64_t start) {
         ChatV2Pro::GetStatistics request;
         request.liveId = id;
         ChatV2Pro::GetStatisticsResp answer;
         answer.body.traceId = id;
         return stats->NewTrace(request, answer, 1, start);
       },
       [&](const std::string& id) { stats->OnRecv(StatisticsNotice(id, true, {})); },
       [&](size_t i) {
         const auto s = Statistics().at(i);
         return std::make_pair(s.code, s.info + "|" + s.key);
       }},
  };
  size_t done = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const int64_t t0 = clock_.NowMs();
    // "old" is one millisecond past the limit when "edge" is exactly at it.
    ASSERT_EQ(c.registerTrace("old", t0), 0);
    ASSERT_EQ(c.registerTrace("edge", t0 + 1), 0);
    // Registering an id that is still pending is refused with -1 and posts nothing, as the
    // callback counts awaited below would otherwise be off by one.
    ASSERT_EQ(c.registerTrace("edge", t0 + 1), -1);
    // The clock now reads t0 + 60001: "old" has an age of 60001 ms and is over the limit of 60000,
    // while "edge" is exactly 60000 old and has to stay.
    clock_.Set(t0 + 1 + c.limit);
    const char* event = std::string(c.name) == "history" ? "OnRoomHistoryBinaryMessages"
                                                         : "OnGetLiveStatisticsResponse";
    ASSERT_TRUE(listener_.WaitForCount(event, 1));
    // The sweep that ended "old" let "edge" live: it completes normally.
    c.complete("edge");
    ASSERT_TRUE(listener_.WaitForCount(event, 2));
    // Both collectors end an expired trace with code 2 and the same text, so the statistics case
    // expects the word "history" as well.
    EXPECT_EQ(c.result(0), std::make_pair(2, std::string("get history notice timeout|old")));
    EXPECT_EQ(c.result(1).first, 0);
    EXPECT_EQ(c.result(1).second, "|edge");
    // A trace whose start lies ahead of the clock (set back) ends at the next
    // sweep.
    ASSERT_EQ(c.registerTrace("future", clock_.NowMs() + 5000), 0);
    ASSERT_TRUE(listener_.WaitForCount(event, 3));
    EXPECT_EQ(c.result(2).first, 2);
    ++done;
  }
  EXPECT_EQ(done, 2u);
}

TEST_F(CollectorClockTest, TheLoopStartsAgainAfterTheTableEmptied) {
  auto history = HistoryBinaryMessageHandler::GetInstance();
  ASSERT_EQ(history->NewTrace(Request("a"), HistoryAnswer("a"), clock_.NowMs()), 0);
  ASSERT_EQ(history->OnRecv(HistoryNotice("a", true, {})), 0);
  // The collector's loop ends once its table is empty. Waiting for that makes the next
  // registration start a new loop and not join one still running.
  ASSERT_TRUE(WaitUntil([&] { return !history->IsLoopRunning(); }));
  // The same trace id registers again once its trace has finished, and the
  // new trace still times out.
  ASSERT_EQ(history->NewTrace(Request("a2"), HistoryAnswer("a"), clock_.NowMs()), 0);
  EXPECT_TRUE(history->IsLoopRunning());
  // One millisecond past the limit of 60000. The timeout can be found only by a running loop, so
  // it proves that the restarted one really sweeps.
  clock_.Advance(60001);
  ASSERT_TRUE(listener_.WaitForCount("OnRoomHistoryBinaryMessages", 2));
  EXPECT_EQ(Histories()[1].code, 2);
  // The timed-out trace is gone from the table, so its late end notice is refused with -1 and
  // gives no further callback.
  EXPECT_EQ(history->OnRecv(HistoryNotice("a", true, {})), -1);
}

TEST_F(CollectorClockTest, AStoppedCollectorEndsNewTracesAtOnceAndDropsNotices) {
  // Keeps hold of the collector across the release, like a caller that fetched the instance just
  // before another thread released it.
  auto held = HistoryBinaryMessageHandler::GetInstance();
  ASSERT_EQ(held->NewTrace(Request("p1"), HistoryAnswer("p1"), clock_.NowMs()), 0);
  ASSERT_EQ(held->NewTrace(Request("p2"), HistoryAnswer("p2"), clock_.NowMs()), 0);
  HistoryBinaryMessageHandler::ReleaseInstance();
  ASSERT_TRUE(listener_.WaitForCount("OnRoomHistoryBinaryMessages", 2));
  // A stopped collector still returns 0: the request is accepted and its one result, the
  // termination, comes by callback. A caller therefore must not report a failure of its own.
  ASSERT_EQ(held->NewTrace(Request("late"), HistoryAnswer("late"), clock_.NowMs()), 0);
  ASSERT_TRUE(listener_.WaitForCount("OnRoomHistoryBinaryMessages", 3));
  for (const auto& h : Histories()) {
    EXPECT_EQ(h.code, 100);
    EXPECT_EQ(h.info, "sdk termination");
  }
  // The release emptied the table, so even an id that was pending before it no longer takes a
  // notice.
  EXPECT_EQ(held->OnRecv(HistoryNotice("p1", true, {})), -1);
  // After a release the accessor hands out a new collector, so a stopped one does not block later
  // requests.
  EXPECT_NE(HistoryBinaryMessageHandler::GetInstance(), held);
}

TEST_F(CollectorClockTest, ReleasingCollectorsWithPendingTracesLeavesNoThread) {
  // Taken before the first trace is registered, so that the threads the collectors start are not
  // part of the baseline.
  const int before = ThreadCount();
  ASSERT_EQ(HistoryBinaryMessageHandler::GetInstance()->NewTrace(Request("h"), HistoryAnswer("h"),
                                                                 clock_.NowMs()),
            0);
  ChatV2Pro::GetStatisticsResp statistics;
  statistics.body.traceId = "s";
  ASSERT_EQ(GetLiveStatisticsHandler::GetInstance()->NewTrace(ChatV2Pro::GetStatistics(),
                                                              statistics, 1, clock_.NowMs()),
            0);
  ChatV2Pro::GetRoomBatchHistoryBinMessageResp batch = BatchAnswer("b");
  ASSERT_EQ(TraceWaiterHandler::GetInstance()->NewTraceWaiter(
                "b", std::make_shared<GetRoomBatchHistoryBinaryMsgTaskTraceWaiter>(
                         std::vector<ChatV2Pro::GetRoomHistoryBinMessage>{Request("A")}, batch,
                         clock_.NowMs())),
            0);
  // Each collector runs its one thread while something is pending.
  EXPECT_GE(ThreadCount(), before + 3);
  HistoryBinaryMessageHandler::ReleaseInstance();
  GetLiveStatisticsHandler::ReleaseInstance();
  TraceWaiterHandler::ReleaseInstance();
  // The count has to come back to the baseline exactly; a collector whose thread outlived its
  // release would leave it higher.
  EXPECT_EQ(zarn_testing::ThreadCountSettlesAt(before), before);
  // Releasing a collector must not lose what was pending: each of the three requests still gets
  // its termination.
  ASSERT_TRUE(listener_.WaitForCount("OnRoomHistoryBinaryMessages", 1));
  ASSERT_TRUE(listener_.WaitForCount("OnGetLiveStatisticsResponse", 1));
  ASSERT_TRUE(listener_.WaitForCount("OnGetRoomBatchHistoryBinaryMsgResp", 1));
  EXPECT_EQ(Histories()[0].info, "sdk termination");
  EXPECT_EQ(Statistics()[0].info, "sdk termination");
  EXPECT_EQ(listener_.Read([&] { return listener_.batchHistories.at(0).info; }), "sdk termination");
}

TEST_F(CollectorClockTest, ReleasesRacingTracesAndNoticesEndEveryTraceOnce) {
  constexpr int kThreads = 8;
  constexpr int kTracesPerThread = 40;
  std::atomic<bool> go{false};
  std::atomic<int> registered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value, since the loop changes t while the threads start;
    // the shared counters and flags are captured by reference.
    threads.emplace_back([&, t] {
      // The threads spin until the flag is set, so their registrations overlap each other and the
      // releases instead of running one thread after another.
      while (!go)
        std::this_thread::yield();
      for (int i = 0; i < kTracesPerThread; ++i) {
        const std::string id = std::to_string(t) + "-" + std::to_string(i);
        // Ids such as "3-17" are unique over the threads, so no registration can fail as a
        // duplicate. One that meets a collector just stopped returns 0 as well.
        if (HistoryBinaryMessageHandler::GetInstance()->NewTrace(Request(id), HistoryAnswer(id),
                                                                 clock_.NowMs()) == 0) {
          ++registered;
        }
        // The result is ignored on purpose: a release may come between the two calls, and then the
        // instance fetched here is a new one that does not know the trace, which the release has
        // already ended.
        HistoryBinaryMessageHandler::GetInstance()->OnRecv(HistoryNotice(id, true, {}));
      }
    });
  }
  go = true;
  // Twenty releases fall among the registrations, so that some traces end by their notice and
  // others by a termination.
  for (int i = 0; i < 20; ++i) {
    HistoryBinaryMessageHandler::ReleaseInstance();
    std::this_thread::yield();
  }
  for (auto& thread : threads)
    thread.join();
  // Whatever is still pending ends with the last release.
  HistoryBinaryMessageHandler::ReleaseInstance();
  // 8 threads with 40 traces each make 320 registrations, and each must have been accepted,
  // whichever collector it met.
  ASSERT_EQ(registered.load(), kThreads * kTracesPerThread);
  ASSERT_TRUE(listener_.WaitForCount("OnRoomHistoryBinaryMessages",
                                     static_cast<size_t>(registered.load())));
  // One more request proves no trace gave a second result.
  ASSERT_EQ(HistoryBinaryMessageHandler::GetInstance()->NewTrace(Request("last"),
                                                                 HistoryAnswer("last"),
                                                                 clock_.NowMs()),
            0);
  HistoryBinaryMessageHandler::ReleaseInstance();
  ASSERT_TRUE(listener_.WaitForCount("OnRoomHistoryBinaryMessages",
                                     static_cast<size_t>(registered.load()) + 1));
  // 321 results: one for each of the 320 traces and one for "last". A trace ended by both its
  // notice and a release would make the number larger.
  EXPECT_EQ(Histories().size(), static_cast<size_t>(registered.load()) + 1);
  EXPECT_EQ(Histories().back().dbKey, "last");
}

TEST_F(CollectorsTest, ABatchHistoryGroupsItsNoticesByRoom) {
  // The notices come as B, then A, and the end flag on A's notice ends the whole batch, not just
  // that room.
  server_.SetReaction(
      97, AnswerThenPush(98, BatchAnswer("00123"), 99,
                         std::vector<ChatV2Pro::GetRoomBatchHistoryBinMessageNotice>{
                             BatchNotice("00123", "B", false, {WireMessage("1", "b")}),
                             BatchNotice("00123", "A", true, {WireMessage("2", "a")})}));
  ASSERT_EQ(client_->GetRoomBatchHistoryBinaryMessages(BatchRooms({{"B", true}, {"A", false}})),
            0);
  ASSERT_TRUE(listener_.WaitForCount("OnGetRoomBatchHistoryBinaryMsgResp", 1));
  const auto batches = listener_.Read([&] { return listener_.batchHistories; });
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].code, 0);
  // The result carries the trace id as a number, so "00123" becomes 123, while the notices are
  // matched by the text as the server sent it.
  EXPECT_EQ(batches[0].traceId, 123);
  ASSERT_EQ(batches[0].groups.size(), 2u);
  // Groups come sorted by room, not in the order of the request or of the notices, both of which
  // had B first.
  EXPECT_EQ(batches[0].groups[0].dbKey, "A");
  // Each group takes its order flag from its own room's request element: false for A, true for B.
  EXPECT_FALSE(batches[0].groups[0].order);
  EXPECT_EQ(batches[0].groups[0].contents, (std::vector<std::string>{"a"}));
  EXPECT_EQ(batches[0].groups[1].dbKey, "B");
  EXPECT_TRUE(batches[0].groups[1].order);
  EXPECT_EQ(batches[0].groups[1].msgIds, (std::vector<int64_t>{1}));
}

TEST_F(CollectorsTest, ASecondBatchUnderAPendingTraceEndsAtOnce) {
  server_.SetReaction(97, AnswerThenPush(98, BatchAnswer("5"), 99,
                                         std::vector<ChatV2Pro::GetRoomBatchHistoryBinMessageNotice>{}));
  ASSERT_EQ(client_->GetRoomBatchHistoryBinaryMessages(BatchRooms({{"A", true}})), 0);
  // The first batch has to be registered before the second is sent, so that it is the second that
  // finds trace 5 taken.
  ASSERT_TRUE(WaitUntil([] { return TraceWaiterHandler::GetInstance()->PendingCount() == 1; }));
  ASSERT_EQ(client_->GetRoomBatchHistoryBinaryMessages(BatchRooms({{"B", true}})), 0);
  ASSERT_TRUE(listener_.WaitForCount("OnGetRoomBatchHistoryBinaryMsgResp", 1));
  EXPECT_TRUE(log_.Contains("has find traceId: 5"));
  auto batches = listener_.Read([&] { return listener_.batchHistories; });
  EXPECT_EQ(batches[0].code, 100);
  EXPECT_EQ(batches[0].info, "has find traceId: 5");
  // An end notice without messages is enough to complete the first batch with code 0, which shows
  // that the refused one left it untouched.
  ASSERT_TRUE(Push(99, 0, BatchNotice("5", "A", true, {})));
  ASSERT_TRUE(listener_.WaitForCount("OnGetRoomBatchHistoryBinaryMsgResp", 2));
  batches = listener_.Read([&] { return listener_.batchHistories; });
  EXPECT_EQ(batches[1].code, 0);
  EXPECT_EQ(batches[1].traceId, 5);
  // A notice of no pending trace is dropped with its line.
  ASSERT_TRUE(Push(99, 0, BatchNotice("5", "A", true, {})));
  ASSERT_TRUE(WaitUntil([&] { return log_.Contains("can not find traceId: 5"); }));
}

// A notice of another class reaches a waiter only through a caller's bug;
// the waiter logs it and keeps waiting.
class OtherNotice : public TraceWaiterBase {};

TEST_F(CollectorClockTest, ABatchWaiterLivesItsFullLimitAndIgnoresForeignNotices) {
  auto handler = TraceWaiterHandler::GetInstance();
  const int64_t t0 = clock_.NowMs();
  // One element for room A, shared by both waiters; they differ in their trace id and in a start
  // time one millisecond apart.
  std::vector<ChatV2Pro::GetRoomHistoryBinMessage> requests(1);
  requests[0].roomId = "A";
  ASSERT_EQ(handler->NewTraceWaiter(
                "old", std::make_shared<GetRoomBatchHistoryBinaryMsgTaskTraceWaiter>(
                           requests, BatchAnswer("old"), t0)),
            0);
  ASSERT_EQ(handler->NewTraceWaiter(
                "edge", std::make_shared<GetRoomBatchHistoryBinaryMsgTaskTraceWaiter>(
                            requests, BatchAnswer("edge"), t0 + 1)),
            0);
  // The handler returns 0 because it found the trace "edge"; that the waiter could not use the
  // notice shows in the log alone.
  EXPECT_EQ(handler->OnRecv("edge", std::make_shared<OtherNotice>()), 0);
  EXPECT_TRUE(log_.Contains("notice is nullptr!"));
  // "old" is now 180001 ms old and past the batch limit of 180000, while "edge" is exactly at it.
  // Batches get three times the 60000 of a single history.
  clock_.Set(t0 + 180001);
  ASSERT_TRUE(listener_.WaitForCount("OnGetRoomBatchHistoryBinaryMsgResp", 1));
  // Accepted with 0, so neither the sweep at the exact limit nor the earlier foreign notice ended
  // "edge".
  EXPECT_EQ(handler->OnRecv("edge", std::make_shared<JWTaskGetRoomBatchHistoryBinaryMsgNotice>(
                                        BatchNotice("edge", "A", true, {}))),
            0);
  ASSERT_TRUE(listener_.WaitForCount("OnGetRoomBatchHistoryBinaryMsgResp", 2));
  const auto batches = listener_.Read([&] { return listener_.batchHistories; });
  EXPECT_EQ(batches[0].code, 2);
  EXPECT_EQ(batches[0].info, "get history notice timeout");
  // A timed-out batch reports no groups, not even an empty one for the requested room A, whereas
  // the completed batch below has a group for A although its notice brought no messages.
  EXPECT_TRUE(batches[0].groups.empty());
  EXPECT_EQ(batches[1].code, 0);
  ASSERT_EQ(batches[1].groups.size(), 1u);
  // The expired waiter was removed when it timed out, so its late notice is refused and cannot
  // give a second result.
  EXPECT_EQ(handler->OnRecv("old", std::make_shared<JWTaskGetRoomBatchHistoryBinaryMsgNotice>(
                                       BatchNotice("old", "A", true, {}))),
            -1);
}

}  // namespace
}  // namespace testing_support
}  // namespace jw_chat
