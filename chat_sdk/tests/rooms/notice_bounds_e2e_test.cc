// Every pushed notice is measured before its handler acts on it: a lying chat
// server's notice one entry or one byte past the notice bounds changes
// nothing, while one at the bounds arrives whole; and what notices can enter
// into the joined-room table is bounded across notices too.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "JWTaskCallBack.h"
#include "proto/ChatV2ProNotice.h"
#include "rooms_fixture.h"
#include "tars/tars_memory.h"
#include "task/CGITask.h"

namespace jw_chat {
namespace testing_support {
namespace {

using Server = testing_chat::FakeChatServer;
using platform::tars::DecodedSize;

// A notice's body with its decoded size.
struct Built {
  std::string body;
  DecodedSize size;
};
// Builds a notice of `count` elements whose first element's text is
// lengthened by `pad` bytes (each byte adds one to the decoded size).
using Builder = std::function<Built(size_t count, size_t pad)>;

template <typename S, typename Fill>
Builder Make(Fill fill) {
  return [fill](size_t count, size_t pad) {
    S notice;
    fill(notice, count, pad);
    return Built{Server::EncodeBody(notice), platform::tars::MeasureDecoded(notice)};
  };
}

size_t Sum(const std::vector<size_t>& sizes) {
  size_t sum = 0;
  for (size_t size : sizes)
    sum += size;
  return sum;
}

std::string Name(size_t i) {
  return "r" + std::to_string(i);
}

// A key of eight characters, so that each entry adds the same memory.
std::string Key(size_t i) {
  const std::string number = std::to_string(i);
  return std::string(8 - number.size(), 'k') + number;
}

// Messages of 30 bytes of text: heavy enough on the wire that a list of them
// past the memory bound still fits the decoder's own budget of the frame.
template <typename M>
void FillMessages(std::vector<M>& msgs, size_t count, size_t pad) {
  msgs.resize(count);
  for (size_t i = 0; i < count; ++i) {
    msgs[i].content.assign(30 + (i == 0 ? pad : 0), 'c');
    msgs[i].from.nickname = "x";
    // Priority 2: delivered, not reported.
    if constexpr (!std::is_same_v<M, ChatV2Pro::RecvRoomBinMessage>)
      msgs[i].priority = 2;
  }
}

template <typename N>
Builder Messages() {
  return Make<N>([](N& n, size_t count, size_t pad) { FillMessages(n.msgs, count, pad); });
}

struct Kind {
  const char* name;
  uint32_t cmd;
  Builder build;
  DecodedBounds bounds;
  // The bound the kind reaches first: its longest list (true) or its memory.
  bool listBound;
  // The callback of a delivered notice; null for the collectors' notices,
  // which no request awaits here.
  const char* event;
  // The entries its deliveries handed over so far; null: not checked at the
  // bound (the drop is checked for every kind).
  std::function<size_t()> delivered;
};

class NoticeBoundsTest : public RoomsTest {
 protected:
  size_t JoinedCount() {
    std::vector<std::string> rooms;
    ZariWrapper::GetInstance()->Rooms().GetJoined(rooms);
    return rooms.size();
  }

  // Pushes each kind's smallest notice past its bounds, which must change
  // nothing, and then, where it is checked, its largest within them, which
  // must arrive whole.
  void Check(const std::vector<Kind>& kinds) {
    auto& l = listener_;
    for (const Kind& k : kinds) {
      SCOPED_TRACE(k.name);
      size_t count;
      size_t pad = 0;
      if (k.listBound) {
        count = k.bounds.maxListEntries;
      } else {
        const size_t empty = k.build(0, 0).size.bytes;
        const size_t each = k.build(1, 0).size.bytes - empty;
        count = (k.bounds.maxBytes - empty) / each;
        pad = k.bounds.maxBytes - empty - count * each;
      }
      const int overLimitLines = log_.Count("notice over limit");
      const size_t eventsBefore = k.event ? l.Count(k.event) : 0;
      const size_t acksBefore = server_.FramesOf(300).size();
      {
        const Built past = k.build(k.listBound ? count + 1 : count, k.listBound ? 0 : pad + 1);
        ASSERT_TRUE(k.listBound ? past.size.longest_list == k.bounds.maxListEntries + 1
                                : past.size.bytes == k.bounds.maxBytes + 1);
        ASSERT_TRUE(server_.Push(k.cmd, 5000 + k.cmd, past.body, true));
      }
      Sentinel();
      EXPECT_EQ(log_.Count("notice over limit"), overLimitLines + 1);
      if (k.event) {
        EXPECT_EQ(l.Count(k.event), eventsBefore);
      }
      if (k.cmd == 89) {
        // Dropped, yet acknowledged: the server would only send it again.
        ASSERT_TRUE(server_.WaitForFrames(300, acksBefore + 1, 60000));
        const auto ack = FrameBody<ChatV2Pro::RoomDataNoticeResp>(server_.FramesOf(300).back());
        EXPECT_EQ(ack.msgId, "7");
      }
      if (!k.delivered)
        continue;
      const Built at = k.build(count, pad);
      ASSERT_LE(at.size.longest_list, k.bounds.maxListEntries);
      ASSERT_LE(at.size.bytes, k.bounds.maxBytes);
      const size_t entriesBefore = k.delivered();
      ASSERT_TRUE(server_.Push(k.cmd, 6000 + k.cmd, at.body, true));
      ASSERT_TRUE(WaitUntil([&] { return k.delivered() >= entriesBefore + count; },
                            std::chrono::minutes(3)));
      Sentinel();
      EXPECT_EQ(k.delivered() - entriesBefore, count);
      EXPECT_EQ(log_.Count("notice over limit"), overLimitLines + 1);
    }
  }
};

TEST_F(NoticeBoundsTest, ANoticePastItsListBoundIsDroppedAndOneAtItArrivesWhole) {
  auto& l = listener_;
  Check({
      {"user counts", 115, Make<ChatV2Pro::RoomUserCountNotice>([](auto& n, size_t count, size_t) {
         for (size_t i = 0; i < count; ++i)
           n.counts[Name(i)] = 1;
       }),
       kRoomNoticeBounds, true, "OnRoomUserCountNotice",
       [&] { return l.Read([&] { return Sum(l.countNotices); }); }},
      {"logout", 102, Make<ChatV2Pro::LogoutNotice>([](auto& n, size_t count, size_t) {
         for (size_t i = 0; i < count; ++i)
           n.roomIds.push_back(Name(i));
       }),
       kRoomNoticeBounds, true, "OnLogoutNotice",
       [&] { return l.Read([&] { return Sum(l.logoutRooms); }); }},
      // The member list of a big lecture room, the notice the bounds are
      // sized on; ids of twelve characters.
      {"user list", 35, Make<ChatV2Pro::JoinRoomUserListNotice>([](auto& n, size_t count, size_t) {
         n.roomId = "A";
         n.users.resize(count);
         for (size_t i = 0; i < count; ++i) {
           const std::string number = std::to_string(i);
           n.users[i].jwId = std::string(12 - number.size(), 'u') + number;
         }
       }),
       kNoticeBounds, true, "OnRoomUserList",
       [&] { return l.Read([&] { return Sum(l.pushedUserLists); }); }},
      {"statistics", 112, Make<ChatV2Pro::GetStatisticsNotice>([](auto& n, size_t count, size_t) {
         for (size_t i = 0; i < count; ++i)
           n.body.data[Name(i)] = "1";
       }),
       kNoticeBounds, true, nullptr, nullptr},
  });
}

// Lists of messages, and room data of long values, reach the memory bound
// first. The drop is checked for each; one room-data notice at the bound
// arrives whole (a message list as large would be as many callbacks).
TEST_F(NoticeBoundsTest, ANoticePastItsMemoryBoundIsDroppedAndOneAtItArrivesWhole) {
  auto& l = listener_;
  Check({
      {"room data", 89, Make<ChatV2Pro::RoomDataNotice>([](auto& n, size_t count, size_t pad) {
         n.roomId = "A";
         n.msgId = 7;
         n.needAck = true;
         for (size_t i = 0; i < count; ++i)
           n.data[Key(i)].value.assign(100 + (i == 0 ? pad : 0), 'v');
       }),
       kNoticeBounds, false, "OnRoomDataUpdateNotice",
       [&] { return l.Read([&] { return Sum(l.roomDataNotices); }); }},
      {"recovered room messages", 36, Messages<ChatV2Pro::RecoverRoomMessageNotice>(),
       kNoticeBounds, false, "OnRoomChatMessage", nullptr},
  });
}

// The rest of the message lists, in two tests that each stay well within the
// time-out of a sanitizer build: the recoveries, and the notices that answer
// the synchronizers and the history requests.
TEST_F(NoticeBoundsTest, ARecoveryNoticePastItsMemoryBoundIsDropped) {
  Check({
      {"recovered peer messages", 39, Messages<ChatV2Pro::RecoverPeerMessageNotice>(),
       kNoticeBounds, false, "OnPeerChatMessage", nullptr},
      {"recovered binary messages", 120, Messages<ChatV2Pro::RecoverRoomBinMessageNotice>(),
       kNoticeBounds, false, "OnRoomBinaryMessage", nullptr},
      {"missing room messages", 74, Messages<ChatV2Pro::GetRoomMissingMessageNotice>(),
       kNoticeBounds, false, "OnRoomChatMessage", nullptr},
  });
}

TEST_F(NoticeBoundsTest, AnAnswerNoticePastItsMemoryBoundIsDropped) {
  Check({
      {"missing peer messages", 77, Messages<ChatV2Pro::GetPeerMissingMessageNotice>(),
       kNoticeBounds, false, "OnPeerChatMessage", nullptr},
      {"missing binary messages", 123, Messages<ChatV2Pro::GetRoomMissingBinMessageNotice>(),
       kNoticeBounds, false, "OnRoomBinaryMessage", nullptr},
      {"binary history", 96, Messages<ChatV2Pro::GetRoomHistoryBinMessageNotice>(), kNoticeBounds,
       false, nullptr, nullptr},
      {"batch binary history", 99, Messages<ChatV2Pro::GetRoomBatchHistoryBinMessageNotice>(),
       kNoticeBounds, false, nullptr, nullptr},
  });
}

// A user-count notice names rooms the client is in; one that names more than a
// join answer may list is a lie, and none of its rooms enters the table.
TEST_F(NoticeBoundsTest, ACountNoticeOfTwoHundredThousandUnknownRoomsLeavesTheTableAlone) {
  Join({"A"});
  ChatV2Pro::RoomUserCountNotice counts;
  for (size_t i = 0; i < 200000; ++i)
    counts.counts[Name(i)] = 3;
  ASSERT_TRUE(Push(115, 0, counts));
  Sentinel();
  std::vector<std::string> rooms;
  ZariWrapper::GetInstance()->Rooms().GetJoined(rooms);
  EXPECT_EQ(rooms, std::vector<std::string>{"A"});
  EXPECT_EQ(listener_.Count("OnRoomUserCountNotice"), 0u);
}

// Each notice within its bounds still enters the rooms it names, but the
// table takes rooms from notices only up to kMaxNoticeRooms, however many
// notices come: the rooms named by join, join-info and count notices past it
// are left out, and the rooms in the table still take their counts.
TEST_F(NoticeBoundsTest, NoticesEnterNoMoreRoomsThanTheTableBound) {
  Join({"A"});
  for (size_t notice = 0; notice < 2; ++notice) {
    ChatV2Pro::RoomUserCountNotice counts;
    // At the notice's own bound: "A" and rooms the table has not seen.
    counts.counts["A"] = 9;
    for (size_t i = 1; i < kMaxNoticeRooms; ++i)
      counts.counts[Name(notice * kMaxNoticeRooms + i)] = 2;
    ASSERT_TRUE(Push(115, 0, counts));
    ASSERT_TRUE(listener_.WaitForCount("OnRoomUserCountNotice", notice + 1));
  }
  ChatV2Pro::JoinRoomNotice joined;
  joined.roomId = "late";
  ASSERT_TRUE(Push(33, 0, joined));
  ChatV2Pro::JoinRoomInfoNotice info;
  info.roomId = "later";
  info.info.number = 5;
  ASSERT_TRUE(Push(34, 0, info));
  Sentinel();
  RoomTable& table = ZariWrapper::GetInstance()->Rooms();
  EXPECT_EQ(JoinedCount(), kMaxNoticeRooms);
  EXPECT_EQ(table.UserCount("A"), 9);
  EXPECT_FALSE(table.IsJoined("late"));
  EXPECT_FALSE(table.IsJoined("later"));
  EXPECT_TRUE(log_.Contains("room table full"));
  // Only the callbacks' payloads keep every count.
  EXPECT_EQ(listener_.Read([&] { return listener_.countNotices.back(); }), kMaxNoticeRooms);
}

// A room id of a notice is entered only up to kMaxNoticeRoomIdLength bytes:
// every room of the table goes out again in each rejoin and into the logs, so
// a lying server must not grow the table by long ids either.
TEST_F(NoticeBoundsTest, ANoticeRoomOfAnIdPastItsBoundStaysOutOfTheTable) {
  struct Case {
    const char* name;
    uint32_t cmd;
    std::function<std::string(const std::string& roomId)> body;
  };
  const Case kCases[] = {
      {"join", 33,
       [](const std::string& roomId) {
         ChatV2Pro::JoinRoomNotice n;
         n.roomId = roomId;
         return Server::EncodeBody(n);
       }},
      {"join info", 34,
       [](const std::string& roomId) {
         ChatV2Pro::JoinRoomInfoNotice n;
         n.roomId = roomId;
         n.info.number = 4;
         return Server::EncodeBody(n);
       }},
      {"user counts", 115,
       [](const std::string& roomId) {
         ChatV2Pro::RoomUserCountNotice n;
         n.counts[roomId] = 4;
         return Server::EncodeBody(n);
       }},
  };
  RoomTable& table = ZariWrapper::GetInstance()->Rooms();
  char tail = 'a';
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string past = std::string(kMaxNoticeRoomIdLength, 'r') + tail;
    const std::string at = std::string(kMaxNoticeRoomIdLength - 1, 'r') + tail++;
    ASSERT_TRUE(server_.Push(c.cmd, 0, c.body(past), true));
    ASSERT_TRUE(server_.Push(c.cmd, 0, c.body(at), true));
    Sentinel();
    EXPECT_FALSE(table.IsJoined(past));
    EXPECT_TRUE(table.IsJoined(at));
  }
  EXPECT_EQ(JoinedCount(), 3u);
}

// Notices may fill the table up to kMaxNoticeRooms beside the rooms the page
// joined; the rejoin after a dropped link still brings the page's room back,
// in joins whose answers stay within the answer bound.
TEST_F(NoticeBoundsTest, APageRoomIsRejoinedAfterNoticesFilledTheTable) {
#if defined(__SANITIZE_THREAD__)
  // Ten thousand join answers take more than four minutes under the race
  // detector's instrumentation; the split into joins is plain logic, run in
  // the other builds.
  GTEST_SKIP() << "too slow under ThreadSanitizer";
#endif
  ChatV2Pro::RoomUserCountNotice counts;
  for (size_t i = 0; i < kMaxNoticeRooms; ++i)
    counts.counts[Name(i)] = 2;
  ASSERT_TRUE(Push(115, 0, counts));
  ASSERT_TRUE(listener_.WaitForCount("OnRoomUserCountNotice", 1));
  Join({"real"});
  ASSERT_EQ(JoinedCount(), kMaxNoticeRooms + 1);
  const size_t joinsBefore = server_.FramesOf(31).size();
  const size_t answersBefore = listener_.Count("OnJoinRoomResp");
  server_.CloseNow();
  ASSERT_TRUE(listener_.WaitForCount("OnLoginResp", 2));
  const auto rejoined = [&](int32_t* code) {
    return listener_.Read([&] {
      for (size_t i = answersBefore; i < listener_.joins.size(); ++i) {
        if (listener_.joins[i].roomId == "real") {
          *code = listener_.joins[i].code;
          return true;
        }
      }
      return false;
    });
  };
  int32_t code = -1;
  // Ten thousand join answers: minutes in a sanitizer build under load.
  ASSERT_TRUE(WaitUntil([&] { return rejoined(&code); }, std::chrono::minutes(4)));
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(ZariWrapper::GetInstance()->Rooms().IsJoined("real"));
  const auto joins = server_.FramesOf(31);
  size_t rooms = 0;
  for (size_t i = joinsBefore; i < joins.size(); ++i) {
    const auto request = FrameBody<ChatV2Pro::JoinRoom>(joins[i]);
    EXPECT_LE(request.roomIds.size(), kMaxAnswerListEntries);
    rooms += request.roomIds.size();
  }
  EXPECT_EQ(rooms, kMaxNoticeRooms + 1);
  EXPECT_EQ(log_.Count("answer over limit"), 0);
}

// Notices within their bounds, pushed faster than the listener takes them,
// wait on the delivery queue only up to its byte bound: the network thread
// then waits for a place, and every notice still arrives once the listener
// goes on.
TEST_F(NoticeBoundsTest, NoticesQueuedForASlowListenerStayWithinTheQueueByteBound) {
  ChatV2Pro::RoomDataNotice notice;
  notice.roomId = "A";
  for (size_t i = 0; i < 400; ++i)
    notice.data[Key(i)].value.assign(100000, 'v');
  const size_t each = platform::tars::MeasureDecoded(notice).bytes;
  // One is being delivered, as many as the bound holds wait behind it, and
  // the network thread waits with one more.
  const size_t held = JWTaskCallBack::kQueueMaxBytes / each;
  const size_t pushes = held + 2;
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto entered = std::make_shared<std::atomic<size_t>>(0);
  listener_.onEvent = [release, entered] {
    ++*entered;
    while (!release->load())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  const auto dispatcher = ZariWrapper::GetInstance()->GetCallBack();
  // The notices the client has taken off the link: in the listener, queued,
  // or held by the network thread waiting for a place.
  auto taken = [&] {
    return *entered + static_cast<size_t>(dispatcher->QueuedCount()) +
           static_cast<size_t>(dispatcher->WaitingPosts());
  };
  const std::string body = Server::EncodeBody(notice);
  // Pushed from a thread of its own, each once the client has taken the one
  // before: a push holds the server's loop off the link until the client has
  // read it, and back to back they would keep it from answering the client's
  // heartbeats, which the client then takes for a dead link.
  std::atomic<size_t> pushed{0};
  std::thread pusher([&] {
    for (size_t i = 0; i < pushes; ++i) {
      if (i > 0 && !WaitUntil([&] { return taken() >= i; }, std::chrono::minutes(3)))
        break;
      if (!server_.Push(89, 0, body, true))
        break;
      ++pushed;
    }
  });
  const bool waited = WaitUntil(
      [&] {
        return dispatcher->WaitingPosts() == 1 ||
               dispatcher->QueuedCount() >= static_cast<int32_t>(pushes - 1);
      },
      std::chrono::minutes(3));
  const size_t queued = static_cast<size_t>(dispatcher->QueuedCount());
  const size_t queuedBytes = dispatcher->QueuedBytes();
  release->store(true);
  pusher.join();
  ASSERT_EQ(pushed, pushes);
  ASSERT_TRUE(waited);
  EXPECT_EQ(queued, held);
  EXPECT_LE(queuedBytes, JWTaskCallBack::kQueueMaxBytes);
  ASSERT_TRUE(WaitUntil([&] { return listener_.Count("OnRoomDataUpdateNotice") == pushes; },
                        std::chrono::minutes(3)));
  EXPECT_EQ(dispatcher->QueuedBytes(), 0u);
}

// A notice's report shows its text only while the notice is small: a room-data
// notice within the bounds but of a megabyte is named by its size, so the
// hundreds of report lines queued for upload stay small whatever a server
// pushes. A small one still shows its text.
TEST_F(NoticeBoundsTest, AReportShowsTheTextOfSmallNoticesOnly) {
  ASSERT_TRUE(reports_.WaitForMatching({"OnLoginResponse"}, 1));
  struct Case {
    const char* name;
    int64_t msgId;
    size_t valueBytes;
    bool shown;
  } const kCases[] = {{"a small notice", 31, 100, true},
                      {"a notice of a megabyte", 32, 1 << 20, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ChatV2Pro::RoomDataNotice notice;
    notice.roomId = "A";
    notice.msgId = c.msgId;
    notice.data["k"].value.assign(c.valueBytes, 'v');
    ASSERT_TRUE(server_.Push(89, 0, Server::EncodeBody(notice), true));
    const std::string id = "\"msg_id\":\"" + std::to_string(c.msgId) + "\"";
    ASSERT_TRUE(reports_.WaitForMatching({"OnRoomDataUpdateNotice", id}, 1));
    const std::string report = reports_.Matching({"OnRoomDataUpdateNotice", id}).at(0);
    EXPECT_EQ(c.shown, report.find(std::string(100, 'v')) != std::string::npos);
    EXPECT_EQ(!c.shown, report.find("bytes, not shown)") != std::string::npos);
    EXPECT_LT(report.size(), 4096u);
  }
}

// A message within the bounds may still name its room and sender with
// megabytes of text: the report and the log lines name those by their size.
TEST_F(NoticeBoundsTest, AMessagesLongNamesReachTheReportAndTheLogByTheirSizeOnly) {
  const std::string longName(1 << 20, 's');
  ASSERT_TRUE(Push(52, 9077, RoomMessage("A", longName, 0, 77)));
  ASSERT_TRUE(reports_.WaitForMatching({"OnRecvRoomMessage", "\"msg_id\":\"77\""}, 1));
  const std::string report =
      reports_.Matching({"OnRecvRoomMessage", "\"msg_id\":\"77\""}).at(0);
  EXPECT_NE(report.find("bytes, not shown)"), std::string::npos);
  EXPECT_LT(report.size(), 4096u);

  ChatV2Pro::RecvRoomBinMessage binary;
  binary.msgId = "78";
  binary.roomId = longName;
  binary.from.nickname = longName;
  binary.from.jwId = longName;
  binary.dbKey = longName;
  binary.keyMsgId = "-7";
  binary.content = "Qf8=";
  ASSERT_TRUE(Push(92, 9078, binary));
  ASSERT_TRUE(listener_.WaitForCount("OnRoomBinaryMessage", 1));
  int messageLines = 0;
  for (const std::string& line : log_.Lines()) {
    if (line.find("from.nickname") == std::string::npos)
      continue;
    ++messageLines;
    EXPECT_LT(line.size(), 4096u);
  }
  // The line of its arrival and the line of its delivery.
  EXPECT_EQ(messageLines, 2);
}

}  // namespace
}  // namespace testing_support
}  // namespace jw_chat
