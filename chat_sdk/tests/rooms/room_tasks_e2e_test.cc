// Room data, mute and user-list requests over the fake chat server: the
// request bytes, the answers as the listener sees them and their reports.
#include <functional>
#include <string>
#include <vector>

#include "proto/ChatV2ProMute.h"
#include "proto/ChatV2ProRoomData.h"
#include "proto/ChatV2ProUserList.h"
#include "rooms_fixture.h"

namespace jw_chat {
namespace testing_support {
namespace {

using Server = testing_chat::FakeChatServer;

// Sends room data, mute and user-list requests through a client to the fake server and checks them
// at three points: the bytes of the request, the record the listener gets and the reports written.
// A test sets a reaction for the request's command, calls the client, then waits for the callback
// before it reads the records, since answers arrive asynchronously. Broken, undecipherable and
// missing answers are covered too; they must end as an error with code 100 and not as an empty
// success.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  // Bytes are appended one at a time so that zeros inside the message are kept; building from a C
  // string would end at the first one.
  for (int v : values)
    bytes.push_back(static_cast<char>(v));
  return bytes;
}

TEST_F(RoomTasksTest, SetRoomDataSendsTheItemsAndDeliversTheAnswer) {
  ChatV2Pro::SetRoomDataResp answer;
  answer.body.msgId = 77;
  answer.body.items = {"k1"};
  server_.SetReaction(85, Answer(86, Server::EncodeBody(answer)));
  int64_t requestId = 0;
  ASSERT_EQ(client_->SetRoomData("r1", {{"k1", "v1"}}, requestId), 0);
  ASSERT_TRUE(listener_.WaitForCount("OnSetRoomDataResp", 1));
  // Tag 0 "r1"; tag 1 a map of one entry whose item has tag 1 "v1" and no
  // flag tag (true is the default).
  EXPECT_EQ(server_.FramesOf(85).at(0).plainBody,
            Bytes({0x06, 0x02, 'r', '1', 0x18, 0x00, 0x01, 0x06, 0x02, 'k', '1', 0x1A, 0x16,
                   0x02, 'v', '1', 0x0B}));
  const auto writes = listener_.Read([&] { return listener_.roomDataWrites; });
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].requestId, requestId);
  EXPECT_EQ(writes[0].roomId, "r1");
  EXPECT_EQ(writes[0].code, 0);
  EXPECT_EQ(writes[0].msgId, 77);
  ASSERT_EQ(writes[0].keys.count, 1);
  EXPECT_EQ(writes[0].keys.items[0], "k1");
  // The message id is a number in the record but quoted text in the report.
  ASSERT_TRUE(reports_.WaitForMatching({"\"action\":\"SetRoomData\"", "\"msg_id\":\"77\"",
                                        "\"to\":[{\"recver\":\"r1\",\"user_count\":0}]",
                                        "\"rtt\":", "\"resp_code\":0"},
                                       1));
}

TEST_F(RoomTasksTest, GetRoomDataDeliversItemsAndAnEmptyBodyIsAnEmptyRead) {
  ChatV2Pro::GetRoomDataResp answer;
  // Between them the two items cover both defaults: "a" leaves its flag unset and must read true,
  // "b" leaves its value unset and must read as an empty string.
  answer.body.data["a"].value = "1";
  answer.body.data["b"].flag = false;
  std::string withItems = Server::EncodeBody(answer);
  std::vector<std::string> bodies = {withItems, std::string()};
  std::atomic<size_t> next{0};
  // The first request gets the body with items and the second the empty one; at() would throw on a
  // third. The second call is made only after the first answer has been delivered, which fixes the
  // order.
  server_.SetReaction(87, [&](const Server::Frame&) {
    Server::Reaction reaction;
    reaction.answerCmd = 88;
    reaction.plainBody = bodies.at(next++);
    return reaction;
  });
  int64_t first = 0;
  ASSERT_EQ(client_->GetRoomData("r1", first), 0);
  ASSERT_TRUE(listener_.WaitForCount("OnGetRoomDataResp", 1));
  int64_t second = 0;
  ASSERT_EQ(client_->GetRoomData("r1", second), 0);
  ASSERT_TRUE(listener_.WaitForCount("OnGetRoomDataResp", 2));
  EXPECT_EQ(server_.FramesOf(87).at(0).plainBody, Bytes({0x06, 0x02, 'r', '1'}));

  const auto reads = listener_.Read([&] { return listener_.roomDataReads; });
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].requestId, first);
  EXPECT_EQ(reads[0].code, 0);
  ASSERT_EQ(reads[0].data.size(), 2u);
  EXPECT_EQ(reads[0].data.at("a").value, "1");
  EXPECT_TRUE(reads[0].data.at("a").flag);
  EXPECT_EQ(reads[0].data.at("b").value, "");
  EXPECT_FALSE(reads[0].data.at("b").flag);
  // An answer whose fields are all optional encodes as nothing at its
  // defaults: an empty body is a read of a room without items.
  EXPECT_EQ(reads[1].requestId, second);
  EXPECT_EQ(reads[1].code, 0);
  EXPECT_EQ(reads[1].info, "");
  EXPECT_TRUE(reads[1].data.empty());
  // Each of the two reads leaves a request report with code 610 that names the room under "to",
  // and an answer report with 611 that names it under "from". The empty read is reported as a
  // success like the other.
  ASSERT_TRUE(reports_.WaitForMatching({"\"action\":\"GetRoomData\"", "\"code\":610",
                                        "\"to\":\"r1\""},
                                       2));
  ASSERT_TRUE(reports_.WaitForMatching({"\"callback\":\"OnGetRoomDataResponse\"", "\"code\":611",
                                        "\"msg\":\"CodeSuccess\"", "\"from\":\"r1\""},
                                       2));
}

TEST_F(RoomTasksTest, SetRoomsDataCoversTheJoinedRoomsAnsweredOnesFirst) {
  // The empty room list passed below stands for the joined rooms, so these two joins are why two
  // results are expected.
  Join({"A", "B"});
  ChatV2Pro::SetBatchRoomDataResp answer;
  answer.code = 509;
  answer.message = "batch";
  answer.body.msgId = 9;
  // The answer names A alone. A keeps its own default code 0, while B takes the batch's 509 and
  // "batch".
  answer.body.results["A"].body.items = {"k"};
  // This id must lose: the record for A shows 9, the id of the whole batch.
  answer.body.results["A"].body.msgId = 1234;
  server_.SetReaction(301, Answer(302, Server::EncodeBody(answer)));
  int64_t requestId = 0;
  std::map<std::string, PMRoomData> data;
  data["k"].value = "v";
  data["k"].flag = false;
  ASSERT_EQ(client_->SetRoomsData(Rooms({}), data, requestId), 0);
  ASSERT_TRUE(listener_.WaitForCount("OnSetRoomsDataResp", 1));
  // No tag 0 for the empty list; tag 1 a map whose item carries tag 0 "v"
  // and tag 1 false.
  EXPECT_EQ(server_.FramesOf(301).at(0).plainBody,
            Bytes({0x18, 0x00, 0x01, 0x06, 0x01, 'k', 0x1A, 0x06, 0x01, 'v', 0x1C, 0x0B}));
  const auto batches = listener_.Read([&] { return listener_.batchWrites; });
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].requestId, requestId);
  EXPECT_EQ(batches[0].msgId, 9);
  ASSERT_EQ(batches[0].results.count, 2);
  const auto& a = batches[0].results.items[0];
  const auto& b = batches[0].results.items[1];
  EXPECT_EQ(a.roomId, "A");
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.msgId, 9) << "every result carries the batch's message id";
  ASSERT_EQ(a.keys.count, 1);
  EXPECT_EQ(b.roomId, "B");
  EXPECT_EQ(b.code, 509);
  EXPECT_EQ(b.info, "batch");
  EXPECT_EQ(b.requestId, requestId);
  ASSERT_TRUE(reports_.WaitForMatching(
      {"\"action\":\"SetRoomsData\"", "{\"recver\":\"A\"", "{\"recver\":\"B\"", "\"msg_id\":\"9\""},
      1));
}

// The answers whose fields are all optional take an empty body as a real
// answer, so an answer the link cannot decipher must not reach them as one.
TEST_F(RoomTasksTest, AnAnswerThatCannotBeDecipheredIsADecodeErrorForAllOptionalAnswers) {
  // The batch case passes no rooms, so one joined room gives it the single result it expects.
  Join({"A"});
  struct Case {
    const char* name;
    uint32_t cmd;
    uint32_t answerCmd;
    std::function<void()> call;
    const char* event;
    std::function<std::pair<int32_t, std::string>()> result;
  };
  int64_t requestId = 0;
  // Each case pairs a call with the event that ends it and a reader for the newest record.
  // make_pair copies the code and the text, so nothing points into the listener's lists once Read
  // is over.
  const Case kCases[] = {
      {"room data write", 85, 86, [&] { client_->SetRoomData("r1", {{"k", "v"}}, requestId); },
       "OnSetRoomDataResp",
       [&] {
         return listener_.Read([&] {
           const auto& r = listener_.roomDataWrites.back();
           return std::make_pair(r.code, r.info);
         });
       }},
      {"room data read", 87, 88, [&] { client_->GetRoomData("r1", requestId); },
       "OnGetRoomDataResp",
       [&] {
         return listener_.Read([&] {
           const auto& r = listener_.roomDataReads.back();
           return std::make_pair(r.code, r.info);
         });
       }},
      {"batch room data write", 301, 302,
       [&] { client_->SetRoomsData(Rooms({}), {{"k", PMRoomData()}}, requestId); },
       "OnSetRoomsDataResp",
       [&] {
         return listener_.Read([&] {
           const auto& r = listener_.batchWrites.back();
           // A count other than 1 yields a pair that cannot equal the expected one, so the
           // comparison fails with a telling text instead of indexing a result that is not there.
           return r.results.count == 1 ? std::make_pair(r.results.items[0].code,
                                                        r.results.items[0].info)
                                       : std::make_pair(-1, std::string("no single result"));
         });
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The server stays silent so that the bytes pushed below are the one answer. That push repeats
    // the sequence of the request, which ties it to the waiting call.
    server_.SetReaction(c.cmd, [](const Server::Frame&) {
      Server::Reaction reaction;
      reaction.answer = false;
      return reaction;
    });
    c.call();
    ASSERT_TRUE(server_.WaitForFrames(c.cmd, 1, 5000));
    // Three bytes are no whole cipher block.
    ASSERT_TRUE(server_.Push(c.answerCmd, server_.FramesOf(c.cmd).back().seq, "abc", false));
    ASSERT_TRUE(listener_.WaitForCount(c.event, 1));
    EXPECT_EQ(c.result(), std::make_pair(100, std::string("decode error")));
  }
}

TEST_F(RoomTasksTest, MuteAnswersGiveOneRecordPerRoomWithTheirReports) {
  ChatV2Pro::MuteRoomResp refused;
  // The refusal names no rooms, so its code 400 has to be spread over both rooms asked for, "a"
  // and "b".
  refused.code = 400;
  std::vector<std::string> bodies = {Server::EncodeBody(refused), std::string("\x0f", 1)};
  std::atomic<size_t> next{0};
  server_.SetReaction(80, [&](const Server::Frame&) {
    Server::Reaction reaction;
    reaction.answerCmd = 81;
    reaction.plainBody = bodies.at(next++);
    return reaction;
  });
  ASSERT_EQ(client_->MuteRoom(Rooms({"a", "b"}), 1), 0);
  ASSERT_TRUE(listener_.WaitForCount("OnMuteRoomResp", 1));
  ASSERT_EQ(client_->MuteRoom(Rooms({"a"}), 0), 0);
  ASSERT_TRUE(listener_.WaitForCount("OnMuteRoomResp", 2));
  // The second request holds the room list alone: a mute value of 0 adds no bytes.
  EXPECT_EQ(server_.FramesOf(80).at(1).plainBody, Bytes({0x09, 0x00, 0x01, 0x06, 0x01, 'a'}));

  const auto mutes = listener_.Read([&] { return listener_.mutes; });
  ASSERT_EQ(mutes.size(), 2u);
  ASSERT_EQ(mutes[0].size(), 2u);
  EXPECT_EQ(mutes[0][0].roomId, "a");
  EXPECT_EQ(mutes[0][0].code, 400);
  EXPECT_EQ(mutes[0][1].roomId, "b");
  EXPECT_EQ(mutes[0][1].code, 400);
  // Two rooms give two answer reports, while the request that named both is reported once.
  ASSERT_TRUE(reports_.WaitForMatching({"\"callback\":\"OnMuteRoomResponse\"", "\"code\":611",
                                        "\"msg\":\"CodeErrRoomNotExsit\""},
                                       2));
  ASSERT_TRUE(reports_.WaitForMatching({"\"action\":\"MuteRoom\"", "\"flag\":1"}, 1));
  // A broken body is a decode error for every room, never a success.
  ASSERT_EQ(mutes[1].size(), 1u);
  EXPECT_EQ(mutes[1][0].code, 100);
  EXPECT_EQ(mutes[1][0].info, "decode error");
}

TEST_F(RoomTasksTest, MuteStatusListsStatesThenResultsThenUnnamedRooms) {
  ChatV2Pro::RoomMuteStatusResp answer;
  answer.code = 0;
  // Room x appears in both lists and so gives two records, one with status 2 and code 0 and one
  // with 509. Room y is in neither and gets a record with the answer's own code, which makes 3
  // records for 2 rooms.
  answer.body.states.resize(1);
  answer.body.states[0].roomId = "x";
  answer.body.states[0].status = 2;
  answer.body.results.resize(1);
  answer.body.results[0].roomId = "x";
  answer.body.results[0].code = 509;
  server_.SetReaction(82, Answer(83, Server::EncodeBody(answer)));
  ASSERT_EQ(client_->GetRoomMuteStaus(Rooms({"x", "y"})), 0);
  ASSERT_TRUE(listener_.WaitForCount("OnGetRoomMuteStatusResp", 1));
  const auto states = listener_.Read([&] { return listener_.muteStates; });
  ASSERT_EQ(states.size(), 1u);
  ASSERT_EQ(states[0].size(), 3u);
  EXPECT_EQ(states[0][0].roomId, "x");
  EXPECT_EQ(states[0][0].code, 0);
  EXPECT_EQ(states[0][0].info, "Success");
  EXPECT_EQ(states[0][0].status, 2);
  EXPECT_EQ(states[0][1].roomId, "x");
  EXPECT_EQ(states[0][1].code, 509);
  EXPECT_EQ(states[0][2].roomId, "y");
  EXPECT_EQ(states[0][2].code, 0);
  // The report code tells the two records of x apart: 611 for the success, 1 for the one with 509.
  ASSERT_TRUE(reports_.WaitForMatching(
      {"\"callback\":\"OnGetRoomMuteStatusResponse\"", "\"code\":611", "\"from\":\"x\""}, 1));
  ASSERT_TRUE(reports_.WaitForMatching(
      {"\"callback\":\"OnGetRoomMuteStatusResponse\"", "\"code\":1", "\"from\":\"x\""}, 1));
}

TEST_F(RoomTasksTest, UserListAnswersPassTheirTraceAndValues) {
  struct Case {
    const char* name;
    int32_t option;
    std::string requestBytes;
    std::string answerBody;  // empty: no answer at all
    int32_t code;
    std::string info;
    int64_t traceId;
    std::map<std::string, int32_t> values;
  };
  ChatV2Pro::GetRoomUserListResp withBody;
  withBody.code = 405;
  // Leading zeros are dropped, so "00123" arrives as 123. The code 405 does not keep the trace id
  // and the values from the listener.
  withBody.body.traceId = "00123";
  withBody.body.entries = {{"u", 3}};
  ChatV2Pro::GetRoomUserListResp letters;
  // A trace id that is no number is delivered as 0 and does not turn the answer into an error.
  letters.body.traceId = "x7";
  const Case kCases[] = {
      {"code 405 with a body", 0, Bytes({0x1C}), Server::EncodeBody(withBody), 405, "", 123,
       {{"u", 3}}},
      {"a trace id of letters", 1, Bytes({0x10, 0x01}), Server::EncodeBody(letters), 0, "", 0, {}},
      {"an empty body fails the required code", 1, Bytes({0x10, 0x01}), std::string(), 100,
       "decode error", 0, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // An empty answerBody still goes out as answer 114 with nothing in it. The code is a required
    // field here, so this ends as decode error 100, unlike an empty answer to a room data read.
    server_.SetReaction(113, Answer(114, c.answerBody));
    const size_t before = listener_.Count("OnGetRoomUserListResponse");
    int64_t requestId = 0;
    ASSERT_EQ(client_->GetRoomUserList(Rooms({}), c.option, requestId), 0);
    ASSERT_TRUE(listener_.WaitForCount("OnGetRoomUserListResponse", before + 1));
    // The cases share command 113, so the frame and the record of this case are the last ones.
    EXPECT_EQ(server_.FramesOf(113).back().plainBody, c.requestBytes);
    const auto lists = listener_.Read([&] { return listener_.userLists; });
    const auto& got = lists.back();
    EXPECT_EQ(got.requestId, requestId);
    EXPECT_EQ(got.code, c.code);
    EXPECT_EQ(got.info, c.info);
    EXPECT_EQ(got.traceId, c.traceId);
    EXPECT_EQ(got.values, c.values);
  }
}

TEST_F(RoomTasksTest, ARequestWithoutAnAnswerEndsOnceWithTheKitsFailure) {
  server_.SetReaction(113, [](const Server::Frame&) {
    Server::Reaction reaction;
    reaction.answer = false;
    return reaction;
  });
  int64_t requestId = 0;
  ASSERT_EQ(client_->GetRoomUserList(Rooms({"a"}), 1, requestId), 0);
  // The failure comes from the kit once it gives up, not from the server, hence the longer limit
  // of 30 seconds.
  ASSERT_TRUE(listener_.WaitForCount("OnGetRoomUserListResponse", 1, std::chrono::seconds(30)));
  const auto lists = listener_.Read([&] { return listener_.userLists; });
  EXPECT_EQ(lists.at(0).code, 100);
  // Searching backwards from position 0 can match at the start only, so this checks a prefix; the
  // text after it may vary.
  EXPECT_EQ(lists.at(0).info.rfind("errorType: ", 0), 0u) << lists.at(0).info;
  // A later answered request proves no second callback came for the first.
  server_.SetReaction(113, Answer(114, Server::EncodeBody(ChatV2Pro::GetRoomUserListResp())));
  ASSERT_EQ(client_->GetRoomUserList(Rooms({"a"}), 1, requestId), 0);
  ASSERT_TRUE(listener_.WaitForCount("OnGetRoomUserListResponse", 2));
  EXPECT_EQ(listener_.Read([&] { return listener_.userLists.size(); }), 2u);
}

}  // namespace
}  // namespace testing_support
}  // namespace jw_chat
