// Every list an answer fills is bounded before a task reads it: a lying chat
// server that answers a request with a list past kMaxAnswerListEntries, or an
// answer past kMaxAnswerBytes, gets the over-limit result and none of it.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "proto/ChatV2ProHistory.h"
#include "proto/ChatV2ProLogin.h"
#include "proto/ChatV2ProMessage.h"
#include "proto/ChatV2ProMute.h"
#include "proto/ChatV2ProResultCode.h"
#include "proto/ChatV2ProRoom.h"
#include "proto/ChatV2ProRoomBin.h"
#include "proto/ChatV2ProRoomData.h"
#include "proto/ChatV2ProUserList.h"
#include "rooms_fixture.h"
#include "task/CGITask.h"

namespace jw_chat {
namespace testing_support {
namespace {

using Server = testing_chat::FakeChatServer;

// The index makes each name distinct. Some answers below are keyed by name, and with equal names
// their entries would collapse into one and never reach the bound.
std::string Name(size_t i) {
  return "r" + std::to_string(i);
}

// Only roomId is filled in; the other fields keep their defaults, as the tests care about the
// number of results and not their content.
std::vector<ChatV2Pro::RoomResult> RoomResults(size_t count) {
  std::vector<ChatV2Pro::RoomResult> results(count);
  for (size_t i = 0; i < count; ++i)
    results[i].roomId = Name(i);
  return results;
}

std::vector<std::string> Names(size_t count) {
  std::vector<std::string> names;
  for (size_t i = 0; i < count; ++i)
    names.push_back(Name(i));
  return names;
}

// The code and text of the first answer a request got, and how many list
// entries that answer handed over (0 for an answer of one room or peer).
struct Delivered {
  // -1 is neither the 0 of an accepted answer nor the 100 of a refused one, so a Delivered that
  // was never filled in fails both checks.
  int32_t code = -1;
  std::string info;
  size_t entries = 0;
};

// Runs the same steps for each request in the table: install an answer of a chosen length at the
// fake server, send the request, wait for its event and compare what the listener was given. A new
// request type needs one more Case that can build its answer, make the call and read its event.
TEST_F(RoomTasksTest, AnAnswerPastItsBoundsGivesTheOverLimitResultAndNoneOfIt) {
  // The requests below name room A, so it is joined before any of them.
  Join({"A"});
  int64_t requestId = 0;
  int64_t msgId = 0;
  auto& l = listener_;
  struct Case {
    const char* name;
    // cmd is the request the server reacts to and answerCmd the command its answer carries, 87 and
    // 88 for reading room data.
    uint32_t cmd;
    uint32_t answerCmd;
    // The answer's body with `count` list entries.
    std::function<std::string(size_t count)> answer;
    std::function<void()> call;
    // The event's name is used to count events before the call and to wait for the next one, so it
    // must match the listener's own name for it.
    const char* event;
    // The first answer after `before` of its events.
    std::function<Delivered(size_t before)> delivered;
    // Whether an answer at the entry bound is one event (and is checked kept).
    bool checkAtBound;
  };
  const Case kCases[] = {
      {"room data read", 87, 88,
       [](size_t count) {
         ChatV2Pro::GetRoomDataResp answer;
         for (size_t i = 0; i < count; ++i)
           answer.body.data[Name(i)].value = "v";
         return Server::EncodeBody(answer);
       },
       [&] { client_->GetRoomData("A", requestId); }, "OnGetRoomDataResp",
       [&](size_t before) {
         return l.Read([&] {
           // before is the number of these events that came earlier, which makes it the index of
           // the first new one: after two events the new one is at(2). A missing event makes at()
           // throw instead of reading past the end.
           const auto& r = l.roomDataReads.at(before);
           return Delivered{r.code, r.info, r.data.size()};
         });
       },
       true},
      {"room user list", 113, 114,
       [](size_t count) {
         ChatV2Pro::GetRoomUserListResp answer;
         for (size_t i = 0; i < count; ++i)
           answer.body.entries[Name(i)] = 1;
         return Server::EncodeBody(answer);
       },
       [&] { client_->GetRoomUserList(Rooms({"A"}), 1, requestId); }, "OnGetRoomUserListResponse",
       [&](size_t before) {
         return l.Read([&] {
           const auto& r = l.userLists.at(before);
           return Delivered{r.code, r.info, r.values.size()};
         });
       },
       true},
      {"room data write", 85, 86,
       [](size_t count) {
         ChatV2Pro::SetRoomDataResp answer;
         answer.body.items = Names(count);
         return Server::EncodeBody(answer);
       },
       [&] {
         client_->SetRoomData("A", {{"k", "v"}}, requestId);
       },
       "OnSetRoomDataResp",
       [&](size_t before) {
         return l.Read([&] {
           const auto& r = l.roomDataWrites.at(before);
           return Delivered{r.code, r.info, static_cast<size_t>(r.keys.count)};
         });
       },
       true},
      {"history messages", 70, 71,
       [](size_t count) {
         ChatV2Pro::GetRoomHistoryMessageResp answer;
         // All the messages are the same text with the same msgid. The check at the bound expects
         // every one of them to be delivered, so repeats are not merged.
         answer.body.messages.assign(count, R"({"msgid": 1, "text": "t"})");
         return Server::EncodeBody(answer);
       },
       [&] { client_->GetRoomHistoryMessages("A", 3); }, "OnRoomHistoryMessages",
       [&](size_t before) {
         return l.Read([&] {
           // The listener keeps the codes and the message lists of this event in two vectors, and
           // the same index belongs to the same answer in both.
           return Delivered{l.historyCodes.at(before), "", l.histories.at(before).size()};
         });
       },
       true},
      {"batch room data write", 301, 302,
       [](size_t count) {
         ChatV2Pro::SetBatchRoomDataResp answer;
         // The bare index expression has an effect: it creates the entry for that name, with
         // default values.
         for (size_t i = 0; i < count; ++i)
           answer.body.results[Name(i)];
         return Server::EncodeBody(answer);
       },
       [&] {
         client_->SetRoomsData(Rooms({"A"}), {{"k", PMRoomData()}}, requestId);
       },
       "OnSetRoomsDataResp",
       [&](size_t before) {
         return l.Read([&] {
           const auto& r = l.batchWrites.at(before);
           Delivered d;
           // An event with no results leaves the code at -1, so it fails the check instead of
           // reading a missing first item.
           if (r.results.count > 0) {
             d.code = r.results.items[0].code;
             d.info = r.results.items[0].info;
           }
           // The over-limit result arrives as one entry of its own, which is taken off here: one
           // entry gives 0 left over from the server's list. With no entry at all the subtraction
           // wraps to a huge number, which also fails the check.
           d.entries = static_cast<size_t>(r.results.count) - 1;
           return d;
         });
       },
       false},
      {"mute", 80, 81,
       [](size_t count) {
         ChatV2Pro::MuteRoomResp answer;
         answer.body.results = RoomResults(count);
         return Server::EncodeBody(answer);
       },
       [&] { client_->MuteRoom(Rooms({"A"}), 1); }, "OnMuteRoomResp",
       [&](size_t before) {
         return l.Read([&] {
           const auto& r = l.mutes.at(before);
           // As with the batch write, the first entry carries the refusal, and whatever comes
           // after it would be the server's list leaking through.
           return Delivered{r.at(0).code, r.at(0).info, r.size() - 1};
         });
       },
       false},
      {"mute status", 82, 83,
       [](size_t count) {
         ChatV2Pro::RoomMuteStatusResp answer;
         answer.body.states.resize(count);
         for (size_t i = 0; i < count; ++i)
           answer.body.states[i].roomId = Name(i);
         return Server::EncodeBody(answer);
       },
       [&] { client_->GetRoomMuteStaus(Rooms({"A"})); }, "OnGetRoomMuteStatusResp",
       [&](size_t before) {
         return l.Read([&] {
           const auto& r = l.muteStates.at(before);
           return Delivered{r.at(0).code, r.at(0).info, r.size() - 1};
         });
       },
       false},
      {"join", 31, 32,
       [](size_t count) {
         ChatV2Pro::JoinRoomResp answer;
         answer.body.results = RoomResults(count);
         return Server::EncodeBody(answer);
       },
       [&] { client_->JoinChatRooms(Rooms({"A"}), 1); }, "OnJoinRoomResp",
       [&](size_t before) {
         return l.Read([&] {
           const auto& r = l.joins.at(before);
           return Delivered{r.code, r.info, 0};
         });
       },
       false},
      {"room message", 50, 51,
       [](size_t count) {
         ChatV2Pro::SendRoomMessageResp answer;
         answer.body.results = RoomResults(count);
         return Server::EncodeBody(answer);
       },
       [&] { client_->SendRoomMessage(Rooms({"A"}), "hi", 1, msgId); }, "OnSendRoomMessageResp",
       [&](size_t before) {
         return l.Read([&] {
           const auto& r = l.roomSends.at(before);
           return Delivered{r.code, r.info, 0};
         });
       },
       false},
      {"peer message", 60, 61,
       [](size_t count) {
         ChatV2Pro::SendPeerMessageResp answer;
         // The request names a single peer, but the length of the answer's list is the server's
         // choice and need not match it.
         answer.body.results.resize(count);
         for (size_t i = 0; i < count; ++i)
           answer.body.results[i].peer.nickname = Name(i);
         return Server::EncodeBody(answer);
       },
       [&] {
         PMArray<PMIdEntity> peers;
         peers.append(PMIdEntity{"p", "id"});
         client_->SendPeerMessage(peers, "psst", 1, msgId);
       },
       "OnSendPeerMessageResp",
       [&](size_t before) {
         return l.Read([&] {
           const auto& r = l.peerSends.at(before);
           return Delivered{r.code, r.info, 0};
         });
       },
       false},
      {"binary room message", 90, 91,
       [](size_t count) {
         ChatV2Pro::SendRoomBinMessageResp answer;
         answer.body.results = RoomResults(count);
         return Server::EncodeBody(answer);
       },
       [&] {
         // These are raw bytes without a terminator, so the length passed in the call has to match
         // the array.
         const char data[] = {1, 2, 3};
         client_->SendRoomBinaryMessage(Rooms({"A"}), "k", 1, data, 3, msgId);
       },
       "OnSendRoomBinaryMessageResp",
       [&](size_t before) {
         return l.Read([&] {
           const auto& r = l.binarySends.at(before);
           // Here the code and text stand beside the list and not inside it, so nothing is
           // subtracted: a refused answer has to leave the list empty.
           return Delivered{r.code, r.info, r.resultRooms.size()};
         });
       },
       false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // One more than the bound is the shortest list that must be refused. Where the bound itself is
    // tested it is put in front, so the accepted answer comes first and the refused one must not
    // bring back any of its entries.
    std::vector<size_t> counts = {kMaxAnswerListEntries + 1};
    if (c.checkAtBound)
      counts.insert(counts.begin(), kMaxAnswerListEntries);
    for (size_t count : counts) {
      SCOPED_TRACE(count);
      // The reaction has to be in place before the request goes out, as the server may answer at
      // once.
      server_.SetReaction(c.cmd, Answer(c.answerCmd, c.answer(count)));
      // Counted before the call. If it were counted afterwards, a quick answer could already be
      // included, and the wait for one more event would fail.
      const size_t before = listener_.Count(c.event);
      c.call();
      ASSERT_TRUE(listener_.WaitForCount(c.event, before + 1));
      const Delivered got = c.delivered(before);
      if (count <= kMaxAnswerListEntries) {
        EXPECT_EQ(got.code, 0);
        EXPECT_EQ(got.entries, count);
      } else {
        // Failed access queries give code 100 as well, so it is the text checked below that ties
        // this result to the bound.
        EXPECT_EQ(got.code, 100);
        // The text history's listener keeps no text.
        if (c.cmd != 70) {
          EXPECT_EQ(got.info, kAnswerOverLimitText);
        }
        EXPECT_EQ(got.entries, 0u);
      }
    }
  }
}

// The memory bound holds for a list within its entry bound: one room data
// item of kMaxAnswerBytes is refused whole.
TEST_F(RoomTasksTest, AnAnswerPastTheMemoryBoundGivesTheOverLimitResult) {
  WithoutLifetime();
  ChatV2Pro::GetRoomDataResp answer;
  // There is only one entry, so the entry bound cannot be what refuses the answer. The value alone
  // takes up kMaxAnswerBytes, and the key and the rest of the answer come on top.
  answer.body.data["k"].value.assign(kMaxAnswerBytes, 'v');
  server_.SetReaction(87, Answer(88, Server::EncodeBody(answer)));
  int64_t requestId = 0;
  // The 0 only says that the request was taken. The refusal comes later, through the listener.
  ASSERT_EQ(client_->GetRoomData("A", requestId), 0);
  ASSERT_TRUE(listener_.WaitForCount("OnGetRoomDataResp", 1, AnswerWait()));
  // The lambda returns a copy, so the checks below work on a fixed state of the reads.
  const auto reads = listener_.Read([&] { return listener_.roomDataReads; });
  EXPECT_EQ(reads.at(0).code, 100);
  EXPECT_EQ(reads.at(0).info, kAnswerOverLimitText);
  EXPECT_TRUE(reads.at(0).data.empty());
}

// The login answer is bounded like every other: a refusal whose text passes
// kMaxAnswerBytes reaches the listener as the over-limit result, not as the
// text the server sent.
TEST_F(RoomTasksTest, ALoginAnswerPastTheMemoryBoundGivesTheOverLimitResult) {
  // The fixture is already logged in, so the prepared answer is used only after a logout and a new
  // login. That is why the listener ends up with two logins and the second one is examined.
  ASSERT_EQ(client_->Logout(""), 0);
  WithoutLifetime();
  server_.SetLoginAnswer(ChatV2Pro::CodeErrUnknown, std::string(kMaxAnswerBytes, 'x'), 0);
  // An ASSERT that fails inside LogIn only returns from LogIn; the macro passes the failure on and
  // ends this test too.
  ASSERT_NO_FATAL_FAILURE(LogIn(2));
  const auto logins = listener_.Read([&] { return listener_.logins; });
  ASSERT_EQ(logins.size(), 2u);
  // The server sent this same code, so the code cannot show which answer reached the listener.
  // Only the text can.
  EXPECT_EQ(logins[1].code, ChatV2Pro::CodeErrUnknown);
  EXPECT_EQ(std::string(logins[1].info), kAnswerOverLimitText);
}

// An answer within the bounds may still carry megabytes of text: the log line
// of its task and the login report show its text only while it is small, and
// name a larger one by its size.
TEST_F(RoomTasksTest, AnAnswersTextReachesTheLogAndTheReportOnlyWhileSmall) {
  // 100 bytes is the shortest text that can still contain the run of 100 searched for below, while
  // 1 << 20 is 1048576 bytes.
  struct Case {
    const char* name;
    size_t textBytes;
    bool shown;
  } const kCases[] = {{"a small answer", 100, true}, {"an answer of a megabyte", 1 << 20, false}};
  // The answer lines are information lines.
  base_chat::log::SetLevel(base_chat::log::kInfo);
  // The fixture has logged in once and no join has been counted yet. Both numbers are totals for
  // the whole test and are raised just before each wait.
  size_t logins = 1;
  size_t joins = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string text(c.textBytes, 'm');
    // What shows the text: 100 of its bytes in a row.
    const std::string shownMark(100, 'm');
    // The task's answer line: the text or its size, shown or named.
    auto lineOf = [&](const std::string& task) {
      // Takes the first line that holds both the task's mark and one of the two forms, passing
      // over the task's other lines. If there is none, the empty string makes expectShownOrNot
      // fail in either case.
      for (const std::string& line : log_.Lines()) {
        if (line.find(task) != std::string::npos &&
            (line.find(shownMark) != std::string::npos ||
             line.find("bytes, not shown)") != std::string::npos))
          return line;
      }
      return std::string();
    };
    // A line must have exactly one of the two forms, the text or its size. The length limit also
    // catches a line that grows too long in some other way.
    auto expectShownOrNot = [&](const std::string& line) {
      EXPECT_EQ(c.shown, line.find(shownMark) != std::string::npos);
      EXPECT_EQ(!c.shown, line.find("bytes, not shown)") != std::string::npos);
      EXPECT_LT(line.size(), 4096u);
    };

    // The log is cleared here and again before the join, because lineOf returns the first match
    // and could otherwise pick a line from an earlier step.
    log_.Clear();
    ASSERT_EQ(client_->Logout(""), 0);
    // The code is 0, so this login succeeds and its text is the text of an accepted answer, not of
    // a refusal.
    server_.SetLoginAnswer(0, text, 1);
    ASSERT_NO_FATAL_FAILURE(LogIn(++logins));
    // The report of the fixture's own login counts as well: in the first round logins is 2, so two
    // reports are awaited and the one at index 1 is checked.
    ASSERT_TRUE(reports_.WaitForMatching({"\"msg_recv\""}, logins));
    expectShownOrNot(reports_.Matching({"\"msg_recv\""}).at(logins - 1));
    expectShownOrNot(lineOf("_channel_select"));

    ChatV2Pro::JoinRoomResp answer;
    answer.message = text;
    // One result, for the very room that is asked for, keeps the answer well within the entry
    // bound, so that only the size of its text differs between the rounds.
    answer.body.results.resize(1);
    answer.body.results[0].roomId = "J";
    server_.SetReaction(31, Answer(32, Server::EncodeBody(answer)));
    log_.Clear();
    ASSERT_EQ(client_->JoinChatRooms(Rooms({"J"}), 1), 0);
    ASSERT_TRUE(listener_.WaitForCount("OnJoinRoomResp", ++joins));
    // The mark "errorCode: " names no task. It finds the join's line because the log was cleared
    // right before the request.
    expectShownOrNot(lineOf("errorCode: "));
  }
}

}  // namespace
}  // namespace testing_support
}  // namespace jw_chat
