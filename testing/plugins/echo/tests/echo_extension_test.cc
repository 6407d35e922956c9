/*
 * Runs the built echo plug-in inside a fake extension host and checks what comes back. Tests call
 * methods through host_, wait on the returned callback for answers, and then read what the fake's
 * delegates recorded. Apart from the first test and the missing library one, each initializes the
 * plug-in before calling it. Answers and events can come from another thread, so the tests wait
 * for a number of them before looking at the contents.
 */
#include <json/json.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "testing/support/fake_extension_host.h"
#include "testing/support/process_probe.h"
#include "platform/base/json.h"

namespace {

using zarn_testing::FakeExtensionHost;

size_t ThreadCount() {
  return static_cast<size_t>(zarn_testing::ThreadCount());
}

// The result of the parse is not checked here, so bad text shows up in the expectations on the
// members. A name absent from a parsed object reads as null, which asInt gives as 0, asBool as
// false and asString as empty.
Json::Value Parse(const std::string& text) {
  Json::Value value;
  platform::base::ParseJson(text, &value);
  return value;
}

// GoogleTest builds a new fixture for each test, so every test has its own host with its own
// recorded events, reports and requests. That is why the tests can expect exact totals.
class EchoExtensionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp skips the test body, so no test calls into a library that did not
    // load.
    ASSERT_EQ(host_.Load(ECHO_EXTENSION_PATH), FakeExtensionHost::kLoaded) << host_.load_error();
  }

  FakeExtensionHost host_;
};

// The library is loaded by SetUp but Initialize is left out on purpose: the call must still be
// answered, with code 4 and no text.
TEST_F(EchoExtensionTest, AnswersNoEngineBeforeInitialize) {
  auto answer = host_.CallMethod("Echo", "{}")->First();
  EXPECT_FALSE(answer.success);
  EXPECT_EQ(answer.code, 4);
  EXPECT_EQ(answer.text, "");
}

TEST_F(EchoExtensionTest, AnswersOnceAndFailsWithCodes) {
  ASSERT_EQ(host_.Initialize(), 0);
  struct Case {
    const char* method;
    const char* params;
    bool success;
    int code;
    const char* text;
  };
  // The first row sends a three-byte UTF-8 character to show that params come back byte for byte.
  // The others cover a code and text picked by the caller (1007), params that are not JSON (2,
  // echoing them) and an unknown method (1, echoing its name).
  const Case kCases[] = {
      {"Echo", "{\"a\":\"\xe4\xb8\xad\"}", true, 0, "{\"a\":\"\xe4\xb8\xad\"}"},
      {"Fail", "{\"code\":1007,\"text\":\"bad\"}", false, 1007, "bad"},
      {"Fail", "not json", false, 2, "not json"},
      {"NoSuchThing", "{}", false, 1, "NoSuchThing"},
  };
  for (const auto& c : kCases) {
    auto callback = host_.CallMethod(c.method, c.params);
    auto answer = callback->First();
    EXPECT_EQ(answer.success, c.success) << c.method;
    EXPECT_EQ(answer.code, c.code) << c.method;
    EXPECT_EQ(answer.text, c.text) << c.method;
    // First is satisfied by one answer; the size shows that no second one had been recorded by
    // then.
    EXPECT_EQ(callback->answers().size(), 1u) << c.method;
  }
}

TEST_F(EchoExtensionTest, AnswersSeveralTimesInOrder) {
  ASSERT_EQ(host_.Initialize(), 0);
  auto callback = host_.CallMethod("AnswerMany", "{\"count\":5}");
  // A fatal check, because the loop below indexes five answers. They count from 1, so answers[0]
  // must hold 1 and answers[4] must hold 5.
  ASSERT_TRUE(callback->WaitForAnswers(5));
  auto answers = callback->answers();
  ASSERT_EQ(answers.size(), 5u);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(Parse(answers[i].text)["ret"].asInt(), i + 1);
}

TEST_F(EchoExtensionTest, AnswersAndRaisesEventsFromItsOwnThread) {
  ASSERT_EQ(host_.Initialize(), 0);
  auto later = host_.CallMethod("AnswerLater", "{\"x\":1}");
  auto answer = later->First();
  EXPECT_TRUE(answer.success);
  EXPECT_EQ(answer.text, "{\"x\":1}");
  // The fake records the thread that delivered the answer; it must not be the test's thread, which
  // made the call.
  EXPECT_NE(answer.thread, std::this_thread::get_id());

  auto raise = host_.CallMethod("RaiseEvents", "{\"count\":3}");
  ASSERT_TRUE(raise->WaitForAnswers(1));
  // The answer to the call and the events are recorded separately, so each has its own wait;
  // having the answer is not taken to mean that all three events are in.
  ASSERT_TRUE(host_.events().WaitForEvents(3));
  auto events = host_.events().events();
  ASSERT_EQ(events.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Parse(events[i].event)["event_name"].asString(), "echo_event");
    EXPECT_EQ(Parse(events[i].data)["index"].asInt(), i + 1);
    EXPECT_NE(events[i].thread, std::this_thread::get_id());
  }
}

// One call makes the plug-in use the host's delegates and report each result as a member of its
// answer. The test checks both sides: the values the plug-in saw in r, and then what the fake
// recorded.
TEST_F(EchoExtensionTest, UsesEveryDelegate) {
  ASSERT_EQ(host_.Initialize(), 0);
  // Set before the call so that the plug-in reads it back; a negative value also shows that the
  // sign survives.
  host_.api().set_server_time_diff(-1234);
  auto answer = host_.CallMethod("UseDelegates", "{\"url\":\"http://127.0.0.1:9/x\"}")->First();
  ASSERT_TRUE(answer.success) << answer.text;
  Json::Value r = Parse(answer.text);

  EXPECT_EQ(r["device_id_small"].asInt(), 0);
  EXPECT_EQ(r["device_id_result"].asInt(), 1);
  EXPECT_EQ(r["device_id"].asString(), FakeExtensionHost().api().kDeviceId);
  EXPECT_EQ(r["server_time_diff"].asInt64(), -1234);
  EXPECT_EQ(r["send_callback_id"].asInt(), 1);
  EXPECT_EQ(r["null_send_callback_id"].asInt(), 0);
  EXPECT_EQ(host_.reports().send_callback_count(), 0u);
  // Both ids come from the plug-in: the task must have run on the thread it was meant for. The
  // next check shows that no such thread is left alive in the fake.
  EXPECT_EQ(r["task_ran_on"].asInt(), r["thread_id"].asInt());
  EXPECT_EQ(host_.threads().live_thread_count(), 0u);
  EXPECT_EQ(r["listener_added"].asInt(), 1);
  EXPECT_EQ(r["listener_added_again"].asInt(), 0);
  EXPECT_EQ(r["frame"].asInt(), 0);
  EXPECT_EQ(r["null_frame"].asInt(), -1);
  EXPECT_EQ(r["listener_frames"].asInt(), 1);
  EXPECT_EQ(r["listener_width"].asInt(), 16);
  EXPECT_EQ(r["listener_removed"].asInt(), 1);
  EXPECT_EQ(r["listener_removed_again"].asInt(), 0);
  EXPECT_EQ(r["rgba_frame"].asInt(), 0);
  EXPECT_EQ(r["null_rgba_frame"].asInt(), -1);
  EXPECT_EQ(r["listener_rgba_frames"].asInt(), 1);
  // Exactly one error with these four arguments in this order, so a swapped or repeated call
  // fails.
  EXPECT_EQ(host_.media().errors(), (std::vector<std::vector<int>>{{1, 2, 3, 4}}));
  EXPECT_EQ(r["register_provider"].asInt(), 0);
  EXPECT_EQ(r["report"].asInt(), 0);
  EXPECT_EQ(r["request_id"].asInt(), 1);
  EXPECT_TRUE(r["reserved_api_slots"].asBool());
  // The tag is compared letter for letter, so its spelling here has to match what is produced. The
  // quote inside the value checks that records survive being escaped in the JSON answer.
  const std::string records = "<extensiion_recovery>k:v\"1</extensiion_recovery>";
  EXPECT_EQ(r["records"].asString(), records);
  EXPECT_TRUE(r["store_by_name_same"].asBool());
  EXPECT_TRUE(r["saved"].asBool());
  EXPECT_TRUE(r["removed"].asBool());
  EXPECT_EQ(r["heartbeats_by_name"].asInt(), 1);
  EXPECT_EQ(r["recoveries_by_name"].asInt(), 1);
  EXPECT_EQ(r["recovered_by_name"].asString(), records);
  EXPECT_TRUE(r["cleared"].asBool());
  EXPECT_TRUE(r["cleared_again"].asBool());
  EXPECT_EQ(r["records_after_clear"].asString(), "");
  EXPECT_TRUE(r["query_1"].asBool());
  EXPECT_FALSE(r["query_2"].asBool());
  EXPECT_TRUE(r["query_2_untouched"].asBool());
  EXPECT_TRUE(r["reserved_null"].asBool());

  auto requests = host_.network().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].url, "http://127.0.0.1:9/x");
  EXPECT_EQ(requests[0].options, "{\"method\":\"get\"}");
  EXPECT_TRUE(requests[0].released);

  // The I420 frame, then the RGBA frame.
  auto frames = host_.media().frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].provider, "echo_provider");
  EXPECT_EQ(frames[0].path, "-1");
  EXPECT_EQ(frames[0].extension_name, "echo");
  EXPECT_EQ(frames[1].provider, "echo_provider");
  EXPECT_EQ(frames[1].width, 16);

  auto reports = host_.reports().reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].logstore, "vorla_log");

  // Lines are joined as logger|level|text and kept in a set, so neither order nor repeats matter.
  // The main log has an empty logger name, hence the leading bar in "|2|echo main log".
  std::set<std::string> lines;
  for (const auto& line : host_.api().log_lines())
    lines.insert(line.logger + "|" + std::to_string(line.level) + "|" + line.text);
  EXPECT_TRUE(lines.count("|2|echo main log"));
  EXPECT_TRUE(lines.count("echo|1|echo own log"));
  EXPECT_EQ(host_.api().third_log_dirs(), std::vector<std::string>{"/tmp/echo-logs"});
  EXPECT_EQ(host_.api().proxy_data().second, "a=1");
}

TEST_F(EchoExtensionTest, RegistersHeartBeatAndRecoversSavedRecords) {
  ASSERT_EQ(host_.Initialize(), 0);
  EXPECT_EQ(host_.recovery().registered_heartbeats(), std::vector<std::string>{"echo"});
  EXPECT_EQ(host_.recovery().init_finished(), std::vector<std::string>{"echo"});
  // The same key is saved twice to show that the second record is added and does not replace the
  // first.
  host_.CallMethod("SaveRecord", "{\"key\":\"a\",\"data\":\"1\"}")->First();
  host_.CallMethod("SaveRecord", "{\"key\":\"a\",\"data\":\"2\"}")->First();
  host_.recovery().StartRecovery("echo");
  // This save serves to read back what the recovery delivered. Its own b:3 is absent from the
  // expected text, since the recovery ran before it; a:1 and a:2 come in the order they were
  // saved.
  auto answer = host_.CallMethod("SaveRecord", "{\"key\":\"b\",\"data\":\"3\"}")->First();
  EXPECT_EQ(Parse(answer.text)["recovered"].asString(),
            "<extensiion_recovery>a:1</extensiion_recovery>"
            "<extensiion_recovery>a:2</extensiion_recovery>");
}

TEST_F(EchoExtensionTest, UnloadsCleanlyAndReloads) {
  // The count itself lets ThreadSanitizer's own thread start first. (A thread
  // made and joined here would still be listed a moment after the join.)
  size_t threads_before = ThreadCount();
  ASSERT_EQ(host_.Initialize(), 0);
  // Shows that Initialize starts at least one thread; without that, the return to threads_before
  // after the unload would prove nothing.
  EXPECT_GT(ThreadCount(), threads_before);
  // No wait follows, so the unload can arrive while the 50 events are still being raised.
  auto callback = host_.CallMethod("RaiseEvents", "{\"count\":50}");
  ASSERT_EQ(host_.Unload(), 0);
  // Work accepted before the unload is finished, not dropped.
  EXPECT_TRUE(callback->WaitForAnswers(1));
  // The events are held by the host, not the library, so they can be read after the unload.
  EXPECT_EQ(host_.events().events().size(), 50u);
  // The plug-in's worker is joined, not left running inside an unmapped library.
  EXPECT_EQ(
      static_cast<size_t>(zarn_testing::ThreadCountSettlesAt(static_cast<int>(threads_before))),
      threads_before);

  // The same host object loads the library again, and a working Echo shows that the first unload
  // left nothing that blocks a new start.
  ASSERT_EQ(host_.Load(ECHO_EXTENSION_PATH), FakeExtensionHost::kLoaded);
  ASSERT_EQ(host_.Initialize(), 0);
  EXPECT_TRUE(host_.CallMethod("Echo", "{}")->First().success);
  EXPECT_EQ(host_.Uninitialize(), 0);
  // The second call finds nothing initialized and must report -1.
  EXPECT_EQ(host_.Uninitialize(), -1);
}

// Uses TEST and a local host because the fixture's SetUp would load the real plug-in first.
TEST(EchoExtensionLoad, MissingLibraryIsReported) {
  FakeExtensionHost host;
  EXPECT_EQ(host.Load("/nonexistent/libNothing.so"), FakeExtensionHost::kLibraryNotLoaded);
  EXPECT_FALSE(host.load_error().empty());
}

}  // namespace
