// The message thread, the life cycle and the faults it mends.
#include <dirent.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/json.h"
#include "plugins/rendle/rendle_seams.h"
#include "plugins/rendle/rendlett_worker.h"
#include "plugins/rendle/tests/engine_fixture.h"
#include "platform/voice_lib/vantor_voice.h"
#include "testing/support/wait_until.h"
#include "testing/support/process_probe.h"

namespace rendle {
namespace {

namespace script = platform::voice_lib::script;

// The check is an EXPECT because ASSERT cannot be used in a function that returns a value. After a
// failed parse the caller goes on with whatever is in data, so look at this failure before later
// ones.
Json::Value EventData(const zarn_testing::RecordedEvent& event) {
  Json::Value data;
  EXPECT_TRUE(platform::base::ParseJsonObject(event.data, &data)) << event.data;
  return data;
}


TEST_F(RendleEngineTest, ResultsBecomeEventsFromTheMessageThread) {
  script::Script scripted;
  // Each outer entry scripts one recording, in order, and each entry inside it one result. The
  // first recording reports -1 and then 85, the second a result without an overall score.
  scripted.evaluations = {{{R"({"result": {"overall": -1}})", 0},
                           {R"({"result": {"overall": 85}})", 0}},
                          {{R"({"result": {"other": 1}})", 0}}};
  UseScript(scripted);
  StartEngine();
  Call("StartRecord", StartParams("first"));
  Call("StopRecord", R"({"context": "first", "isSaveFile": "false"})");
  std::vector<zarn_testing::RecordedEvent> events = WaitForEvents(2);
  EXPECT_EQ("speechDataReport", events[0].event);
  // An overall of -1 is reported without activityType and leaves the recording open, so the 85
  // after it is reported too, this time with the member.
  EXPECT_FALSE(EventData(events[0]).isMember("activityType"));
  Json::Value scored = EventData(events[1]);
  EXPECT_EQ("first", scored["context"].asString());
  EXPECT_EQ("reading", scored["activityType"].asString());
  EXPECT_EQ(R"({"result": {"overall": 85}})", scored["answer"].asString());
  EXPECT_NE(std::this_thread::get_id(), events[0].thread);
  EXPECT_EQ(events[0].thread, events[1].thread);

  Call("StartRecord", StartParams("second"));
  Call("StopRecord", R"({"context": "second", "isSaveFile": "false"})");
  // WaitForEvents counts from the start of the test, so 3 means one new event, and events[2]
  // belongs to the second recording.
  events = WaitForEvents(3);
  EXPECT_FALSE(EventData(events[2]).isMember("activityType"));
  EXPECT_EQ(events[0].thread, events[2].thread);
}

TEST_F(RendleEngineTest, AStartWithAnotherContextStopsTheCurrentRecordingWithoutSaving) {
  StartEngine();
  Call("StartRecord", StartParams("one"));
  WaitForStarts(1);
  // A start under the name already recording reaches the library as a new start with no stop in
  // between; only the change of name further down brings one.
  Call("StartRecord", StartParams("one"));
  WaitForStarts(2);
  EXPECT_TRUE(script::GetCallRecord().stops.empty());
  Call("StartRecord", StartParams("two"));
  script::CallRecord record = WaitForStarts(3);
  ASSERT_EQ(1u, record.stops.size());
  EXPECT_FALSE(record.stops[0].has_path);
  // The replaced recording's result still reaches the page under its name.
  std::vector<zarn_testing::RecordedEvent> events = WaitForEvents(1);
  EXPECT_EQ("one", EventData(events[0])["context"].asString());
}

TEST_F(RendleEngineTest, AStopForAnotherContextChangesNothing) {
  StartEngine();
  Call("StartRecord", StartParams("one"));
  WaitForStarts(1);
  // The stop is answered as done although this context is not recording. Only the library's record
  // shows that nothing was stopped.
  EXPECT_EQ("{\"调用结果ret:\":\"停止录音\"}",
            Call("StopRecord", R"({"context": "other", "isSaveFile": "true"})").text);
  // A later start proves the stop was handled: the message thread runs in order.
  Call("StartRecord", StartParams("one"));
  WaitForStarts(2);
  EXPECT_TRUE(script::GetCallRecord().stops.empty());
}

TEST_F(RendleEngineTest, OneProcessorStillRecords) {
  SetProcessorCountForTesting([] { return 1; });
  StartEngine();
  Call("StartRecord", StartParams("solo", "local"));
  Call("StopRecord", R"({"context": "solo", "isSaveFile": "false"})");
  // No script is set here: a recording without one still gets a result, and so an event.
  std::vector<zarn_testing::RecordedEvent> events = WaitForEvents(1);
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ("solo", EventData(events[0])["context"].asString());
}

TEST_F(RendleEngineTest, ResultsAfterTheFinalOneAreIgnored) {
  script::Script scripted;
  // 70 settles the recording, so the 90 after it sends nothing. Compare the first test, where -1
  // does not settle it and the following 85 still counts.
  scripted.evaluations = {{{R"({"result": {"overall": 70}})", 0},
                           {R"({"result": {"overall": 90}})", 0}}};
  UseScript(scripted);
  StartEngine();
  Call("StartRecord", StartParams("late"));
  Call("StopRecord", R"({"context": "late", "isSaveFile": "false"})");
  WaitForEvents(1);
  // A later recording's event proves the late result had its turn.
  Call("StartRecord", StartParams("next"));
  Call("StopRecord", R"({"context": "next", "isSaveFile": "false"})");
  std::vector<zarn_testing::RecordedEvent> events = WaitForEvents(2);
  ASSERT_EQ(2u, events.size());
  EXPECT_EQ("late", EventData(events[0])["context"].asString());
  EXPECT_EQ("next", EventData(events[1])["context"].asString());
}

TEST_F(RendleEngineTest, ErrorResultsSendNoEvent) {
  script::Script scripted;
  // The word error in the text is enough to hold the result back, although overall is 70. The
  // second recording proves it: its event is the first to arrive.
  scripted.evaluations = {{{R"({"result": {"overall": 70, "msg": "error"}})", 0}}};
  UseScript(scripted);
  StartEngine();
  Call("StartRecord", StartParams("bad"));
  Call("StopRecord", R"({"context": "bad", "isSaveFile": "false"})");
  Call("StartRecord", StartParams("good"));
  Call("StopRecord", R"({"context": "good", "isSaveFile": "false"})");
  std::vector<zarn_testing::RecordedEvent> events = WaitForEvents(1);
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ("good", EventData(events[0])["context"].asString());
}

TEST_F(RendleEngineTest, UninitializeWithResultsPendingLeavesNoThreadAndSendsNothing) {
  script::Script scripted;
  scripted.evaluations = {{{R"({"result": {"overall": 70}})", 60000}}};
  UseScript(scripted);
  // Taken before StartEngine, so that the engine's own threads are not in the baseline.
  const int threads_before = zarn_testing::ThreadCount();
  StartEngine();
  Call("StartRecord", StartParams("pending"));
  Call("StopRecord", R"({"context": "pending", "isSaveFile": "true"})");
  // The library must have the stop before the engine closes, or there might be no result pending
  // and the test would show nothing.
  WaitForStops(1);
  StopEngine();
  EXPECT_EQ(threads_before, zarn_testing::ThreadCountSettlesAt(threads_before));
  EXPECT_EQ(0, script::GetCallRecord().live_sessions);
  EXPECT_TRUE(host_.events().events().empty());
  engine_->UnInitialize();  // a second one stops nothing more

  // Initialize again works.
  UseScript(script::Script());
  StartEngine();
  Call("StartRecord", StartParams("again"));
  Call("StopRecord", R"({"context": "again", "isSaveFile": "false"})");
  std::vector<zarn_testing::RecordedEvent> events = WaitForEvents(1);
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ("again", EventData(events[0])["context"].asString());
}

TEST_F(RendleEngineTest, CallsRacingUninitializeAreAnsweredExactlyOnce) {
  StartEngine();
  // Names cycle through c0 to c4 while starts and stops alternate, so in call order no stop names
  // the current recording: call 0 starts c0, call 1 stops c1, call 2 starts c2, call 3 stops c3.
  // Each start after the first therefore replaces the recording before it.
  constexpr int kCalls = 300;
  // All callbacks exist before the thread begins, so the vector does not change under it. They
  // also outlive StopEngine, which matters because the engine is handed bare pointers.
  std::vector<std::unique_ptr<zarn_testing::RecordingMethodCallback>> callbacks;
  for (int i = 0; i < kCalls; ++i)
    callbacks.push_back(std::make_unique<zarn_testing::RecordingMethodCallback>());
  std::thread caller([&] {
    for (int i = 0; i < kCalls; ++i) {
      const std::string context = "c" + std::to_string(i % 5);
      if (i % 2 == 0)
        engine_->DispatchMethod("StartRecord", StartParams(context), callbacks[i].get());
      else
        engine_->DispatchMethod("StopRecord",
                                R"({"context": ")" + context + R"(", "isSaveFile": "false"})",
                                callbacks[i].get());
    }
  });
  // Let the storm get going before the engine closes under it.
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return callbacks[10]->answers().size() == 1; }));
  StopEngine();
  // The caller may still be dispatching when StopEngine returns. Joining first means all 300 calls
  // were made before answers are counted; 0 would be a lost call, 2 a double answer.
  caller.join();
  for (int i = 0; i < kCalls; ++i)
    EXPECT_EQ(1u, callbacks[i]->answers().size()) << i;
  EXPECT_EQ(0, script::GetCallRecord().live_sessions);
}

// A sink standing in for the engine, for a worker on its own.
class CountingSink : public ResultSink {
 public:
  bool PostResult(int, RequestPtr, const std::string&) override {
    ++results;
    return true;
  }
  // Keeps only level 3, where failed recordings are logged. Other lines are dropped, as they would
  // upset the exact counts the tests wait for.
  void Log(int level, const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (level == 3) {
      failures.push_back(text);
      failed.notify_all();
    }
  }
  std::vector<std::string> Failures() {
    std::lock_guard<std::mutex> lock(mutex);
    return failures;
  }
  // Woken by the failure itself: thousands of recordings one after another
  // would otherwise spend most of their time between polls.
  bool WaitForFailures(size_t count) {
    // Gives false after ten seconds. The count must match exactly, so a surplus failure can make
    // the wait run out. Failures are not cleared between recordings: count is the total since the
    // sink was made.
    std::unique_lock<std::mutex> lock(mutex);
    return failed.wait_for(lock, std::chrono::seconds(10),
                           [&] { return failures.size() == count; });
  }
  // Atomic, so a test can poll it while the worker posts, without the mutex that guards failures.
  std::atomic<int> results{0};
  std::mutex mutex;
  std::condition_variable failed;
  std::vector<std::string> failures;
};

// A worker that runs evaluation after evaluation holds only the notify contexts the library
// may still use, not one for every evaluation since Init.
TEST_F(RendleEngineTest, AWorkerFreesTheNotifyContextsTheLibraryNoLongerUses) {
  constexpr int kEvaluations = 40;
  script::Script scripted;
  for (int i = 0; i < kEvaluations; ++i)
    scripted.evaluations.push_back({{R"({"result": {"overall": 70}})", 0}});
  scripted.source = "silence";
  UseScript(scripted);
  // Declared before the worker and so destroyed after it; the worker is given only its address.
  CountingSink sink;
  WorkerConfig config;
  config.app_key = "a";
  config.secret_key = "b";
  config.service_url = "wss://127.0.0.1:9";
  CRendlettWorkerAL worker;
  worker.Init(&sink, config);
  for (int i = 0; i < kEvaluations; ++i) {
    auto request = std::make_shared<RendleRequest>();
    request->text = "hello";
    ASSERT_EQ(0, worker.StartRecord(request));
    ASSERT_EQ(0, worker.StopRecord(request));
    ASSERT_TRUE(zarn_testing::WaitUntil([&] { return sink.results.load() == i + 1; }));
  }
  // Each round waited for its result, so at most one evaluation was open at a time. The limit is 2
  // rather than 0 because a context may be let go a little after its result is counted.
  EXPECT_LE(worker.context_count(), 2u);
  worker.Uninit();
  worker.Join();
}

WorkerConfig CloudConfig() {
  WorkerConfig config;
  config.app_key = "a";
  config.secret_key = "b";
  config.service_url = "wss://127.0.0.1:9";
  return config;
}

// Recordings that end in an error result, or never begin, leave no notify context behind
// (each would hold its request, the page's text with it): 2,500 of them with 100 KB texts,
// which held 250 MB until Uninitialize. The library's call record is off, as it would hold
// every text itself.
TEST_F(RendleEngineTest, RecordingsEndingInErrorsOrNeverStartedFreeTheirContexts) {
  constexpr int kRecordings = 2500;
  script::Script scripted;
  for (int i = 0; i < kRecordings; ++i)
    scripted.evaluations.push_back({{R"({"errId": 60001, "error": "no service"})", 0}});
  scripted.source = "silence";
  scripted.keep_record = false;
  UseScript(scripted);
  CountingSink sink;
  CRendlettWorkerAL worker;
  worker.Init(&sink, CloudConfig());
  const std::string text(100 * 1024, 'w');
  for (int i = 0; i < kRecordings; ++i) {
    auto request = std::make_shared<RendleRequest>();
    request->text = text;
    ASSERT_EQ(0, worker.StartRecord(request));
    ASSERT_EQ(0, worker.StopRecord(request));
    // Waiting in every round keeps a single recording under way, so contexts that pile up are
    // leftovers and not a queue of work.
    ASSERT_TRUE(sink.WaitForFailures(static_cast<size_t>(i + 1)));
  }
  // The last failure is logged just before its context is let go.
  EXPECT_TRUE(zarn_testing::WaitUntil([&] { return worker.context_count() == 0; }))
      << worker.context_count() << " contexts held";
  worker.Uninit();
  worker.Join();

  // A session that was never made: every start fails, and keeps nothing.
  script::Script failing;
  failing.failures["session_new"] = {-7, "no session today"};
  UseScript(failing);
  CRendlettWorkerAL broken;
  broken.Init(&sink, CloudConfig());
  // EXPECT_GT(0, x) asks for an x below zero: a start that fails must return a negative number.
  for (int i = 0; i < 20; ++i)
    EXPECT_GT(0, broken.StartRecord(std::make_shared<RendleRequest>()));
  EXPECT_EQ(broken.context_count(), 0u);
  broken.Uninit();
  broken.Join();
}

// Starts the library never answers keep at most kMaxNotifyContexts contexts.
TEST_F(RendleEngineTest, UnansweredRecordingsKeepABoundedNumberOfContexts) {
  script::Script scripted;
  for (size_t i = 0; i <= kMaxNotifyContexts; ++i)
    scripted.evaluations.push_back({});  // reports nothing
  scripted.source = "silence";
  UseScript(scripted);
  CountingSink sink;
  CRendlettWorkerAL worker;
  worker.Init(&sink, CloudConfig());
  // The loop includes kMaxNotifyContexts itself, so it makes one start more than the cap. That
  // start must succeed as well: the bound is kept by holding fewer contexts than starts, not by
  // refusing a recording.
  for (size_t i = 0; i <= kMaxNotifyContexts; ++i) {
    auto request = std::make_shared<RendleRequest>();
    request->text = "hello";
    ASSERT_EQ(0, worker.StartRecord(request));
  }
  EXPECT_EQ(worker.context_count(), kMaxNotifyContexts);
  worker.Uninit();
  worker.Join();
  EXPECT_EQ(worker.context_count(), 0u);
}

TEST_F(RendleEngineTest, BufferPathTimesOutAndAStoppedWorkerEndsItsWait) {
  script::Script scripted;
  // Three evaluations in order: a text marked as an error, no result at all, and a score of 60.
  // Neither of the first two ends the wait, so each runs into the 200 ms limit and logs a
  // time-out. Only the third reaches the sink, hence one result and two time-outs below.
  scripted.evaluations = {{{"error only", 0}}, {}, {{R"({"result": {"overall": 60}})", 0}}};
  UseScript(scripted);
  CountingSink sink;
  WorkerConfig config;
  config.app_key = "a";
  config.secret_key = "b";
  config.service_url = "wss://127.0.0.1:9";
  config.result_wait_ms = 200;
  CRendlettWorkerAL worker;
  worker.Init(&sink, config);
  auto request = std::make_shared<RendleRequest>();
  request->text = "hello";
  // The length is given because the bytes include zeros; without it the string would end after the
  // first byte.
  request->audio = std::string("\x01\x00\x02\x00", 4);
  worker.PostRequest(request);
  // The time-out frees the worker: the third evaluation is scored.
  auto second = std::make_shared<RendleRequest>();
  second->text = "x";
  worker.PostRequest(second);
  auto third = std::make_shared<RendleRequest>();
  third->text = "y";
  worker.PostRequest(third);
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return sink.results.load() == 1; }));
  size_t time_outs = 0;
  for (const std::string& failure : sink.Failures())
    time_outs += failure.find("no result in time") != std::string::npos;
  EXPECT_EQ(2u, time_outs);
  script::CallRecord record = script::GetCallRecord();
  ASSERT_EQ(3u, record.starts.size());
  // This start carries 1.0, whereas a page start that names no rate carries 1.5.
  EXPECT_FLOAT_EQ(1.0f, record.starts[0].rate_scale);
  EXPECT_EQ(std::string("\x01\x00\x02\x00", 4), record.fed_bytes.substr(0, 4));

  // A worker waiting for a result that never comes is stopped at once.
  script::Script silent;
  silent.evaluations = {{}};
  UseScript(silent);
  CRendlettWorkerAL waiting;
  // Ten minutes, so that a Uninit which failed to wake the worker would leave Join hanging instead
  // of passing a little late.
  config.result_wait_ms = 600000;
  waiting.Init(&sink, config);
  waiting.PostRequest(request);
  // With session_feed_end as the last library call, the worker has fed its audio and has only the
  // result left to wait for. Stopping it earlier would not exercise that wait.
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return script::GetCallRecord().calls.back() ==
                                              "session_feed_end"; }));
  waiting.Uninit();
  waiting.Join();  // returns without the ten-minute wait
  worker.Uninit();
  worker.Join();
}

}  // namespace
}  // namespace rendle
