// The message synchronizer over one stream, driven directly: the fake chat
// clock stands in for time, and the test runs the time-out passes itself.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../api/quillet_seams.h"
#include "JWSynchronizerRecver.h"
#include "JWTimer.h"
#include "ZedaZUVConfig.h"
#include "engine/LoginSession.h"
#include "engine/MessageSync.h"
#include "engine/RoomTable.h"
#include "proto/ChatV2ProNotice.h"
#include "task/CGITask.h"
#include "task/ShownText.h"

namespace jw_chat {
namespace {

using Msg = ChatV2Pro::RecvRoomMessage;
using Synchronizer = JWSynchronizerRecver<Msg>;

// Pops every ready message at once, as the engine's delivery does.
class Listener : public JWSynchronizerRecverListener {
 public:
  void onMsgReady(const std::string& key) override {
    EXPECT_EQ(key, "key");
    Msg msg;
    while (synchronizer->popMsg(msg) == 0)
      released.push_back(msg.unitSeqId);
  }
  void onMsgMissing(const std::string& key, const int64_t& begin, const int64_t& end) override {
    EXPECT_EQ(key, "key");
    requests.push_back({begin, end});
  }
  Synchronizer* synchronizer = nullptr;
  std::vector<int64_t> released;
  std::vector<std::pair<int64_t, int64_t>> requests;
};

// One step of a stream: a message arrives (seq, prev), or the clock moves by
// `advance` and a time-out pass runs; then what must hold.
struct Step {
  enum Kind { kRecv, kTick } kind;
  int64_t a;  // seq, or the milliseconds to advance
  int64_t b;  // prev
  std::vector<int64_t> released;  // everything released so far
  size_t requests;                // requests so far
  int64_t last;                   // getLastSendMsgId
};

struct Case {
  const char* name;
  bool drop;
  std::vector<Step> steps;
};

TEST(JWSynchronizerRecver, StreamsFollowTheirSequenceNumbers) {
  using S = Step;
  const Case kCases[] = {
      {"in order", true,
       {{S::kRecv, 1, 0, {1}, 0, 1}, {S::kRecv, 2, 1, {1, 2}, 0, 2}, {S::kRecv, 3, 2, {1, 2, 3}, 0, 3}}},
      {"a first message is released at once", true, {{S::kRecv, 10, 7, {10}, 0, 10}}},
      {"a gap is requested at 500 ms and filled", true,
       {{S::kRecv, 10, 7, {10}, 0, 10},
        {S::kRecv, 12, 11, {10}, 0, 10},
        {S::kTick, 100, 0, {10}, 0, 10},
        {S::kTick, 400, 0, {10}, 1, 10},
        {S::kTick, 100, 0, {10}, 1, 10},
        {S::kRecv, 11, 10, {10, 11, 12}, 1, 12}}},
      {"an unfilled gap is skipped at 5500 ms; a late copy is dropped", true,
       {{S::kRecv, 10, 7, {10}, 0, 10},
        {S::kRecv, 12, 11, {10}, 0, 10},
        {S::kTick, 500, 0, {10}, 1, 10},
        {S::kTick, 4999, 0, {10}, 1, 10},
        {S::kTick, 1, 0, {10, 12}, 1, 12},
        {S::kRecv, 11, 10, {10, 12}, 1, 12}}},
      {"a duplicate held is dropped; one after the release is erased", true,
       {{S::kRecv, 10, 7, {10}, 0, 10},
        {S::kRecv, 12, 11, {10}, 0, 10},
        {S::kRecv, 12, 11, {10}, 0, 10},
        {S::kRecv, 11, 10, {10, 11, 12}, 0, 12},
        {S::kRecv, 12, 11, {10, 11, 12}, 0, 12}}},
      {"-1 is handed on at once and leaves the number", true,
       {{S::kRecv, 5, 4, {5}, 0, 5}, {S::kRecv, -1, 0, {5, -1}, 0, 5}}},
      {"0/0 before numbering is released, after it dropped", true,
       {{S::kRecv, 0, 0, {0}, 0, 0}, {S::kRecv, 3, 2, {0, 3}, 0, 3}, {S::kRecv, 0, 0, {0, 3}, 0, 3}}},
      {"a late message with the drop flag off is handed on", false,
       {{S::kRecv, 8, 7, {8}, 0, 8}, {S::kRecv, 6, 5, {8, 6}, 0, 8}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    testing_support::ScopedChatClock clock;
    g_zedaZUVConfig.Store(ZedaZUVConfigValues());
    JWTimer timer;  // never started: the test runs the passes
    Listener listener;
    auto synchronizer = std::make_shared<Synchronizer>("key", &listener, &timer, c.drop);
    listener.synchronizer = synchronizer.get();
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      if (step.kind == Step::kRecv) {
        Msg msg;
        msg.unitSeqId = step.a;
        msg.unitPrevSeqId = step.b;
        synchronizer->onRecvMessage(step.a, step.b, msg);
      } else {
        clock.Advance(step.a);
        synchronizer->onTimer(0);
      }
      EXPECT_EQ(listener.released, step.released) << "step " << i;
      EXPECT_EQ(listener.requests.size(), step.requests) << "step " << i;
      EXPECT_EQ(synchronizer->getLastSendMsgId(), step.last) << "step " << i;
    }
    if (std::string(c.name).find("requested") != std::string::npos) {
      EXPECT_EQ(listener.requests.at(0), (std::pair<int64_t, int64_t>{10, 12}));
    }
    timer.Stop();
  }
}

TEST(JWSynchronizerRecver, AGapArmsOneTimerAndATimerOutlivesItsSynchronizer) {
  testing_support::ScopedChatClock clock;
  g_zedaZUVConfig.Store(ZedaZUVConfigValues());
  JWTimer timer;
  Listener listener;
  auto synchronizer = std::make_shared<Synchronizer>("key", &listener, &timer, true);
  listener.synchronizer = synchronizer.get();
  Msg msg;
  synchronizer->onRecvMessage(10, 9, msg);
  synchronizer->onRecvMessage(12, 11, msg);
  synchronizer->onRecvMessage(13, 12, msg);
  EXPECT_EQ(timer.PendingCount(), 1u);
  // The synchronizer goes; its armed timer finds nothing and does nothing.
  synchronizer.reset();
  timer.Start();
  clock.Advance(200);
  timer.Add(0, [](const int64_t&) {});
  for (int i = 0; i < 1000 && timer.PendingCount() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(timer.PendingCount(), 0u);
  timer.Stop();
}

// Streams named over a long session, ten rounds of ten thousand new rooms:
// each kind holds at most its bound, the stream that received least recently
// goes first, and a stream that keeps receiving keeps its place in sequence.
TEST(MessageSync, TheLeastRecentlyReceivingStreamGoesPastTheBound) {
  g_zedaZUVConfig.Store(ZedaZUVConfigValues());
  MessageSync sync(nullptr, [] { return std::shared_ptr<JWTaskCallBack>(); },
                   [](const std::shared_ptr<CGITask>&, int32_t) {});
  auto message = [](const std::string& room, int64_t seq) {
    Msg msg;
    msg.roomId = room;
    msg.unitSeqId = seq;
    msg.unitPrevSeqId = seq - 1;
    return msg;
  };
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    sync.OnRecvRoomMessage(message("honest", 1));
    for (size_t i = 0; i < MessageSync::kMaxSynchronizers; ++i)
      sync.OnRecvRoomMessage(message(std::to_string(round) + "/" + std::to_string(i), 1));
    EXPECT_EQ(sync.Count(), MessageSync::kMaxSynchronizers);
    // The honest room received just before this round's names pushed it out.
    EXPECT_EQ(sync.LastRoomSeqId("honest"), 0);
    EXPECT_EQ(sync.LastRoomSeqId(std::to_string(round) + "/0"), 1);
  }
  // Received within the bound, a stream stays and follows its sequence.
  for (int64_t seq = 1; seq <= 3; ++seq) {
    sync.OnRecvRoomMessage(message("honest", seq));
    sync.OnRecvRoomMessage(message("late " + std::to_string(seq), 1));
  }
  EXPECT_EQ(sync.LastRoomSeqId("honest"), 3);
  EXPECT_EQ(sync.Count(), MessageSync::kMaxSynchronizers);
  sync.Clear();
  EXPECT_EQ(sync.Count(), 0u);
}

// The rooms text of the report records: the rooms the caller joined, while
// they fit the shown bound, then a count of every other room.
TEST(RoomTable, TheReportTextNamesTheCallersRoomsThenCountsTheRest) {
  const std::string big(kMaxShownBytes / 2, 'b');
  struct Case {
    const char* name;
    std::vector<std::string> joined;
    std::vector<std::string> noticed;
    std::string text;
  } const kCases[] = {
      {"no rooms", {}, {}, ""},
      {"the caller's rooms", {"b", "a"}, {}, "a,b"},
      {"rooms of notices are counted", {"a"}, {"x", "y"}, "a (+2 rooms)"},
      {"only rooms of notices", {}, {"x"}, "(+1 room)"},
      {"a room joined after a notice named it", {"x"}, {"x"}, "x"},
      {"past the shown bound", {"a", big + "1", big + "2"}, {}, "a," + big + "1 (+1 room)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RoomTable table;
    for (const std::string& room : c.noticed)
      ASSERT_TRUE(table.UpdateUserCount(room, 1, true));
    table.AddJoining(c.joined, 1);
    EXPECT_EQ(table.JoinedText(), c.text);
  }
  // Ten thousand rooms of a kilobyte from notices leave a short text.
  RoomTable table;
  table.AddJoining({"mine"}, 1);
  for (size_t i = 1; i < kMaxNoticeRooms; ++i)
    table.UpdateUserCount(std::to_string(i) + std::string(kMaxNoticeRoomIdLength - 8, 'r'), 1,
                          true);
  EXPECT_EQ(table.JoinedText(), "mine (+" + std::to_string(kMaxNoticeRooms - 1) + " rooms)");
}

// A rejoin's answers name rooms in the server's words: a hundred thousand
// names the table does not hold, over ten waits, are not kept, and the
// table's own rooms still end each wait.
TEST(LoginSession, ARejoinWaitRecordsOnlyTheTablesRooms) {
  RoomTable rooms;
  rooms.AddJoining({"A", "B"}, 1);
  LoginSession session(rooms);
  for (int wait = 0; wait < 10; ++wait) {
    SCOPED_TRACE(wait);
    session.BeginRejoinWait();
    for (int i = 0; i < 10000; ++i)
      EXPECT_FALSE(session.OnRoomJoined(std::to_string(wait) + "/" + std::to_string(i)));
    EXPECT_EQ(session.RejoinAnsweredCount(), 0u);
    EXPECT_FALSE(session.OnRoomJoined("A"));
    EXPECT_EQ(session.RejoinAnsweredCount(), 1u);
    EXPECT_TRUE(session.OnRoomJoined("B"));
    EXPECT_EQ(session.RejoinAnsweredCount(), 0u);
  }
}

}  // namespace
}  // namespace jw_chat
