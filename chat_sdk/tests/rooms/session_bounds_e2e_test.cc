// What a long session keeps, over the fake chat server and the loopback log
// service: the report records name the rooms the page joined and count the
// rest, the chat log and the process stay small whatever a server names, the
// synchronizers stay within their bound however many names the missing-
// message notices bring, and a server's long text reaches no log line or
// report whole.
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/MessageSync.h"
#include "rooms_fixture.h"
#include "task/CGITask.h"
#include "task/LogHandle.h"
#include "task/ShownText.h"
#include "testing/chat_services/chat_services.h"
#include "testing/support/temp_folder.h"

namespace jw_chat {
namespace testing_support {
namespace {

using Server = testing_chat::FakeChatServer;
using Service = zarn_testing::ChatServices::Service;
namespace fs = std::filesystem;

// A field of /proc/self/status in kB ("VmHWM", "VmRSS"), as bytes.
uint64_t StatusBytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0)
      return std::stoull(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}

// Starts the peak resident size again from the present one.
bool ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.close();
  return !clear.fail();
}

uint64_t FolderBytes(const fs::path& folder) {
  uint64_t bytes = 0;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
    if (entry.is_regular_file(error))
      bytes += entry.file_size(error);
  }
  return bytes;
}

// The longest run of `c` in `text`.
size_t LongestRun(const std::string& text, char c) {
  size_t longest = 0;
  size_t run = 0;
  for (char x : text) {
    run = x == c ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

class SessionBoundsTest : public RoomsTest {
 protected:
  Json::Value Settings() override {
    Json::Value settings = RoomsTest::Settings();
    settings["report_binary_log_enable"] = 1;
    // Every request waits for its answer, however loaded the machine.
    settings["msg_send_timeout"] = 2500;
    return settings;
  }

  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY",
                             "all_proxy", "no_proxy", "NO_PROXY"})
      environment_.Unset(name);
    ASSERT_NO_FATAL_FAILURE(RoomsTest::SetUp());
    ASSERT_EQ(services_.Start(), zarn_testing::HttpTestServer::kOk);
    JWSDKProperty property;
    property.logServer.protocol = "http";
    property.logServer.hostname = "localhost";
    property.logServer.backupIp = "127.0.0.1";
    property.logServer.port = services_.port();
    property.logServer.url = zarn_testing::ChatServices::kLogPath;
    ZariWrapper::GetInstance()->SetSDKProperty(property);
  }

  LogHandle& Log() { return NetworkService::GetInstance()->GetLogHandle(); }

  // Every report line and record the log made, and every log line, against
  // `mark`: none holds more than kMaxShownBytes of it in a row.
  void ExpectNothingWhole(char mark) {
    for (const auto& entry : reports_.Entries())
      EXPECT_LE(LongestRun(entry.text, mark), kMaxShownBytes) << entry.text.substr(0, 200);
    for (const std::string& line : log_.Lines())
      EXPECT_LE(LongestRun(line, mark), kMaxShownBytes) << line.substr(0, 200);
  }

  zarn_testing::ScopedEnvironment environment_;
  zarn_testing::ChatServices services_{"app", "key"};
};

// The chat log may grow this much over one session of a count notice and
// 5,000 messages: a line per push and per message, and a record per fifty
// messages written twice. Naming the whole room table in every record wrote
// gigabytes.
constexpr uint64_t kSessionLogBytes = 32u << 20;
// The process's peak over that session, above where it began: the delivery
// queue, the report lines and records and what this test keeps of them.
// Copying the room table into every record took a gigabyte.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' memory comes on top (AddressSanitizer keeps up to 256 MiB
// of freed blocks in its quarantine; ThreadSanitizer's shadow and clocks):
// under them the same session peaked at 410 and 372 MiB, still far below the
// gigabytes of the fault.
constexpr uint64_t kSessionPeakBytes = 640u << 20;
#else
constexpr uint64_t kSessionPeakBytes = 256u << 20;
#endif
constexpr int kSessionMessages = 5000;

// A lying server names ten thousand rooms of a kilobyte in one count notice,
// then sends thousands of messages, each one a report line, fifty to a
// record: every record names the page's rooms and counts the rest, and the
// chat log and the process stay within their bounds, with the log service
// answering and with it holding every answer.
TEST_F(SessionBoundsTest, ACountNoticeAndThousandsOfMessagesKeepTheLogAndTheProcessSmall) {
  ASSERT_NO_FATAL_FAILURE(Join({"A", "B"}));
  ChatV2Pro::RoomUserCountNotice counts;
  for (size_t i = 0; i < kMaxNoticeRooms; ++i) {
    std::string room(kMaxNoticeRoomIdLength, 'r');
    const std::string number = std::to_string(i);
    room.replace(0, number.size(), number);
    counts.counts[room] = 1;
  }
  const fs::path chatLog = folder_ / "ZedaZuvLog";
  struct Case {
    const char* name;
    bool hold;
  } const kCases[] = {{"the log service answering", false},
                      {"the log service holding its answers", true},
                      {"the log service answering again", false}};
  int64_t msgId = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    zarn_testing::ChatServices::Behaviour behaviour;
    behaviour.hang = c.hold;
    services_.SetBehaviour(Service::kLog, behaviour);
    log_.Clear();
    ASSERT_TRUE(ResetPeak());
    const uint64_t startRss = StatusBytes("VmRSS");
    const uint64_t startLog = FolderBytes(chatLog);
    const size_t before = listener_.Count("OnRoomChatMessage");

    // The count notice enters its rooms one by one; a record composed
    // meanwhile (the keep-alive's, or one of lines from before) honestly
    // counts the rooms entered so far. The records checked below are those
    // of the messages, composed once the notice is wholly entered.
    const size_t notices = listener_.Count("OnRoomUserCountNotice");
    ASSERT_TRUE(Push(115, 0, counts));
    ASSERT_TRUE(listener_.WaitForCount("OnRoomUserCountNotice", notices + 1));
    reports_.Clear();
    for (int i = 0; i < kSessionMessages; ++i)
      ASSERT_TRUE(Push(52, 0, RoomMessage("A", "other", 0, ++msgId)));
    ASSERT_TRUE(listener_.WaitForCount("OnRoomChatMessage", before + kSessionMessages,
                                       std::chrono::minutes(3)));
    // Every report line of them has gone into a record.
    ASSERT_TRUE(WaitUntil([&] { return Log().CopyMessages().empty(); }, std::chrono::minutes(1)));

    std::vector<std::string> rooms;
    ZariWrapper::GetInstance()->Rooms().GetJoined(rooms);
    const std::string expected = "A,B (+" + std::to_string(rooms.size() - 2) + " rooms)";
    size_t records = 0;
    for (const auto& entry : reports_.Entries()) {
      if (entry.kind != ReportRecorder::Kind::kRecord)
        continue;
      const Json::Value record = ParseReport(entry.text);
      if (!record["pridata"].isMember("messages"))
        continue;
      ++records;
      EXPECT_LE(record["pridata"]["messages"].size(),
                static_cast<Json::ArrayIndex>(LogHandle::kDefaultBatchCount));
      // Compared whole only while short: a failure of this check would
      // otherwise print the whole room table for every record.
      const std::string roomId = record["pridata"]["roomId"].asString();
      if (roomId.size() < kMaxShownBytes + 64)
        EXPECT_EQ(roomId, expected);
      else
        ADD_FAILURE() << "a roomId of " << roomId.size() << " bytes";
    }
    // How many records: as many as the batch passes took lines before the
    // line bound (kDefaultMessageLimit) dropped the oldest, which on a loaded
    // machine is fewer than one per fifty messages.
    EXPECT_GT(records, 0u);
    EXPECT_LE(Log().QueuedRecordCount(), LogHandle::kQueueCapacity);

    EXPECT_LT(FolderBytes(chatLog) - startLog, kSessionLogBytes);
    EXPECT_LT(StatusBytes("VmHWM") - startRss, kSessionPeakBytes);
    if (c.hold)
      services_.ReleaseHeld(Service::kLog);
  }
  // An honest call afterwards is served, and the page's new room is named.
  ASSERT_NO_FATAL_FAILURE(Join({"C"}));
  EXPECT_EQ(ZariWrapper::GetInstance()->Rooms().JoinedText().rfind("A,B,C (+", 0), 0u);
}

// A server's text of a megabyte reaches no report line or log line whole, on
// every path that carries one: the answers of the three sends, a received
// binary message's key, a record of fifty lines of long names, and the log
// service's answer.
TEST_F(SessionBoundsTest, AServersLongTextReachesNoReportOrLogLineWhole) {
  base_chat::log::SetLevel(base_chat::log::kInfo);
  const std::string text(1 << 20, 'q');
  services_.server().Serve("POST", zarn_testing::ChatServices::kLogPath,
                           zarn_testing::HttpResponse::Text(500, text));
  ASSERT_NO_FATAL_FAILURE(Join({"A"}));

  ChatV2Pro::SendRoomMessageResp roomAnswer;
  roomAnswer.message = text;
  server_.SetReaction(50, Answer(51, Server::EncodeBody(roomAnswer)));
  ChatV2Pro::SendPeerMessageResp peerAnswer;
  peerAnswer.message = text;
  server_.SetReaction(60, Answer(61, Server::EncodeBody(peerAnswer)));
  ChatV2Pro::SendRoomBinMessageResp binaryAnswer;
  binaryAnswer.message = text;
  binaryAnswer.body.msgId = text;
  server_.SetReaction(90, Answer(91, Server::EncodeBody(binaryAnswer)));
  int64_t msgId = 0;
  ASSERT_EQ(client_->SendRoomMessage(Rooms({"A"}), "hi", 1, msgId), 0);
  PMArray<PMIdEntity> peers;
  peers.append(PMIdEntity{"p", "id"});
  ASSERT_EQ(client_->SendPeerMessage(peers, "psst", 1, msgId), 0);
  const char data[] = {1, 2, 3};
  ASSERT_EQ(client_->SendRoomBinaryMessage(Rooms({"A"}), "k", 1, data, 3, msgId), 0);
  for (const char* action : {"SendRoomMessage", "SendPeerMessage", "SendRoomBinaryMessage"}) {
    SCOPED_TRACE(action);
    const std::string field = std::string("\"action\":\"") + action + "\"";
    ASSERT_TRUE(reports_.WaitForMatching({field, "bytes, not shown)"}, 1));
  }

  ChatV2Pro::RecvRoomBinMessage binary;
  binary.msgId = "78";
  binary.roomId = "A";
  binary.from.nickname = "other";
  binary.dbKey = text;
  binary.keyMsgId = "1";
  binary.content = "Qf8=";
  ASSERT_TRUE(Push(92, 0, binary));
  ASSERT_TRUE(reports_.WaitForMatching({"OnRecvRoomBinaryMessage", "bytes, not shown)"}, 1));

  // Fifty messages whose sender names are each shown whole make a record
  // of megabytes, which the upload line names by its size.
  const std::string longName(kMaxShownBytes - 1024, 'n');
  for (int i = 0; i < LogHandle::kDefaultBatchCount; ++i)
    ASSERT_TRUE(Push(52, 0, RoomMessage("A", longName, 0, 100 + i)));
  ASSERT_TRUE(WaitUntil([&] { return log_.Contains("host_result["); }, std::chrono::minutes(1)));
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const std::string& line : log_.Lines()) {
          if (line.find("Log data: (") != std::string::npos &&
              line.find("bytes, not shown)") != std::string::npos)
            return true;
        }
        return false;
      },
      std::chrono::minutes(1)));

  ExpectNothingWhole('q');
  for (const std::string& line : log_.Lines())
    EXPECT_LT(line.size(), kMaxShownBytes + 4096) << line.substr(0, 200);
}

class PullSessionTest : public SessionBoundsTest {
 protected:
  Json::Value Settings() override {
    Json::Value settings = SessionBoundsTest::Settings();
    settings["msg_pull_enable"] = 1;
    return settings;
  }
};

// A room named with a megabyte, whose gap the synchronizer asks the server to
// fill, and a batch-history notice under a trace id of a megabyte that no
// request is waiting for: neither text reaches a log line whole.
TEST_F(PullSessionTest, ALongRoomOrTraceIdReachesNoLogLineWhole) {
  base_chat::log::SetLevel(base_chat::log::kInfo);
  const std::string room(1 << 20, 'q');
  ASSERT_TRUE(Push(52, 0, RoomMessage(room, "other", 1, 10, 10, 7)));
  ASSERT_TRUE(Push(52, 0, RoomMessage(room, "other", 1, 12, 12, 11)));
  ASSERT_TRUE(server_.WaitForFrames(72, 1, 10000));
  ChatV2Pro::GetRoomBatchHistoryBinMessageNotice notice;
  notice.traceId = room;
  ASSERT_TRUE(Push(99, 0, notice));
  ASSERT_NO_FATAL_FAILURE(Sentinel());
  EXPECT_TRUE(log_.Contains("can not find traceId: ("));
  ExpectNothingWhole('q');
}

ChatV2Pro::GetPeerMissingMessageNotice PeerNotice(size_t first, size_t count) {
  ChatV2Pro::GetPeerMissingMessageNotice notice;
  notice.msgs.resize(count);
  for (size_t i = 0; i < count; ++i) {
    ChatV2Pro::RecvPeerMessage& msg = notice.msgs[i];
    msg.priority = 1;
    msg.msgId = static_cast<int64_t>(first + i);
    msg.from.nickname = "peer " + std::to_string(first + i);
    msg.content = "c";
    msg.unitSeqId = 1;
  }
  return notice;
}

// Missing-message notices that name a hundred thousand peers, one notice of
// fifty thousand among them: each message is delivered, and the session
// holds no more synchronizers than the bound. A peer that keeps writing
// keeps its synchronizer and is still served in order.
TEST_F(PullSessionTest, AHundredThousandNamesInMissingNoticesKeepTheSynchronizerBound) {
  MessageSync& sync = ZariWrapper::GetInstance()->Sync();
  const size_t kNotices[] = {5000, 20000, 50000, 25000};
  size_t first = 0;
  ChatV2Pro::RecvPeerMessage honest;
  honest.priority = 1;
  honest.from.nickname = "friend";
  honest.content = "hello";
  for (size_t count : kNotices) {
    SCOPED_TRACE(count);
    ++honest.unitSeqId;
    honest.unitPrevSeqId = honest.unitSeqId - 1;
    honest.msgId = 1000000 + honest.unitSeqId;
    ASSERT_TRUE(Push(62, 0, honest));
    ASSERT_TRUE(Push(77, 0, PeerNotice(first, count)));
    first += count;
    ASSERT_TRUE(listener_.WaitForCount("OnPeerChatMessage", first + honest.unitSeqId,
                                       std::chrono::minutes(2)));
    EXPECT_LE(sync.Count(), MessageSync::kMaxSynchronizers);
  }
  EXPECT_EQ(first, 100000u);
  EXPECT_EQ(sync.Count(), MessageSync::kMaxSynchronizers);
  // The honest peer's next message follows its last one.
  ++honest.unitSeqId;
  honest.unitPrevSeqId = honest.unitSeqId - 1;
  honest.msgId = 1000000 + honest.unitSeqId;
  ASSERT_TRUE(Push(62, 0, honest));
  ASSERT_TRUE(listener_.WaitForCount("OnPeerChatMessage", first + honest.unitSeqId));
  EXPECT_EQ(listener_.Read([&] { return listener_.peerMessages.back().msgId; }), honest.msgId);
}

// With message pulling off no synchronizer asked for anything: a missing-
// message notice's messages are delivered as a recovery's are, and its names
// make no synchronizer.
TEST_F(SessionBoundsTest, WithoutPullingMissingNoticesMakeNoSynchronizer) {
  ChatV2Pro::GetRoomMissingMessageNotice rooms;
  rooms.msgs = {RoomMessage("X", "other", 1, 1, 1), RoomMessage("Y", "other", 1, 2, 1)};
  ChatV2Pro::GetRoomMissingBinMessageNotice binaries;
  binaries.msgs.resize(2);
  for (size_t i = 0; i < binaries.msgs.size(); ++i) {
    binaries.msgs[i].roomId = "room " + std::to_string(i);
    binaries.msgs[i].from.nickname = "other";
    binaries.msgs[i].msgId = std::to_string(i + 1);
    binaries.msgs[i].unitSeqId = 1;
  }
  ASSERT_TRUE(Push(74, 0, rooms));
  ASSERT_TRUE(Push(77, 0, PeerNotice(0, 1000)));
  ASSERT_TRUE(Push(123, 0, binaries));
  ASSERT_TRUE(listener_.WaitForCount("OnRoomChatMessage", 2));
  ASSERT_TRUE(listener_.WaitForCount("OnPeerChatMessage", 1000));
  ASSERT_TRUE(listener_.WaitForCount("OnRoomBinaryMessage", 2));
  EXPECT_EQ(ZariWrapper::GetInstance()->Sync().Count(), 0u);
}

}  // namespace
}  // namespace testing_support
}  // namespace jw_chat
