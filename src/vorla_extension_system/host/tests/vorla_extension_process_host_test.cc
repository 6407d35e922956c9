// Process hosts over real extension children: the host program started with
// the extension switches, the echo plug-in answering, the pages the fake
// browsers 1 and 2.
#include <gtest/gtest.h>
#include <json/json.h>

#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/cef/ems_provider.h"
#include "platform/cef/task_runner.h"
#include "platform/os/process_control.h"
#include "src/vorla_extension_system/host/vorla_extension_child_process_launcher.h"
#include "src/vorla_extension_system/ipc/ipc_content_io.h"
#include "src/vorla_extension_system/ipc/vorla_ipc_channel_host.h"
#include "src/vorla_extension_system/process/vorla_extension_manager_base.h"
#include "testing/extension_child/extension_child_fixture.h"
#include "testing/support/i420_frame_provider.h"

namespace vorla_extension {
namespace {

using testing_support::ExtensionChildFixture;
using testing_support::PageMessage;
using testing_support::ReportedEvent;

using testing_support::ParseJson;

Json::Value IdAnswer(const std::string& id, const Json::Value& value) {
  Json::Value answer(Json::objectValue);
  answer[id] = value;
  return answer;
}

bool Has(const std::vector<std::string>& argv, const std::string& argument) {
  return std::find(argv.begin(), argv.end(), argument) != argv.end();
}

size_t CountReports(const std::vector<ReportedEvent>& reports, const std::string& name) {
  return std::count_if(reports.begin(), reports.end(),
                       [&](const ReportedEvent& r) { return r.name == name; });
}

TEST(VorlaExtensionProcessHost, LoadCallsProgressAndEventsThroughARealChild) {
  ExtensionChildFixture f;
  f.Load(1, "echo", f.harness.browser1);
  std::vector<PageMessage> load = f.harness.browser1->AnswersFor(1, 1);
  ASSERT_EQ(1u, load.size());
  EXPECT_EQ("Load", load[0].name);
  EXPECT_EQ(0, load[0].code);
  EXPECT_EQ(IdAnswer("echo", true), ParseJson(load[0].text));

  const pid_t child = f.EchoChild();
  ASSERT_NE(0, child);
  const std::vector<std::string> argv = f.ChildArguments(child);
  EXPECT_EQ(f.program.Path("zarnclient"), argv.at(0));
  // The child writes to its channel's own queue: the browser's pid above.
  int64_t channel_queue = 0;
  f.harness.RunOnUi([&]() {
    channel_queue =
        f.manager->GetProcessHostManager()->GetProcessHost("echo")->channel_host()->own_queue_id();
  });
  EXPECT_EQ(f.messager->GetMessageQueueId() >> 32, channel_queue >> 32);
  for (const std::string& expected :
       {std::string("--type=vorla_echo"), std::string("--vorla-extension-process-tn=edu"),
        "--vorla-ipc-mq-id=" + std::to_string(channel_queue), std::string("--vorla-recover=false"),
        std::string("--vorla-extension-process-name=vorla_echo"),
        std::string("--harness-switch=on")}) {
    EXPECT_TRUE(Has(argv, expected)) << expected;
  }

  f.Call(2, "echo", "Echo", "{\"a\":1}", f.harness.browser1);
  std::vector<PageMessage> echo = f.harness.browser1->AnswersFor(2, 1);
  ASSERT_EQ(1u, echo.size());
  EXPECT_EQ("CallMethod", echo[0].name);
  EXPECT_EQ("{\"a\":1}", echo[0].text);

  // Every progress answer of one call reaches the page, in order.
  f.Call(3, "echo", "AnswerMany", "{\"count\":4}", f.harness.browser1);
  std::vector<PageMessage> many = f.harness.browser1->AnswersFor(3, 4);
  ASSERT_EQ(4u, many.size());
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ("{\"ret\":" + std::to_string(i + 1) + "}", many[i].text);

  // Events reach both browsers, though only browser 2 asked.
  f.harness.RunOnUi([&]() {
    f.manager->AddBrowser(f.harness.browser1);
    f.manager->AddBrowser(f.harness.browser2);
  });
  f.Call(1, "echo", "RaiseEvents", "{\"count\":2}", f.harness.browser2);
  for (auto* browser : {f.harness.browser1.get(), f.harness.browser2.get()}) {
    std::vector<PageMessage> events = browser->Events(2);
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ("echo|{\"event_name\":\"echo_event\"}|{\"index\":1}", events[0].text);
    EXPECT_EQ("echo|{\"event_name\":\"echo_event\"}|{\"index\":2}", events[1].text);
  }
  ASSERT_EQ(1u, f.harness.browser2->AnswersFor(1, 1).size());

  f.harness.RunOnUi([&]() {
    f.manager->GetExtensionStatus("GetExtensionStatus", ExtensionChildFixture::List({4, "echo"}),
                                  f.harness.browser1);
  });
  std::vector<PageMessage> status = f.harness.browser1->AnswersFor(4, 1);
  ASSERT_EQ(1u, status.size());
  EXPECT_EQ(IdAnswer("echo", "1.0.0"), ParseJson(status[0].text));

  const std::vector<ReportedEvent> reports = f.Reports();
  EXPECT_EQ(1u, CountReports(reports, "ipc_browser_create"));
  EXPECT_EQ(1u, CountReports(reports, "ipc_browser_create_success"));
  EXPECT_EQ(1u, CountReports(reports, "create_extension_child_process"));
  EXPECT_EQ(1u, CountReports(reports, "load_extension"));
  for (const ReportedEvent& r : reports) {
    if (r.name == "process_start") {
      EXPECT_EQ("vorla_echo", r.content["process_type"].asString());
      EXPECT_EQ("start", r.content["start_type"].asString());
    }
  }
}

// A child's events reach the pages only under the ids of the plug-ins it
// hosts: one written straight into the browser's queue under "framework" or
// another plug-in's id is dropped.
TEST(VorlaExtensionProcessHost, AChildsEventUnderAnotherExtensionsIdIsDropped) {
  ExtensionChildFixture f;
  f.Load(1, "echo", f.harness.browser1);
  ASSERT_EQ(1u, f.harness.browser1->AnswersFor(1, 1).size());
  f.harness.RunOnUi([&]() { f.manager->AddBrowser(f.harness.browser1); });
  int request = 2;
  for (const char* forged : {"framework", "tindle", "echo"}) {
    f.Call(request, "echo", "ForgeEvent",
           std::string("{\"extension_id\":\"") + forged + "\",\"event\":\"forged\"}",
           f.harness.browser1);
    std::vector<PageMessage> sent = f.harness.browser1->AnswersFor(request, 1);
    ASSERT_EQ(1u, sent.size());
    ASSERT_EQ(0, sent[0].code) << sent[0].text;
    ++request;
  }
  // Its own plug-in's events come after the forged ones, on the same road.
  f.Call(request, "echo", "RaiseEvents", "{\"count\":1}", f.harness.browser1);
  ASSERT_EQ(1u, f.harness.browser1->AnswersFor(request, 1).size());
  std::vector<PageMessage> events = f.harness.browser1->Events(2);
  ASSERT_EQ(2u, events.size());
  EXPECT_EQ("echo|forged|{}", events[0].text);
  EXPECT_EQ("echo|{\"event_name\":\"echo_event\"}|{\"index\":1}", events[1].text);
}

// A plug-in may answer a callback long after its first answer. Past the
// bound of answered callbacks the child no longer forwards it, but the
// callback is never freed under the plug-in: a late answer is dropped, and
// never goes out as the answer of the call that came after it.
TEST(VorlaExtensionProcessHost, ALateAnswerPastTheBoundIsDroppedNotSentAsAnotherCalls) {
  ExtensionChildFixture f;
  f.Load(1, "probe", f.harness.browser1);
  ASSERT_EQ(1u, f.harness.browser1->AnswersFor(1, 1).size());
  f.Call(2, "probe", "Hold", "{}", f.harness.browser1);
  ASSERT_EQ(1u, f.harness.browser1->AnswersFor(2, 1).size());
  const pid_t child = f.ChildOf("probe");
  ASSERT_NE(0, child);
  // Enough answered calls after it that its callback is the one pushed out.
  const int last = 2 + static_cast<int>(VorlaExtensionManagerBase::kMaxAnsweredCallbacks) + 1;
  for (int first = 3; first <= last; first += 512) {
    const int end = std::min(last, first + 511);
    for (int id = first; id <= end; ++id)
      f.Call(id, "probe", "Version", "{}", f.harness.browser1);
    ASSERT_EQ(1u, f.harness.browser1->AnswersFor(end, 1).size()) << end;
  }
  f.Call(last + 1, "probe", "AnswerHeld", "{}", f.harness.browser1);
  ASSERT_EQ(1u, f.harness.browser1->AnswersFor(last + 1, 1).size());
  // The late answer went before the AnswerHeld answer: every answer is in.
  std::vector<PageMessage> all;
  f.harness.browser1->WaitFor(
      [&](const std::vector<PageMessage>& messages) {
        all = messages;
        return true;
      },
      1000);
  std::map<int, int> answers;
  for (const PageMessage& message : all) {
    if (message.name == "CallMethod") {
      ++answers[message.request_id];
      EXPECT_NE("{\"late\":true}", message.text) << "request " << message.request_id;
    }
  }
  for (const auto& entry : answers)
    EXPECT_EQ(1, entry.second) << "request " << entry.first;
  EXPECT_EQ(static_cast<size_t>(last), answers.size());
  // The same child is still there and answers.
  f.Call(last + 2, "probe", "Version", "{}", f.harness.browser1);
  EXPECT_EQ(1u, f.harness.browser1->AnswersFor(last + 2, 1).size());
  EXPECT_EQ(child, f.ChildOf("probe"));
  EXPECT_EQ(0u, CountReports(f.Reports(), "extension_crash_recovery"));
}

TEST(VorlaExtensionProcessHost, TwoExtensionsShareOneChildAndUnloadingKeepsIt) {
  ExtensionChildFixture f;
  // Sent before the child has connected: they wait and go out after its
  // handshake.
  f.Load(1, "echo", f.harness.browser1);
  f.Load(2, "echo2", f.harness.browser1);
  f.Load(3, "echo", f.harness.browser1);
  for (int request : {1, 2, 3})
    ASSERT_EQ(1u, f.harness.browser1->AnswersFor(request, 1).size()) << request;
  EXPECT_EQ(IdAnswer("echo2", true), ParseJson(f.harness.browser1->AnswersFor(2, 1)[0].text));
  const pid_t child = f.EchoChild();
  size_t hosts = 0;
  f.harness.RunOnUi([&]() { hosts = f.manager->GetProcessHostManager()->host_count(); });
  EXPECT_EQ(1u, hosts);

  f.harness.RunOnUi([&]() {
    f.manager->UnLoadExtension("UnLoad", ExtensionChildFixture::List({4, "echo"}),
                               f.harness.browser1);
  });
  std::vector<PageMessage> unload = f.harness.browser1->AnswersFor(4, 1);
  ASSERT_EQ(1u, unload.size());
  EXPECT_EQ(0, unload[0].code);
  f.Call(5, "echo2", "Echo", "still", f.harness.browser1);
  ASSERT_EQ(1u, f.harness.browser1->AnswersFor(5, 1).size());
  EXPECT_EQ(child, f.EchoChild());
  EXPECT_TRUE(platform::os::IsProcessAlive(child));
}

TEST(VorlaExtensionProcessHost, RequestsNoChildWillSeeAreAnsweredAtOnce) {
  ExtensionChildFixture f;
  struct Case {
    const char* name;
    const char* message;
    Json::Value list;
    int code;
    Json::Value value;
  };
  const Case kCases[] = {
      {"load of an unconfigured extension", "Load",
       ExtensionChildFixture::List({1, "nobody", "1.0.0", false}), 1001, false},
      {"call for a process never loaded", "CallMethod",
       ExtensionChildFixture::List({2, "echo", "Echo", "{}"}), 1006, false},
      {"unload for a process never loaded", "UnLoad", ExtensionChildFixture::List({3, "echo"}),
       1001, false},
      {"status for a process never loaded", "GetExtensionStatus",
       ExtensionChildFixture::List({4, "echo"}), 0, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const int request = c.list[0].asInt();
    f.harness.RunOnUi([&]() {
      const std::string name = c.message;
      if (name == "Load")
        f.manager->LoadExtension(name, c.list, f.harness.browser1);
      else if (name == "CallMethod")
        f.manager->CallMethod(name, c.list, f.harness.browser1);
      else if (name == "UnLoad")
        f.manager->UnLoadExtension(name, c.list, f.harness.browser1);
      else
        f.manager->GetExtensionStatus(name, c.list, f.harness.browser1);
      f.manager->ExtensionCrashTest("ExtensionCrashTest", ExtensionChildFixture::List({"echo"}),
                                    f.harness.browser1);
    });
    // Answered inside the request itself.
    std::vector<PageMessage> answers = f.harness.browser1->AnswersFor(request, 1, 0);
    ASSERT_EQ(1u, answers.size());
    EXPECT_EQ(c.message, answers[0].name);
    EXPECT_EQ(c.code, answers[0].code);
    EXPECT_EQ(IdAnswer(c.list[1].asString(), c.value), ParseJson(answers[0].text));
  }
  size_t hosts = 1;
  f.harness.RunOnUi([&]() { hosts = f.manager->GetProcessHostManager()->host_count(); });
  EXPECT_EQ(0u, hosts);
  EXPECT_EQ(0u, CountReports(f.Reports(), "create_extension_child_process"));
}

TEST(VorlaExtensionProcessHost, AChildThatCannotStartAnswersEveryRequestWith1001) {
  ExtensionChildFixture f;
  VorlaExtensionChildProcessLauncher::SetChildExecutable(f.program.Path("missing"));
  f.Load(1, "echo", f.harness.browser1);
  f.Call(2, "echo2", "Echo", "{}", f.harness.browser1);
  for (int request : {1, 2}) {
    std::vector<PageMessage> answers = f.harness.browser1->AnswersFor(request, 1, 0);
    ASSERT_EQ(1u, answers.size()) << request;
    EXPECT_EQ(1001, answers[0].code);
  }
  // Both reports of the launch are sent although it failed.
  EXPECT_EQ(1u, CountReports(f.Reports(), "create_extension_child_process"));
  EXPECT_EQ(1u, CountReports(f.Reports(), "process_start"));
}

TEST(VorlaExtensionProcessHost, AnswersForAClosedBrowserAreIgnored) {
  ExtensionChildFixture f;
  f.Load(1, "echo", f.harness.browser1);
  ASSERT_EQ(1u, f.harness.browser1->AnswersFor(1, 1).size());
  f.harness.RunOnUi([&]() {
    f.manager->AddBrowser(f.harness.browser2);
    f.manager->CallMethod("CallMethod",
                          ExtensionChildFixture::List({7, "echo", "AnswerLater", "late"}),
                          f.harness.browser2);
    // The browser closes before the answer can be handled on this thread.
    f.manager->RemoveBrowser(2);
  });
  f.Call(8, "echo", "AnswerLater", "marker", f.harness.browser1);
  ASSERT_EQ(1u, f.harness.browser1->AnswersFor(8, 1).size());
  f.harness.FlushUi();
  EXPECT_TRUE(f.harness.browser2->Messages().empty());
  // The closed page's request went with it: no recovery sends it again.
  size_t pending = 1;
  f.harness.RunOnUi([&]() {
    pending = f.manager->GetProcessHostManager()->GetProcessHost("echo")->pending_count();
  });
  EXPECT_EQ(0u, pending);
}

// A plug-in that refuses to unload stays loaded with the callbacks it was
// given; on both sides they stay until an unload succeeds, so its later
// answers still reach the page (and never freed memory in the child).
TEST(VorlaExtensionProcessHost, ARefusedUnloadKeepsTheCallbacksThePlugInStillAnswers) {
  ExtensionChildFixture f;
  f.Load(1, "probe", f.harness.browser1);
  ASSERT_EQ(1u, f.harness.browser1->AnswersFor(1, 1).size());
  f.Call(2, "probe", "Hold", "{}", f.harness.browser1);
  ASSERT_EQ(1u, f.harness.browser1->AnswersFor(2, 1).size());
  const pid_t child = f.ChildOf("probe");
  ASSERT_NE(0, child);
  f.Call(3, "probe", "RefuseUninitialize", "{\"refuse\":true}", f.harness.browser1);
  ASSERT_EQ(1u, f.harness.browser1->AnswersFor(3, 1).size());
  auto unload = [&f](int request) {
    f.harness.RunOnUi([&]() {
      f.manager->UnLoadExtension("UnLoad", ExtensionChildFixture::List({request, "probe"}),
                                 f.harness.browser1);
    });
    std::vector<PageMessage> answer = f.harness.browser1->AnswersFor(request, 1);
    return answer.size() == 1 ? answer[0].code : -1;
  };
  EXPECT_EQ(1005, unload(4));

  f.Call(5, "probe", "AnswerHeld", "{}", f.harness.browser1);
  ASSERT_EQ(1u, f.harness.browser1->AnswersFor(5, 1).size());
  std::vector<PageMessage> held = f.harness.browser1->AnswersFor(2, 2);
  ASSERT_EQ(2u, held.size());
  EXPECT_EQ("{\"late\":true}", held[1].text);

  f.Call(6, "probe", "RefuseUninitialize", "{\"refuse\":false}", f.harness.browser1);
  ASSERT_EQ(1u, f.harness.browser1->AnswersFor(6, 1).size());
  EXPECT_EQ(0, unload(7));
  size_t answered = 1;
  f.harness.RunOnUi([&]() {
    answered = f.manager->GetProcessHostManager()->GetProcessHost("probe")->client_host()
                   ->AnsweredCount("probe");
  });
  EXPECT_EQ(0u, answered);
}

// The page's media-stream provider: records each frame of a block and takes
// no reference, so the block goes back to its child at once.
class FrameRecorder : public zarn_testing::I420FrameProvider {
 public:
  int OnI420Frame(const char*,
                  int,
                  const char*,
                  int,
                  const uint8_t*,
                  const uint8_t*,
                  const uint8_t*,
                  int,
                  int,
                  int,
                  int width,
                  int height,
                  float,
                  int,
                  int64_t,
                  int,
                  const char* block_name,
                  const char* extension_name,
                  CefEmsBufferReleaseCallback*) override {
    std::lock_guard<std::mutex> guard(lock_);
    frames_.push_back(std::string(extension_name ? extension_name : "") + " " +
                      std::to_string(width) + "x" + std::to_string(height) + " " +
                      (block_name && *block_name ? "block" : "no block"));
    changed_.notify_all();
    return 0;
  }

  std::vector<std::string> Frames(size_t count) {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait_for(guard, std::chrono::seconds(20), [&] { return frames_.size() >= count; });
    return frames_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> frames_;
};

TEST(VorlaExtensionProcessHost, FramesOfAChildReachTheProviderThroughTheManager) {
  auto recorder = std::make_shared<FrameRecorder>();
  platform::cef::SetEmsProvider(recorder);
  {
    ExtensionChildFixture f;
    f.Load(1, "echo", f.harness.browser1);
    ASSERT_EQ(1u, f.harness.browser1->AnswersFor(1, 1).size());
    f.Call(2, "echo", "PushFrames", "{\"count\":3}", f.harness.browser1);
    ASSERT_EQ(1u, f.harness.browser1->AnswersFor(2, 1).size());
    EXPECT_EQ(std::vector<std::string>(3, "echo 16x16 block"), recorder->Frames(3));
    // The blocks came back: the child sends more frames without running out.
    f.Call(3, "echo", "PushFrames", "{\"count\":3}", f.harness.browser1);
    ASSERT_EQ(1u, f.harness.browser1->AnswersFor(3, 1).size());
    EXPECT_EQ(6u, recorder->Frames(6).size());
  }
  platform::cef::SetEmsProvider(nullptr);
}

TEST(VorlaExtensionProcessHost, SendReachesTheChildFromTheIoThreadUntilShutdown) {
  ExtensionChildFixture f;
  f.Load(1, "echo", f.harness.browser1);
  ASSERT_EQ(1u, f.harness.browser1->AnswersFor(1, 1).size());
  ipc::content::ContentVideoFrameFree body;
  body.shm_id = "00000000-0000-4000-8000-000000000000";
  ipc::IPCMessage release;
  ASSERT_TRUE(ipc::BuildVideoFrameFree(body, &release));
  release.priority = 1;
  auto send = [&](const std::string& extension_id) {
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> sent = done->get_future();
    platform::cef::PostTask(platform::cef::TID_IO, [&f, done, release, extension_id]() {
      done->set_value(f.manager->Send(extension_id, release));
    });
    return sent.wait_for(std::chrono::seconds(10)) == std::future_status::ready && sent.get();
  };
  EXPECT_TRUE(send("echo"));
  EXPECT_FALSE(send("echo3"));  // its process was never loaded
  // The child ignores a release it does not know and goes on answering.
  f.Call(2, "echo", "Echo", "after", f.harness.browser1);
  ASSERT_EQ(1u, f.harness.browser1->AnswersFor(2, 1).size());
  f.harness.RunOnUi([&]() { f.manager->Shutdown(); });
  EXPECT_FALSE(send("echo"));
}

// A child still capturing when the browser shuts down makes new frame blocks
// until it is gone: it has ended when Shutdown returns, and nothing it made
// is ever in shared memory by name, while it captures or after.
TEST(VorlaExtensionProcessHost, ShutdownLeavesNoBlockOfAChildStillCapturing) {
  auto recorder = std::make_shared<FrameRecorder>();
  platform::cef::SetEmsProvider(recorder);
  ExtensionChildFixture::Options options;
  options.plugins = {{"frame_pusher", FRAME_PUSHER_EXTENSION_PATH, {}}};
  options.process_config =
      R"({"extension_process_id": "frames", "extension_config": [{"extension_id": "frame_pusher"}]})";
  ExtensionChildFixture f(options);
  ASSERT_TRUE(f.installed);
  f.Load(1, "frame_pusher", f.harness.browser1);
  ASSERT_EQ(1u, f.harness.browser1->AnswersFor(1, 1).size());
  const pid_t child = f.ChildOf("frame_pusher");
  ASSERT_NE(0, child);
  f.Call(2, "frame_pusher", "StartFrames", R"({"path":"cam","width":64,"height":48,"fps":200})",
         f.harness.browser1);
  ASSERT_EQ(1u, f.harness.browser1->AnswersFor(2, 1).size());

  // A block name begins with its maker's pid in 8 hex digits.
  char prefix[16];
  snprintf(prefix, sizeof(prefix), "%08x", static_cast<unsigned>(child));
  auto blocks_of_child = [&] {
    std::vector<std::string> blocks;
    for (const std::string& name : ExtensionChildFixture::SharedMemoryNames()) {
      if (name.compare(0, 8, prefix) == 0)
        blocks.push_back(name);
    }
    return blocks;
  };
  // Frames in blocks come while the child captures.
  ASSERT_GE(recorder->Frames(3).size(), 3u) << "the child sent no frame";
  EXPECT_EQ("frame_pusher 64x48 block", recorder->Frames(3)[0]);
  EXPECT_EQ(std::vector<std::string>(), blocks_of_child());

  f.harness.RunOnUi([&]() { f.manager->Shutdown(); });
  EXPECT_FALSE(platform::os::IsProcessAlive(child));
  EXPECT_EQ(std::vector<std::string>(), blocks_of_child());
  platform::cef::SetEmsProvider(nullptr);
}

}  // namespace
}  // namespace vorla_extension
