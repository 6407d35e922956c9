// The events of the listener as the page reads them: their styled form, and
// the bound on the text that is sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>

#include "plugins/gimbrel/tests/engine_fixture.h"
#include "plugins/gimbrel/tests/listener_cases.h"
#include "plugins/gimbrel/zari_event_json.h"

namespace gimbrel_test {
namespace {

using GimbrelListener = EngineTest;

// Every event goes out in the styled form the page reads: the text is what
// jsoncpp's styled writer makes of its own value, whatever the payload holds
// (lists on one line or over several, escapes, text that is not UTF-8).
TEST_F(GimbrelListener, EveryEventIsInTheStyledForm) {
  StartEngine();
  const std::string small(24, '\x01');
  const std::string wide(24, '\x80');
  const std::string long_list(25, '\x01');
  L::PMRoomBinaryMessage message = BinaryMessage(small);
  message.roomId = std::string("q\"\\/\b\f\n\r\t\x01\x1f\x7f\x00", 13);
  message.dbKey = "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80";
  message.from.jwId = std::string("\xff\xc3 \xed\xa0\x80\xc0\xaf\xe4\xb8", 10);
  std::vector<std::function<void(L&)>> deliveries;
  for (const std::string* bytes : {&small, &wide, &long_list}) {
    deliveries.push_back([&message, bytes](L& l) {
      L::PMRoomBinaryMessage m = message;
      m.content = bytes->data();
      m.length = static_cast<uint32_t>(bytes->size());
      l.OnRoomBinaryMessage(m);
    });
  }
  deliveries.push_back([](L& l) {
    L::PMSendRoomBinaryMessageResp p;
    p.roomIds.append("A");
    p.roomIds.append(std::string(70, 'r'));
    l.OnSendRoomBinaryMessageResp(p);
    L::PMSendRoomBinaryMessageResp q;
    q.roomIds.append("A");
    q.roomIds.append("\n");
    l.OnSendRoomBinaryMessageResp(q);
  });
  for (const ListenerCase& c : Cases())
    deliveries.push_back(c.deliver);
  for (const auto& deliver : deliveries)
    deliver(*engine_->listener());
  const std::vector<zarn_testing::RecordedEvent> events = host_.events().events();
  ASSERT_GT(events.size(), 20u);
  for (const zarn_testing::RecordedEvent& event : events) {
    SCOPED_TRACE(event.event);
    EXPECT_EQ(ems::ZariStyledText(ParseJsonText(event.data)), event.data);
  }
  EXPECT_EQ(ParseJsonText(R"("\ufffd\ufffd \ufffd\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd")"),
            ParseJsonText(events[0].data)["from"])
      << events[0].data;
}

// The bound is on the text that is sent: a history whose text just fits is
// sent whole at that length; one byte more and the page gets the error answer
// without messages, counted before any of the text is built. Other events
// past the bound are dropped with one log line.
TEST_F(GimbrelListener, AnEventPastItsBoundIsAnErrorAnswerOrDropped) {
  StartEngine();
  L::PMRoomBinaryMessage message = BinaryMessage("");
  auto history = [&message](uint32_t length) {
    message.length = length;
    L::PMRoomHistoryBinaryMessages h;
    h.info = "ok";
    h.messages.append(message);
    return h;
  };
  auto size = [&](uint32_t length) {
    const L::PMRoomHistoryBinaryMessages h = history(length);
    return gimbrel::EventTextSize(
        [&](gimbrel::StyledTextWriter& w) { gimbrel::WriteHistoryMessagesEvent(w, h); });
  };
  // Bytes of 0x7f: "127" on a line of its own.
  const std::string probe(1001, '\x7f');
  message.content = probe.data();
  const size_t per_byte = size(1001) - size(1000);
  const uint32_t fits =
      1000 + static_cast<uint32_t>((gimbrel::kMaxEventTextBytes - size(1000)) / per_byte);
  // A pushed message is one level less deep: a tab less per byte.
  auto push_size = [&](uint32_t length) {
    message.length = length;
    return gimbrel::EventTextSize(
        [&](gimbrel::StyledTextWriter& w) { gimbrel::WriteRoomBinaryMessageEvent(w, message); });
  };
  const uint32_t push_fits =
      1000 + static_cast<uint32_t>((gimbrel::kMaxEventTextBytes - push_size(1000)) /
                                   (push_size(1001) - push_size(1000)));
  const std::string bytes(std::max(fits, push_fits) + 1, '\x7f');
  message.content = bytes.data();
  ASSERT_LE(size(fits), gimbrel::kMaxEventTextBytes);
  ASSERT_GT(size(fits + 1), gimbrel::kMaxEventTextBytes);
  ASSERT_LE(push_size(push_fits), gimbrel::kMaxEventTextBytes);
  ASSERT_GT(push_size(push_fits + 1), gimbrel::kMaxEventTextBytes);
  struct Case {
    const char* name;
    int kind;  // 0 history, 1 batch, 2 pushed message
    uint32_t length;
    bool sent;
  } const kCases[] = {
      {"a history that just fits", 0, fits, true},
      {"a history one byte past", 0, fits + 1, false},
      {"a batch one byte past", 1, fits + 1, false},
      {"a pushed message one byte past", 2, push_fits + 1, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const size_t before = host_.events().events().size();
    const size_t logs_before = host_.api().log_lines().size();
    L::PMRoomHistoryBinaryMessages h = history(c.length);
    if (c.kind == 1) {
      L::PMGetRoomBatchHistoryBinaryMsgResp batch;
      batch.traceId = 7;
      batch.groups.append(h);
      engine_->listener()->OnGetRoomBatchHistoryBinaryMsgResp(batch);
    } else if (c.kind == 2) {
      engine_->listener()->OnRoomBinaryMessage(message);
    } else {
      engine_->listener()->OnRoomHistoryBinaryMessages(h);
    }
    const std::vector<zarn_testing::RecordedEvent> events = host_.events().events();
    const std::vector<zarn_testing::RecordedLogLine> logs = host_.api().log_lines();
    ASSERT_EQ(logs_before + (c.sent ? 0 : 1), logs.size());
    if (!c.sent) {
      EXPECT_NE(std::string::npos, logs.back().text.find(" dropped: its text of "))
          << logs.back().text;
    }
    if (c.kind == 2) {
      EXPECT_EQ(before, events.size());
      continue;
    }
    ASSERT_EQ(before + (c.kind == 1 ? 1 : 2), events.size());
    if (c.kind == 1) {
      EXPECT_EQ(ParseJsonText(R"({"code": 100, "info": "history too large for one event",
                                  "traceId": 7, "content": null})"),
                ParseJsonText(events[before].data));
      continue;
    }
    const std::string& text = events[before + 1].data;
    if (c.sent) {
      EXPECT_EQ(ParseJsonText(R"({"code": 0, "msg": "ok"})"), ParseJsonText(events[before].data));
      EXPECT_EQ(size(fits), text.size());
      EXPECT_LE(text.size(), gimbrel::kMaxEventTextBytes);
      size_t lines = 0;
      for (size_t at = text.find("\t127"); at != std::string::npos; at = text.find("\t127", at + 1))
        ++lines;
      EXPECT_EQ(fits, lines);
    } else {
      EXPECT_EQ(ParseJsonText(R"({"code": 100, "msg": "history too large for one event"})"),
                ParseJsonText(events[before].data));
      EXPECT_EQ("null\n", text);
    }
  }
}

}  // namespace
}  // namespace gimbrel_test
