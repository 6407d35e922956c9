#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chat_server/chat_server.h"
#include "component/longlink_packer.h"
#include "longlink/kit_log.h"
#include "longlink/longlink_kit.h"
#include "longlink/short_link.h"
#include "shortlink.h"
#include "testing/support/wait_until.h"
#include "../api/quillet_test_support.h"

namespace jw_chat {
namespace {

using base_chat::AutoBuffer;
namespace stn = base_chat::stn;

// Records what the kit tells its host; answers body requests with "body<id>".
class RecordingCallback : public stn::Callback {
 public:
  struct End {
    uint32_t taskid;
    int type;
    int code;
  };

  bool IsAuthed() override { return true; }
  void TrafficData(int64_t, int64_t) override {}
  std::vector<std::string> OnNewDns(const std::string&) override { return {}; }
  void OnPush(uint64_t, uint32_t cmdid, uint32_t, const AutoBuffer&, const AutoBuffer&) override {
    Record([&] { pushes.push_back(cmdid); });
  }
  bool Req2Buf(uint32_t taskid, void*, AutoBuffer& out, AutoBuffer&, int&, const int) override {
    size_t size = 0;
    {
      std::lock_guard<std::mutex> lock(mutex);
      auto it = bodySizes.find(taskid);
      if (it != bodySizes.end())
        size = it->second;
    }
    if (size > 0)
      out.Append(std::string(size, 'b'));
    else
      out.Append("body" + std::to_string(taskid));
    Record([&] {
      requested.push_back(taskid);
      requestThreads[taskid] = std::this_thread::get_id();
    });
    return true;
  }
  int Buf2Resp(uint32_t taskid, void*, const AutoBuffer& in, const AutoBuffer&, int&,
               const int) override {
    Record([&] { answers[taskid].push_back(in.ToString()); });
    return 0;
  }
  int OnTaskEnd(uint32_t taskid, void*, int type, int code) override {
    Record([&] { ends.push_back({taskid, type, code}); });
    return 0;
  }
  void ReportConnectStatus(int status, int longlink) override {
    Record([&] { statuses.push_back({status, longlink}); });
  }
  void OnLongLinkNetworkError(stn::ErrCmdType type, int code, const std::string&,
                              uint16_t) override {
    Record([&] { errors.push_back({type, code}); });
  }
  void OnShortLinkNetworkError(stn::ErrCmdType, int, const std::string&, const std::string&,
                               uint16_t) override {}
  int GetIdentifyCheckBuffer(AutoBuffer&, AutoBuffer&, int32_t&) override { return 2; }
  bool OnIdentifyResponse(const AutoBuffer&, const AutoBuffer&) override { return false; }
  void RequestSync() override {}

  // A bound, not a budget: it only ends a wait for something that did not
  // come. Building and writing a frame of many megabytes takes seconds under
  // a sanitizer on a loaded machine.
  template <typename Pred>
  bool WaitFor(Pred pred, int timeoutMs = 30000) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), pred);
  }
  bool HasStatus(int longlink) {
    for (const auto& s : statuses)
      if (s.second == longlink)
        return true;
    return false;
  }
  int CountStatus(int longlink) {
    int n = 0;
    for (const auto& s : statuses)
      n += s.second == longlink;
    return n;
  }

  bool Requested(uint32_t taskid) {
    return std::find(requested.begin(), requested.end(), taskid) != requested.end();
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::map<uint32_t, size_t> bodySizes;  // tasks with a body of this many bytes
  std::vector<uint32_t> requested;       // body requests, in order
  std::map<uint32_t, std::thread::id> requestThreads;  // where each body was last asked for
  std::vector<uint32_t> pushes;
  std::map<uint32_t, std::vector<std::string>> answers;
  std::vector<End> ends;
  std::vector<std::pair<int, int>> statuses;
  std::vector<std::pair<int, int>> errors;

 private:
  template <typename F>
  void Record(F f) {
    std::lock_guard<std::mutex> lock(mutex);
    f();
    changed.notify_all();
  }
};

// The most a TCP send buffer grows to on its own (the third value of tcp_wmem); 4 MiB when it
// cannot be read.
size_t SendBufferMaximum() {
  FILE* file = std::fopen("/proc/sys/net/ipv4/tcp_wmem", "r");
  unsigned long low = 0, initial = 0, maximum = 0;
  const bool read = file && std::fscanf(file, "%lu %lu %lu", &low, &initial, &maximum) == 3;
  if (file)
    std::fclose(file);
  return read && maximum > 0 ? static_cast<size_t>(maximum) : size_t{4} << 20;
}

constexpr int kServerReceiveBuffer = 1 << 20;

class LongLinkKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.SetReceiveBufferBytes(kServerReceiveBuffer);
    ASSERT_TRUE(server.Start());
    stn::PackerHooks hooks = MakeLongLinkPackerHooks();
    hooks.link_end_reason = [this](const std::string& reason) {
      std::lock_guard<std::mutex> lock(callback.mutex);
      reasons.push_back(reason);
    };
    hooks.is_push = [](uint32_t cmd, uint32_t, const AutoBuffer&, const AutoBuffer&) {
      return cmd == 20 || cmd == 52 || cmd == 999;
    };
    kit.SetPackerHooks(hooks);
    stn::KitSettings settings;
    settings.connect_timeout_ms = 1000;
    settings.reconnect_delay_ms = 50;
    kit.SetSettings(settings);
    kit.SetNetworkProbe([] { return true; });
    kit.SetCallback(&callback);
    SetLongLinkParam1(8000);
    SetLongLinkParam2(20000);
    base_chat::log::EnableConsole(false);
  }
  void TearDown() override {
    kit.Destroy();
    server.Stop();
  }

  void Connect() {
    kit.Create();
    kit.SetLongLinkAddress("127.0.0.1", {server.port()}, "");
    kit.MakeSureConnected();
    ASSERT_TRUE(callback.WaitFor([&] { return callback.HasStatus(2); }));
  }

  stn::Task MakeTask(uint32_t id, uint32_t cmd, bool sendOnly = false, int timeoutMs = 5000) {
    stn::Task t;
    t.taskid = id;
    t.cmdid = cmd;
    t.send_only = sendOnly;
    t.total_timeout = timeoutMs;
    t.user_context = reinterpret_cast<void*>(static_cast<uintptr_t>(id));
    return t;
  }

  // Starts a send-only task whose frame cannot be written while the server does not read (more
  // than the socket buffers of both ends hold) and returns once the kit has asked for its body:
  // the frame's write starts in the same step on the kit's thread.
  //
  // The frame is only as large as that needs: the server's receive buffer is capped, so what is
  // left is the kit's send buffer, which the kernel grows to at most the third value of
  // tcp_wmem. Every pass over a frame sized for an uncapped receive buffer (48 MiB against the
  // 32 MiB tcp_rmem allows here) takes seconds under ThreadSanitizer, and a full parallel run
  // then missed the bound of the wait below.
  void StartStuckWrite(uint32_t id, uint32_t cmd) {
    const size_t kMoreThanSocketBuffers = 2 * SendBufferMaximum() + (4u << 20);
    server.StopReading(true);
    {
      std::lock_guard<std::mutex> lock(callback.mutex);
      callback.bodySizes[id] = kMoreThanSocketBuffers;
    }
    kit.StartTask(MakeTask(id, cmd, true, 0));
    ASSERT_TRUE(callback.WaitFor([&] { return callback.Requested(id); }));
  }

  // Starts answered tasks (command 40) until one is written by this thread: the link is idle and
  // the next task started here goes out the same way. False when none did.
  bool OpenDirectPath(uint32_t firstId) {
    server.SetRawAnswer(40, 41, "fast", 0);
    for (uint32_t id = firstId; id < firstId + 100; ++id) {
      kit.StartTask(MakeTask(id, 40, false, 0));
      if (!callback.WaitFor([&] { return EndsOf(id) == 1; }))
        return false;
      std::lock_guard<std::mutex> lock(callback.mutex);
      if (callback.requestThreads[id] == std::this_thread::get_id())
        return true;
    }
    return false;
  }

  size_t EndsOf(uint32_t id) {
    size_t n = 0;
    for (const auto& e : callback.ends)
      n += e.taskid == id;
    return n;
  }

  testing_chat::FakeChatServer server;
  RecordingCallback callback;
  std::vector<std::string> reasons;
  base_chat::LongLinkKit kit;
};

TEST_F(LongLinkKitTest, ConnectionCheckComesFirstAndTasksFollowIt) {
  kit.Create();
  kit.StartTask(MakeTask(7, 31, true));
  kit.SetLongLinkAddress("127.0.0.1", {server.port()}, "");
  ASSERT_TRUE(callback.WaitFor([&] { return EndsOf(7) == 1; }));
  // The task ends once its frame is written; the server may read it a moment later.
  ASSERT_TRUE(server.WaitForFrames(31, 1, 2000));
  auto frames = server.Frames();
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(20u, frames[0].cmd);
  EXPECT_EQ(0u, frames[0].seq);
  EXPECT_TRUE(frames[0].body.empty());
  EXPECT_EQ(31u, frames[1].cmd);
  EXPECT_EQ("body7", frames[1].body);
  std::lock_guard<std::mutex> lock(callback.mutex);
  ASSERT_GE(callback.statuses.size(), 2u);
  EXPECT_EQ(1, callback.statuses[0].second);
  EXPECT_EQ(2, callback.statuses[1].second);
  EXPECT_EQ(0, callback.ends[0].type);
}

TEST_F(LongLinkKitTest, AnswersMatchBySequenceAndEveryTaskEndsOnce) {
  Connect();
  std::vector<std::string> lines;
  std::mutex linesLock;
  base_chat::log::SetCaptureSink([&](int, const std::string& l) {
    std::lock_guard<std::mutex> lock(linesLock);
    lines.push_back(l);
  });
  server.SetRawAnswer(31, 32, "slow", 300);
  server.SetRawAnswer(40, 41, "fast", 0);
  server.SetNoAnswer(70);
  kit.StartTask(MakeTask(11, 31));
  kit.StartTask(MakeTask(12, 40));
  kit.StartTask(MakeTask(13, 70, false, 200));  // never answered: total time-out
  kit.StartTask(MakeTask(14, 40));              // the same id twice: both answer
  kit.StartTask(MakeTask(14, 40));
  ASSERT_TRUE(callback.WaitFor([&] { return callback.ends.size() == 5; }));
  ASSERT_TRUE(server.Push(777, 4242, "stray", false));  // answers nothing
  ASSERT_TRUE(server.Push(20, 0, "", false));           // a heartbeat answer, not a push
  ASSERT_TRUE(server.Push(999, 1, "p", false));
  // The link reads in order: once the last push is in, the two before it
  // have been handled.
  ASSERT_TRUE(callback.WaitFor([&] { return callback.pushes.size() == 1; }));
  base_chat::log::SetCaptureSink(nullptr);

  std::lock_guard<std::mutex> lock(callback.mutex);
  EXPECT_EQ(std::vector<std::string>{"slow"}, callback.answers[11]);
  EXPECT_EQ(std::vector<std::string>{"fast"}, callback.answers[12]);
  EXPECT_EQ((std::vector<std::string>{"fast", "fast"}), callback.answers[14]);
  EXPECT_EQ(std::vector<uint32_t>{999}, callback.pushes);
  EXPECT_EQ(1u, EndsOf(13));
  for (const auto& e : callback.ends) {
    if (e.taskid == 13) {
      EXPECT_EQ(stn::kErrTaskTimeout, e.code);
    }
  }
  std::lock_guard<std::mutex> lock2(linesLock);
  bool dropped = false;
  for (const auto& l : lines)
    dropped |= l.find("task no found task:4242, cmdid:777, ect:0, errcode:0") != std::string::npos;
  EXPECT_TRUE(dropped);
}

TEST_F(LongLinkKitTest, BrokenStreamEndsTheLinkAndItsTasks) {
  Connect();
  server.SetNoAnswer(31);
  kit.StartTask(MakeTask(21, 31));
  // The kit marks a task as waiting before it writes the frame, and reads on
  // the same thread: once the server holds the frame, the task waits.
  ASSERT_TRUE(server.WaitForFrames(31, 1, 2000));
  server.SendVersion5();
  ASSERT_TRUE(callback.WaitFor([&] { return EndsOf(21) == 1 && callback.HasStatus(3); }));
  std::lock_guard<std::mutex> lock(callback.mutex);
  ASSERT_FALSE(reasons.empty());
  EXPECT_EQ("task socket recv sock, unpack error.", reasons.back());
  ASSERT_FALSE(callback.errors.empty());
  EXPECT_EQ(6, callback.errors.back().first);
  EXPECT_EQ(-10504, callback.errors.back().second);
}

// Callers start tasks one after another, each waiting for its answer, so the link is idle at
// each start and the caller writes the frame itself. The server answers at once: the answer is
// often read while the caller is still inside its write, and must still find its task. Two
// callers race each other for the link, and a task the I/O thread writes (send-only) comes
// between them, so the direct path and the queued one interleave.
TEST_F(LongLinkKitTest, AnswersToFramesTheCallerWritesFindTheirTasks) {
  Connect();
  server.SetRawAnswer(40, 41, "fast", 0);
  constexpr uint32_t kPerCaller = 200;
  std::atomic<int> directBodies{0};
  auto caller = [&](uint32_t firstId) {
    for (uint32_t id = firstId; id < firstId + kPerCaller; ++id) {
      kit.StartTask(MakeTask(id, 40));
      if (id % 50 == 0)
        kit.StartTask(MakeTask(id + 100000, 31, true));
      ASSERT_TRUE(callback.WaitFor([&] { return EndsOf(id) == 1; }));
      std::lock_guard<std::mutex> lock(callback.mutex);
      directBodies += callback.requestThreads[id] == std::this_thread::get_id();
    }
  };
  std::thread first(caller, 1000);
  std::thread second(caller, 2000);
  first.join();
  second.join();
  ASSERT_TRUE(callback.WaitFor([&] { return callback.ends.size() == 2 * kPerCaller + 8; }));
  std::lock_guard<std::mutex> lock(callback.mutex);
  for (const auto& e : callback.ends) {
    EXPECT_EQ(stn::kEctOk, e.type) << e.taskid;
    if (e.taskid < 100000) {
      EXPECT_EQ(std::vector<std::string>{"fast"}, callback.answers[e.taskid]) << e.taskid;
    }
  }
  // Many starts find the link idle and are written by their caller; the others find the other
  // caller's queued write (or a heartbeat) in flight, and how many do grows with the machine's
  // load: under parallel test runs fewer than half were direct now and then.
  EXPECT_GT(directBodies.load(), static_cast<int>(kPerCaller / 2));
}

// The server drops the link again and again while callers write: whether a frame went out
// whole, in part or not at all, its task ends once, by its answer or by the link's end, never
// by its time-out (which would mean the kit lost it), and the kit reconnects.
TEST_F(LongLinkKitTest, ALinkClosingUnderTheCallersWriteEndsItsTaskOnce) {
  Connect();
  server.SetRawAnswer(40, 41, "fast", 0);
  constexpr uint32_t kMostPerCaller = 2000;
  std::atomic<bool> closing{true};
  int lastClosed = 0;
  std::thread closer([&] {
    for (int i = 0; i < 30; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
      lastClosed = server.CloseNow();
    }
    closing = false;
  });
  // Each caller starts tasks for as long as the server keeps closing.
  std::vector<uint32_t> started[2];
  auto caller = [&](uint32_t firstId, std::vector<uint32_t>* ids) {
    for (uint32_t id = firstId; id < firstId + kMostPerCaller && closing; ++id) {
      ids->push_back(id);
      kit.StartTask(MakeTask(id, 40, false, 20000));
      ASSERT_TRUE(callback.WaitFor([&] { return EndsOf(id) >= 1; }));
    }
  };
  std::thread first(caller, 10000, &started[0]);
  std::thread second(caller, 20000, &started[1]);
  first.join();
  second.join();
  closer.join();
  // A last task after the closing stopped: the link comes back. It is started once the kit has
  // dialled again: before that it may still go out on the link the server has just closed, and
  // end with that link instead of being answered.
  ASSERT_TRUE(server.WaitForConnections(lastClosed + 1, 10000));
  kit.StartTask(MakeTask(9999, 40));
  ASSERT_TRUE(callback.WaitFor([&] { return EndsOf(9999) == 1; }));
  std::lock_guard<std::mutex> lock(callback.mutex);
  int answered = 0;
  for (const auto& ids : started) {
    for (uint32_t id : ids) {
      EXPECT_EQ(1u, EndsOf(id)) << id;
      answered += !callback.answers[id].empty();
    }
  }
  for (const auto& e : callback.ends)
    EXPECT_NE(stn::kErrTaskTimeout, e.code) << e.taskid;
  EXPECT_GT(answered, 0);
  EXPECT_EQ(std::vector<std::string>{"fast"}, callback.answers[9999]);
}

// Tasks the caller writes itself are entered with the kit's one deadline timer only when the
// I/O thread adopts them. The first deadline of an idle link, and one earlier than any the timer
// is armed for, must still end their tasks on time: the task with the short time-out ends before
// an answer that comes seconds later, and the one with the long time-out waits.
TEST_F(LongLinkKitTest, TasksTheCallerWritesEndAtTheirOwnTimeOut) {
  Connect();
  ASSERT_TRUE(OpenDirectPath(400));
  server.SetNoAnswer(70);
  server.SetRawAnswer(31, 32, "late", 3000);
  kit.StartTask(MakeTask(301, 70, false, 60000));
  kit.StartTask(MakeTask(302, 70, false, 200));
  kit.StartTask(MakeTask(303, 31, false, 0));
  ASSERT_TRUE(callback.WaitFor([&] { return EndsOf(303) == 1; }));
  std::lock_guard<std::mutex> lock(callback.mutex);
  EXPECT_EQ(std::this_thread::get_id(), callback.requestThreads[301]);
  EXPECT_EQ(std::this_thread::get_id(), callback.requestThreads[302]);
  std::vector<uint32_t> ended;
  for (const auto& e : callback.ends) {
    if (e.taskid >= 301 && e.taskid <= 303)
      ended.push_back(e.taskid);
    if (e.taskid == 302) {
      EXPECT_EQ(stn::kErrTaskTimeout, e.code);
    }
  }
  EXPECT_EQ((std::vector<uint32_t>{302, 303}), ended);
  EXPECT_EQ(std::vector<std::string>{"late"}, callback.answers[303]);
}

// A frame the caller writes itself that the socket cannot take whole is finished by the I/O
// thread before anything else goes out on the link: frames queued behind it and the heartbeats
// that fall due meanwhile follow it, and the server reads every frame whole.
TEST_F(LongLinkKitTest, AFrameTheCallerCouldNotFinishGoesOutBeforeLaterFrames) {
  SetLongLinkParam1(50);
  SetLongLinkParam2(20000);
  Connect();
  ASSERT_TRUE(OpenDirectPath(500));
  const size_t kMoreThanSocketBuffers = 2 * SendBufferMaximum() + (4u << 20);
  server.SetRawAnswer(33, 34, "big", 0);
  server.StopReading(true);
  {
    std::lock_guard<std::mutex> lock(callback.mutex);
    callback.bodySizes[81] = kMoreThanSocketBuffers;
  }
  kit.StartTask(MakeTask(81, 33, false, 0));
  kit.StartTask(MakeTask(82, 40, false, 0));
  kit.StartTask(MakeTask(83, 31, true, 0));
  server.StopReading(false);
  ASSERT_TRUE(callback.WaitFor([&] { return EndsOf(81) + EndsOf(82) + EndsOf(83) == 3; }));
  std::lock_guard<std::mutex> lock(callback.mutex);
  for (const auto& e : callback.ends) {
    if (e.taskid >= 81 && e.taskid <= 83) {
      EXPECT_EQ(stn::kEctOk, e.type) << e.taskid;
    }
  }
  EXPECT_EQ(std::vector<std::string>{"big"}, callback.answers[81]);
  EXPECT_EQ(std::vector<std::string>{"fast"}, callback.answers[82]);
  EXPECT_FALSE(callback.HasStatus(3));
  std::vector<uint32_t> order;
  for (const auto& frame : server.Frames()) {
    if (frame.seq == 81) {
      EXPECT_EQ(kMoreThanSocketBuffers, frame.body.size());
    }
    if (frame.seq >= 81 && frame.seq <= 83)
      order.push_back(frame.seq);
  }
  EXPECT_EQ((std::vector<uint32_t>{81, 82, 83}), order);
}

TEST_F(LongLinkKitTest, HugeLengthEndsTheLink) {
  Connect();
  server.SendHugeLength();
  ASSERT_TRUE(callback.WaitFor([&] { return callback.HasStatus(3); }));
  std::lock_guard<std::mutex> lock(callback.mutex);
  EXPECT_EQ(-10504, callback.errors.back().second);
}

TEST_F(LongLinkKitTest, UnansweredHeartbeatsCloseTheLink) {
  SetLongLinkParam1(50);
  SetLongLinkParam2(150);
  Connect();
  server.SetAnswerHeartbeats(false);
  ASSERT_TRUE(callback.WaitFor([&] { return callback.HasStatus(3); }));
  std::lock_guard<std::mutex> lock(callback.mutex);
  ASSERT_FALSE(reasons.empty());
  EXPECT_NE(std::string::npos, reasons.back().find("heartbeat"));
}

// A server's heartbeat answer may come behind a large frame it is still
// sending, or one this side is still taking in: bytes coming in show the
// link alive, so it stays however long past the answer's time the frame takes.
TEST_F(LongLinkKitTest, AHeartbeatAnswerBehindAFrameStillArrivingKeepsTheLink) {
  SetLongLinkParam1(50);
  SetLongLinkParam2(300);
  Connect();
  server.SetAnswerHeartbeats(false);
  AutoBuffer body;
  const std::string content(200, 'p');
  body.Append(content.data(), content.size());
  AutoBuffer extension;
  AutoBuffer packed;
  longlink_pack(999, 1, body, extension, packed, nullptr);
  const std::string frame(reinterpret_cast<const char*>(packed.Data()), packed.Length());
  // The frame crosses in twenty pieces over ten times the answer's time: the
  // pace of a large frame on a slow link.
  const size_t piece = frame.size() / 20 + 1;
  for (size_t at = 0; at < frame.size(); at += piece) {
    ASSERT_TRUE(server.SendRaw(frame.substr(at, piece)));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  // Then the answer, and another push: once it is in, the link has stayed.
  ASSERT_TRUE(server.Push(20, 0, "", false));
  server.SetAnswerHeartbeats(true);
  ASSERT_TRUE(server.Push(999, 2, "q", false));
  ASSERT_TRUE(callback.WaitFor([&] { return callback.pushes.size() == 2; }));
  EXPECT_EQ(server.ConnectionCount(), 1);
  std::lock_guard<std::mutex> lock(callback.mutex);
  EXPECT_FALSE(callback.HasStatus(3));
  EXPECT_TRUE(reasons.empty());
}

TEST_F(LongLinkKitTest, CloseMidFrameReconnects) {
  Connect();
  server.CloseMidFrame();
  ASSERT_TRUE(callback.WaitFor([&] { return callback.HasStatus(3); }));
  ASSERT_TRUE(callback.WaitFor([&] { return callback.CountStatus(2) == 2; }));
  EXPECT_GE(server.ConnectionCount(), 2);
}

TEST_F(LongLinkKitTest, ServerDownGivesConnectFailedWithTheNetworkFlag) {
  server.SetRefuseConnections(true);  // returns once the listener is closed
  kit.SetNetworkProbe([] { return false; });
  kit.Create();
  kit.SetLongLinkAddress("127.0.0.1", {server.port()}, "");
  ASSERT_TRUE(callback.WaitFor([&] { return callback.HasStatus(4); }));
  kit.SetNetworkProbe([] { return true; });
  ASSERT_TRUE(callback.WaitFor([&] {
    for (const auto& s : callback.statuses)
      if (s.second == 4 && s.first != 0)
        return true;
    return false;
  }));
  std::lock_guard<std::mutex> lock(callback.mutex);
  for (const auto& s : callback.statuses) {
    if (s.second == 4) {
      EXPECT_EQ(0, s.first);
      break;
    }
  }
}

TEST_F(LongLinkKitTest, DestroyEndsEveryTaskOnceAndStopsConnecting) {
  Connect();
  server.SetNoAnswer(31);
  for (uint32_t id = 31; id < 36; ++id)
    kit.StartTask(MakeTask(id, 31));
  ASSERT_TRUE(server.WaitForFrames(31, 5, 2000));
  std::thread destroyer([&] { kit.Destroy(); });
  destroyer.join();
  {
    std::lock_guard<std::mutex> lock(callback.mutex);
    for (uint32_t id = 31; id < 36; ++id)
      EXPECT_EQ(1u, EndsOf(id)) << id;
  }
  int connections = server.ConnectionCount();
  size_t statuses = 0;
  {
    std::lock_guard<std::mutex> lock(callback.mutex);
    statuses = callback.statuses.size();
  }
  kit.StartTask(MakeTask(50, 31));
  ASSERT_TRUE(callback.WaitFor([&] { return EndsOf(50) == 1; }));
  // The kit reports "connecting" on its thread as it starts a connect; the
  // second refused task runs there after everything the first set off.
  kit.StartTask(MakeTask(51, 31));
  ASSERT_TRUE(callback.WaitFor([&] { return EndsOf(51) == 1; }));
  EXPECT_EQ(connections, server.ConnectionCount());
  std::lock_guard<std::mutex> lock(callback.mutex);
  EXPECT_EQ(statuses, callback.statuses.size());
  EXPECT_EQ(stn::kErrNotCreated, callback.ends.back().code);
}

TEST_F(LongLinkKitTest, SendOnlyTaskUnderWriteEndsWhenTheLinkDrops) {
  Connect();
  StartStuckWrite(61, 31);  // no total time-out: only the link's end can end it
  server.CloseNow();
  ASSERT_TRUE(callback.WaitFor([&] { return EndsOf(61) == 1; }));
  std::lock_guard<std::mutex> lock(callback.mutex);
  for (const auto& e : callback.ends) {
    if (e.taskid == 61) {
      EXPECT_NE(stn::kEctOk, e.type);
    }
  }
}

TEST_F(LongLinkKitTest, WriteThatNeverCompletesStillEndsTheLinkByHeartbeat) {
  SetLongLinkParam1(100);
  SetLongLinkParam2(300);
  Connect();
  StartStuckWrite(62, 31);
  ASSERT_TRUE(callback.WaitFor([&] { return callback.HasStatus(3); }));
  std::lock_guard<std::mutex> lock(callback.mutex);
  ASSERT_FALSE(reasons.empty());
  EXPECT_NE(std::string::npos, reasons.front().find("heartbeat"));
  EXPECT_EQ(1u, EndsOf(62));
}

TEST_F(LongLinkKitTest, DestroyWritesTheLogoutQueuedBehindAPendingWrite) {
  stn::KitSettings settings;
  settings.connect_timeout_ms = 1000;
  settings.reconnect_delay_ms = 50;
  settings.destroy_flush_timeout_ms = 20000;  // the stuck frame goes first, also under sanitizers
  kit.SetSettings(settings);
  Connect();
  StartStuckWrite(63, 31);
  kit.StartTask(MakeTask(64, 101, true));  // the logout, queued behind the stuck frame

  std::atomic<bool> flushing{false};
  base_chat::log::SetCaptureSink([&](int, const std::string& line) {
    if (line.find("send-only frames first") != std::string::npos) {
      std::lock_guard<std::mutex> lock(callback.mutex);
      flushing = true;
      callback.changed.notify_all();
    }
  });
  std::atomic<bool> destroyed{false};
  std::thread destroyer([&] {
    kit.Destroy();
    std::lock_guard<std::mutex> lock(callback.mutex);
    destroyed = true;
    callback.changed.notify_all();
  });
  // Destroy either waits for the queued frames or (the fault) has already closed the link.
  bool waited = callback.WaitFor([&] { return flushing || destroyed; });
  server.StopReading(false);
  destroyer.join();
  base_chat::log::SetCaptureSink(nullptr);
  ASSERT_TRUE(waited);

  EXPECT_TRUE(server.WaitForFrames(101, 1, 5000));
  std::lock_guard<std::mutex> lock(callback.mutex);
  ASSERT_EQ(1u, EndsOf(64));
  for (const auto& e : callback.ends) {
    if (e.taskid == 64) {
      EXPECT_EQ(stn::kEctOk, e.type);
    }
  }
}

// A task of the short-link channel goes to a short link, which never answers:
// the task ends once, by its total time-out, and the link goes with it.
TEST_F(LongLinkKitTest, AShortLinkTaskEndsOnceAtItsTotalTimeout) {
  stn::SetShortLinkFactory(&stn::MakeShortLink);
  kit.Create();
  stn::Task first = MakeTask(71, 5, false, 50);
  first.channel_select = stn::kChannelShortLink;
  ASSERT_TRUE(kit.StartTask(first));
  ASSERT_TRUE(callback.WaitFor([&] { return callback.ends.size() == 1; }));
  EXPECT_EQ(callback.ends[0].taskid, 71u);
  EXPECT_EQ(callback.ends[0].code, stn::kErrTaskTimeout);
  // A later task's end proves the first did not end again meanwhile.
  stn::Task second = MakeTask(72, 5, false, 50);
  second.channel_select = stn::kChannelShortLink;
  ASSERT_TRUE(kit.StartTask(second));
  ASSERT_TRUE(callback.WaitFor([&] { return callback.ends.size() == 2; }));
  EXPECT_EQ(callback.ends[1].taskid, 72u);
  EXPECT_FALSE(callback.Requested(71));
}

TEST(ShortLink, TheProfileShowsTheWorkerAndDestroyJoinsIt) {
  stn::Task task;
  task.taskid = 9;
  std::atomic<uint64_t> workerSeen{0};
  const uint64_t before = stn::MonotonicTickMs();
  auto link = stn::MakeShortLink(task, false);
  link->on_worker_start = [&](stn::ShortLinkInterface* started) {
    EXPECT_EQ(started, link.get());
    workerSeen = stn::CurrentThreadId();
  };
  AutoBuffer request;
  request.Append(std::string("req"));
  AutoBuffer extension;
  link->SendRequest(request, extension);
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return link->GetProfile().ip_stack != 0; }));
  const stn::ConnectProfile profile = link->GetProfile();
  EXPECT_EQ(profile.thread_id, workerSeen.load());
  EXPECT_NE(profile.thread_id, stn::CurrentThreadId());
  EXPECT_GE(profile.start_tick_ms, before);
  EXPECT_LE(profile.start_tick_ms, stn::MonotonicTickMs());
  link.reset();
  // The worker is joined: its thread is gone from the process.
  EXPECT_NE(access(("/proc/self/task/" + std::to_string(profile.thread_id)).c_str(), F_OK), 0);
}

TEST(ShortLink, ABreakerThatCannotBeCreatedIsLogged) {
  testing_support::LogCapture log;
  stn::SocketBreaker::FailCreationForTesting(true);
  stn::Task task;
  auto link = stn::MakeShortLink(task, false);
  stn::SocketBreaker::FailCreationForTesting(false);
  EXPECT_TRUE(log.Contains("Create Breaker Fail!!!"));
  AutoBuffer request;
  AutoBuffer extension;
  link->SendRequest(request, extension);
  link.reset();
  EXPECT_TRUE(log.Contains("breaker fail"));
}

// A capture sink's owner frees what the sink captured once SetCaptureSink
// returns, so the setter must wait for a call that another thread is still
// running inside the old sink.
TEST(KitLogCapture, ReplacingTheSinkWaitsForACallStillInsideIt) {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool release = false;
  base_chat::log::SetCaptureSink([&](int, const std::string& line) {
    if (line.find("held line") == std::string::npos)
      return;
    std::unique_lock<std::mutex> lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
  });
  std::thread logger([] {
    base_chat::log::Write(base_chat::log::kInfo, __FILE__, "logger", __LINE__, "held line");
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
  }

  std::atomic<bool> returned{false};
  std::thread setter([&] {
    base_chat::log::SetCaptureSink(nullptr);
    returned = true;
  });
  // The setter either returns at once or waits for the call.
  EXPECT_TRUE(zarn_testing::WaitUntil(
      [&] { return returned || base_chat::log::CaptureSinkReplacementsWaiting() == 1; }));
  EXPECT_FALSE(returned.load());
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  changed.notify_all();
  setter.join();
  logger.join();
  EXPECT_TRUE(returned.load());
}

}  // namespace
}  // namespace jw_chat
