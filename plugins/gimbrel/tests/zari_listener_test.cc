// The listener called as the SDK's delivery thread calls it, with the SDK's
// own payload types: each callback's events, records and log lines.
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

// Every case runs against one engine and one host, so what a case adds is measured as the
// difference from counts taken just before its delivery, and the case's own events start at index
// events_before.
TEST_F(GimbrelListener, EachCallbackGivesItsEventsRecordAndLogLine) {
  StartEngine();
  for (const ListenerCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const size_t events_before = host_.events().events().size();
    const size_t records_before = Records().size();
    const size_t logs_before = host_.api().log_lines().size();
    c.deliver(*engine_->listener());

    std::vector<zarn_testing::RecordedEvent> events = host_.events().events();
    ASSERT_EQ(events_before + c.events.size(), events.size());
    for (size_t i = 0; i < c.events.size(); ++i) {
      const zarn_testing::RecordedEvent& event = events[events_before + i];
      EXPECT_EQ(c.events[i].first, event.event);
      // Both sides are parsed, so member order and white space in the expected text do not matter.
      // The trailing newline is lost in parsing and is therefore checked on the raw text.
      EXPECT_EQ(ParseJsonText(c.events[i].second), ParseJsonText(event.data)) << event.data;
      EXPECT_EQ('\n', event.data.back());
    }

    std::vector<ZariRecord> records = Records();
    // An empty record name means the callback must add no record; otherwise it must add exactly
    // one, the last in the list.
    if (*c.record) {
      ASSERT_EQ(records_before + 1, records.size());
      EXPECT_EQ(c.record, records.back().event_name());
      EXPECT_EQ(ParseJsonText(c.record_content), records.back().content());
      // rfind with position 0 is a prefix test: "onlogin" starts with "on" and expects "3", while
      // "kick" does not and expects "1".
      const char* ft = std::string(c.record).rfind("on", 0) == 0 ? "3" : "1";
      EXPECT_EQ(ft, records.back().object["ft"].asString());
    } else {
      EXPECT_EQ(records_before, records.size());
    }

    std::vector<zarn_testing::RecordedLogLine> logs = host_.api().log_lines();
    // An empty log text likewise stands for no line at all, not for an empty line.
    ASSERT_EQ(logs_before + (*c.log ? 1 : 0), logs.size());
    if (*c.log) {
      EXPECT_EQ(c.log, logs.back().text);
      EXPECT_EQ(0, logs.back().level);
    }
  }
}

// A server may send megabytes of text in an answer or a notice that has a
// record; the record names such a text by its size and keeps the others.
TEST_F(GimbrelListener, ARecordNamesAServersLongTextsByTheirSize) {
  StartEngine();
  const std::string big(1 << 20, 'x');
  // The number is the length of big: 1 << 20 is 1048576.
  const std::string shown = "(1048576 bytes, not shown)";
  struct Case {
    const char* name;
    std::function<void(L&)> deliver;
    // These are member names of the record, not of the payload: the user's long name is looked for
    // under "nickname", and the kick-out's info under "content".
    std::vector<const char*> long_fields;
  } const kCases[] = {
      {"login",
       [&](L& l) {
         L::PMLoginResp p;
         p.info = big.c_str();
         p.user = User(big.c_str(), "u1");
         l.OnLoginResp(p);
       },
       {"info", "nickname"}},
      {"logout",
       [&](L& l) {
         L::PMLogoutNotice p;
         p.info = "bye";
         p.user = User("Ann", big.c_str());
         l.OnLogoutNotice(p);
       },
       {"jwid"}},
      {"join",
       [&](L& l) {
         L::PMJoinRoomResp p;
         p.info = big.c_str();
         p.roomId = big.c_str();
         p.user = User("Ann", "u1");
         l.OnJoinRoomResp(p);
       },
       {"info", "roomId"}},
      {"kick-out",
       [&](L& l) {
         L::PMKickoutNotice p;
         p.code = 301;
         p.info = big.c_str();
         l.OnKickoutNotice(p);
       },
       {"content"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const size_t before = Records().size();
    c.deliver(*engine_->listener());
    const std::vector<ZariRecord> records = Records();
    ASSERT_EQ(before + 1, records.size());
    const Json::Value& content = records.back().content();
    // All members are walked, not only the long ones, so a long text that turned up whole under
    // another name would break the limit of 100 bytes.
    for (const std::string& key : content.getMemberNames()) {
      const bool long_field = std::find(c.long_fields.begin(), c.long_fields.end(), key) !=
                              c.long_fields.end();
      if (long_field)
        EXPECT_EQ(shown, content[key].asString()) << key;
      else
        EXPECT_LT(content[key].asString().size(), 100u) << key;
    }
  }
}

TEST_F(GimbrelListener, RecordsOfEventsAreNumberedInOrder) {
  StartEngine();
  for (const ListenerCase& c : Cases())
    c.deliver(*engine_->listener());
  std::vector<ZariRecord> records = Records();
  // Five records come from the whole run of cases, and their lids must follow on from one another
  // even though cases without a record lie between them.
  ASSERT_EQ(5u, records.size());
  ExpectConsecutiveLids(records);
}

TEST_F(GimbrelListener, WithoutASinkEventsAreDroppedButRecordsStillGo) {
  // The sink is the second argument, so the host keeps its report and API delegates here and only
  // the events have nowhere to go.
  context_.Attach(&host_, nullptr);
  engine_->Init(&context_);
  L::PMKickoutNotice kick;
  kick.code = 301;
  engine_->listener()->OnKickoutNotice(kick);
  L::PMLoginResp login;
  engine_->listener()->OnLoginResp(login);
  EXPECT_TRUE(host_.events().events().empty());
  EXPECT_TRUE(host_.api().log_lines().empty());
  ASSERT_EQ(2u, Records().size());
  EXPECT_EQ("kick", Records()[0].event_name());
  EXPECT_EQ("onlogin", Records()[1].event_name());
}

// A host that hands out neither a report nor an API delegate.
class BareHost : public zarn_testing::FakeExtensionHost {
 public:
  // The fake's own recorders can still be read through reports() and api(), which is how the test
  // sees that nothing reached them.
  zarn::extension::IExtensionReportDelegate* GetReportDelegate() override { return nullptr; }
  zarn::extension::IExtensionApiDelegate* GetApiDelegate() override { return nullptr; }
};

// The locals are destroyed in reverse order, so the folder outlives the engine that was given its
// path. Attach comes before Init, and Uninit before Detach.
TEST(GimbrelBareHost, NullDelegatesDropRecordsAndLogLines) {
  zarn_testing::TempFolder folder;
  BareHost host;
  ExtensionContext context;
  ems::ZariExtensionEngine engine(folder.path() + "/");
  context.Attach(&host, &host.events());
  engine.Init(&context);
  auto callback = std::make_shared<zarn_testing::RecordingMethodCallback>();
  engine.DispatchMethod("Init", R"({"appID": "a", "appKey": "k"})", callback.get());
  ASSERT_EQ(1u, callback->answers().size());
  EXPECT_EQ(0, ParseJsonText(callback->answers()[0].text)["chat_result_code"].asInt());
  L::PMLoginResp login;
  engine.listener()->OnLoginResp(login);
  // The sink was handed to Attach separately from the host, so the event still arrives although
  // both delegates are null.
  EXPECT_EQ(1u, host.events().events().size());
  EXPECT_TRUE(host.reports().reports().empty());
  EXPECT_TRUE(host.api().log_lines().empty());
  EXPECT_TRUE(host.api().third_log_dirs().empty());
  engine.Uninit();
  context.Detach();
}

}  // namespace
}  // namespace gimbrel_test
