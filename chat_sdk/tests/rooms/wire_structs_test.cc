// The wire structs of rooms, messages and notices: bytes worked by hand, the
// decoding edge cases, and the history entry reader.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "longlink/auto_buffer.h"
#include "proto/ChatV2Pro.h"
#include "task/GetRoomHistoryMessagesTask.h"
#include "task/RecvRoomMessageRespTask.h"
#include "task/TaskBase.h"

namespace jw_chat {
namespace {

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty())
      out += ' ';
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

template <typename S>
std::string Encoded(const S& s) {
  base_chat::AutoBuffer out;
  EXPECT_TRUE(Tars2Buf(s, out));
  return std::string(reinterpret_cast<const char*>(out.Data()), out.Length());
}

template <typename S>
int Decoded(const std::string& bytes, S& out) {
  base_chat::AutoBuffer in;
  in.Append(bytes.data(), bytes.size());
  return Buf2Tars(out, in);
}

TEST(RoomWireStructs, GoldenBytes) {
  ChatV2Pro::JoinRoomNotice joined;
  joined.roomId = "r1";
  joined.user.jwId = "u1";
  joined.user.nickname = "n";
  EXPECT_EQ(Hex(Encoded(joined)), "06 02 72 31 1A 06 02 75 31 16 01 6E 0B");

  RecvRoomMessageRespTask zero(0, 0, 0);
  EXPECT_EQ(Hex(Encoded(zero.req)), "0C 16 01 30");
  RecvRoomMessageRespTask negative(-5, 0, 0);
  EXPECT_EQ(Hex(Encoded(negative.req)), "00 FB 16 02 2D 35");

  ChatV2Pro::GetRoomHistoryMessage history;
  history.roomId = "r";
  EXPECT_EQ(Hex(Encoded(history)), "06 01 72");

  ChatV2Pro::SendRoomMessage send;
  send.content = "x";
  EXPECT_EQ(Encoded(send).find('\x3c'), std::string::npos);  // no tag 3 (zero)
  send.clientMsgId = 9;
  EXPECT_NE(Hex(Encoded(send)).find("30 09"), std::string::npos);

  // The two structs of one layout read each other's bytes.
  ChatV2Pro::LeaveRoomNotice left;
  ASSERT_EQ(Decoded(Encoded(joined), left), 0);
  EXPECT_EQ(left.user.nickname, "n");
}

TEST(RoomWireStructs, DecodingEdgeCases) {
  ChatV2Pro::RecvRoomMessage full;
  full.priority = 1;
  full.roomId = "A";
  full.content = "c";
  full.unitSeqId = 4;
  // Tags 6 to 9 absent: defaults, with needAck true.
  ChatV2Pro::RecvRoomMessage plain = full;
  plain.unitSeqId = 0;
  ChatV2Pro::RecvRoomMessage read;
  read.needAck = false;
  ASSERT_EQ(Decoded(Encoded(plain), read), 0);
  EXPECT_TRUE(read.needAck);
  EXPECT_EQ(read.unitSeqId, 0);
  EXPECT_EQ(read.extra, "");

  // An unknown tag 10 is skipped.
  std::string withTen = Encoded(full) + std::string("\xA6\x01z", 3);
  ASSERT_EQ(Decoded(withTen, read), 0);
  EXPECT_EQ(read.unitSeqId, 4);

  // Without the required tag 5 the decoding fails.
  const std::string bytes = Encoded(full);
  const size_t content = bytes.find(std::string("\x56\x01\x63", 3));
  ASSERT_NE(content, std::string::npos);
  std::string noContent = bytes;
  noContent.erase(content, 3);
  EXPECT_EQ(Decoded(noContent, read), -1);

  // An empty room-data value: "" and true; a notice without needAck is not
  // acknowledged.
  ChatV2Pro::RoomDataNotice notice;
  notice.data["k"] = ChatV2Pro::RoomDataItem();
  notice.data["k"].flag = true;
  ChatV2Pro::RoomDataNotice dataRead;
  ASSERT_EQ(Decoded(Encoded(notice), dataRead), 0);
  EXPECT_EQ(dataRead.data["k"].value, "");
  EXPECT_TRUE(dataRead.data["k"].flag);
  EXPECT_FALSE(dataRead.needAck);

  // A count notice needs tag 0; an empty map is fine.
  ChatV2Pro::RoomUserCountNotice counts;
  EXPECT_EQ(Decoded(std::string(), counts), -1);
  EXPECT_EQ(Decoded(Encoded(ChatV2Pro::RoomUserCountNotice()), counts), 0);
  EXPECT_EQ(Decoded(std::string("\x16\x01x", 3), counts), -1);

  // A missing-message notice without tag 2 holds no messages.
  ChatV2Pro::GetRoomMissingMessageNotice missing;
  missing.roomId = "A";
  ChatV2Pro::GetRoomMissingMessageNotice missingRead;
  ASSERT_EQ(Decoded(Encoded(missing), missingRead), 0);
  EXPECT_TRUE(missingRead.msgs.empty());
}

TEST(RoomWireStructs, AcknowledgementEncodings) {
  // Sequence ids of 0 leave tags 2 and 3 out; the text of a negative id
  // keeps its sign.
  RecvRoomMessageRespTask ack(-12, 7, 6);
  ChatV2Pro::RecvRoomMessageResp read;
  ASSERT_EQ(Decoded(Encoded(ack.req), read), 0);
  EXPECT_EQ(read.msgIdText, "-12");
  EXPECT_EQ(read.msgSeqId, 7);
  EXPECT_EQ(read.preMsgSeqId, 6);
}

TEST(HistoryEntryReader, ReadsEntriesAndTreatsUnusableMembersAsMissing) {
  struct Case {
    const char* text;
    HistoryEntryRead read;
    int32_t priority;
    int64_t msgId;
    int64_t timestamp;
    const char* sender;
  } const kCases[] = {
      {"", HistoryEntryRead::kEmpty, 0, 0, 0, ""},
      {"abc", HistoryEntryRead::kNotObject, 0, 0, 0, ""},
      {"[1,2]", HistoryEntryRead::kNotObject, 0, 0, 0, ""},
      {R"({"text":"t"})", HistoryEntryRead::kMessage, 99, 0, 0, ""},
      {R"({"notice":1})", HistoryEntryRead::kMessage, 1, 0, 0, ""},
      {R"({"notice":0})", HistoryEntryRead::kMessage, 99, 0, 0, ""},
      {R"({"notice":0,"priority":3})", HistoryEntryRead::kMessage, 3, 0, 0, ""},
      {R"({"priority":-4})", HistoryEntryRead::kMessage, -4, 0, 0, ""},
      {R"({"msgid":"5","sender":7})", HistoryEntryRead::kMessage, 99, 0, 0, ""},
      {R"({"msgid":12,"id":-3,"sender":"s"})", HistoryEntryRead::kMessage, 99, 12, -3, "s"},
      // Numbers that do not fit: the ids become 0, the priority falls back.
      {R"({"priority":4294967296,"notice":2})", HistoryEntryRead::kMessage, 1, 0, 0, ""},
      {R"({"priority":2147483648})", HistoryEntryRead::kMessage, 99, 0, 0, ""},
      {R"({"msgid":18446744073709551615,"id":99999999999999999999})", HistoryEntryRead::kMessage,
       99, 0, 0, ""},
      {R"({"priority":1.5})", HistoryEntryRead::kMessage, 99, 0, 0, ""},
      // Comments are allowed.
      {"{/* note */ \"priority\": 2}", HistoryEntryRead::kMessage, 2, 0, 0, ""},
  };
  for (const Case& c : kCases) {
    JWCallBack::JWRoomChatMessage message;
    EXPECT_EQ(ReadHistoryEntry(c.text, message), c.read) << c.text;
    if (c.read != HistoryEntryRead::kMessage)
      continue;
    EXPECT_EQ(message.priority, c.priority) << c.text;
    EXPECT_EQ(message.msgId, c.msgId) << c.text;
    EXPECT_EQ(message.timestamp, c.timestamp) << c.text;
    EXPECT_EQ(message.from.nickname, c.sender) << c.text;
  }
  // Nesting past the reader's limit fails instead of ending the process.
  JWCallBack::JWRoomChatMessage message;
  EXPECT_EQ(ReadHistoryEntry(std::string(5000, '[') + std::string(5000, ']'), message),
            HistoryEntryRead::kNotObject);
  EXPECT_EQ(ReadHistoryEntry("{\"a\":" + std::string(5000, '[') + "}", message),
            HistoryEntryRead::kNotObject);
}

}  // namespace
}  // namespace jw_chat
