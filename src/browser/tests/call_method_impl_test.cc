#include "src/browser/call_method_impl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "src/browser/event_notify_impl.h"

namespace Corvane {
namespace {

class FakeBrowser : public platform::cef::Browser {
 public:
  explicit FakeBrowser(int id) : id_(id) {}
  int GetIdentifier() const override { return id_; }
  void SendProcessMessageToMainFrame(const platform::cef::ProcessMessage& message) override {
    std::lock_guard<std::mutex> hold(lock_);
    messages_.push_back(message);
  }
  std::vector<platform::cef::ProcessMessage> messages() {
    std::lock_guard<std::mutex> hold(lock_);
    return messages_;
  }

 private:
  const int id_;
  std::mutex lock_;
  std::vector<platform::cef::ProcessMessage> messages_;
};

class CountingOwner : public CallMethodImpl::Delegate {
 public:
  void OnCallMethodComplete(int request_id) override {
    completed += 1;
    last_request_id = request_id;
  }
  std::atomic<int> completed{0};
  std::atomic<int> last_request_id{0};
};

TEST(CallMethodImpl, EveryAnswerFromAnyThreadReachesThePageAndTheOwner) {
  auto browser = std::make_shared<FakeBrowser>(1);
  CountingOwner owner;
  auto call = std::make_shared<CallMethodImpl>(5, "CallMethod", browser, &owner);
  std::vector<std::thread> plugin_threads;
  for (int t = 0; t < 4; ++t) {
    plugin_threads.emplace_back([call, t] {
      for (int i = 0; i < 25; ++i) {
        if (t % 2)
          call->OnSucceed("{\"progress\":1}", 14);
        else
          call->OnFailed(1004, "failed\0tail", 11);  // read up to the NUL
      }
    });
  }
  for (auto& thread : plugin_threads)
    thread.join();
  auto messages = browser->messages();
  ASSERT_EQ(100u, messages.size());
  for (const auto& message : messages) {
    EXPECT_EQ("CallMethod", message.name());
    ASSERT_EQ(3u, message.size());
    EXPECT_EQ(5, message.GetInt(0));
    EXPECT_EQ(message.GetInt(1) == 0 ? "{\"progress\":1}" : "failed", message.GetString(2));
  }
  EXPECT_EQ(100, owner.completed);
  EXPECT_EQ(5, owner.last_request_id);
}

// A plug-in may answer a reply object at any time until its extension is
// unloaded, however many unanswered calls came after it and whether or not its
// page has closed: the object lives until then, and answers to a closed page
// go nowhere.
TEST(CallMethodImpl, HeldRepliesLiveUntilTheirExtensionUnloads) {
  auto browser1 = std::make_shared<FakeBrowser>(1);
  auto browser2 = std::make_shared<FakeBrowser>(2);
  AnsweredCallKeeper keeper;
  CountingOwner owner;
  std::weak_ptr<CallMethodImpl> from_browser1, from_browser2, from_other;
  // What a plug-in holds: the plain pointer it was handed.
  zarn::extension::IExtensionMethodCallback* held_by_plugin = nullptr;
  {
    auto a = std::make_shared<CallMethodImpl>(1, "CallMethod", browser1, &owner);
    auto b = std::make_shared<CallMethodImpl>(2, "CallMethod", browser2, nullptr);
    auto c = std::make_shared<CallMethodImpl>(3, "CallMethod", browser1, nullptr);
    held_by_plugin = keeper.Keep("echo", a);
    keeper.Keep("echo", b);
    keeper.Keep("other", c);
    from_browser1 = a;
    from_browser2 = b;
    from_other = c;
  }
  // Many later calls that are not answered push nothing out.
  for (int i = 0; i < 5000; ++i)
    keeper.Keep("echo", std::make_shared<CallMethodImpl>(100 + i, "CallMethod", browser2, nullptr));
  EXPECT_EQ(5002u, keeper.CountForTesting("echo"));
  EXPECT_FALSE(from_browser1.expired());

  std::weak_ptr<FakeBrowser> closed_browser = browser1;
  keeper.ReleaseBrowser(1);
  browser1.reset();
  EXPECT_TRUE(closed_browser.expired());  // the page's objects go with the page
  EXPECT_FALSE(from_browser1.expired());
  EXPECT_FALSE(from_other.expired());
  held_by_plugin->OnSucceed("late", 4);  // reaches no page; the owner still hears
  EXPECT_EQ(1, owner.completed);

  keeper.ReleaseExtension("echo");
  EXPECT_TRUE(from_browser1.expired());
  EXPECT_TRUE(from_browser2.expired());
  EXPECT_FALSE(from_other.expired());
  keeper.ReleaseExtension("other");
  EXPECT_TRUE(from_other.expired());
}

// A page that polls a plug-in all lesson long: of the answered calls only
// the most recently answered are kept, and a late answer through the pointer
// of one that went is dropped, never sent as another call's answer nor read
// from freed memory.
TEST(CallMethodImpl, AnsweredRepliesPastTheBoundGoAndTheirLateAnswersAreDropped) {
  auto browser = std::make_shared<FakeBrowser>(1);
  AnsweredCallKeeper keeper;
  CountingOwner owner;
  std::vector<zarn::extension::IExtensionMethodCallback*> held;
  std::weak_ptr<CallMethodImpl> first;
  const int calls = static_cast<int>(AnsweredCallKeeper::kMaxAnsweredPerExtension) * 3;
  for (int i = 0; i < calls; ++i) {
    auto call = std::make_shared<CallMethodImpl>(i, "CallMethod", browser, &owner);
    if (i == 0)
      first = call;
    held.push_back(keeper.Keep("echo", std::move(call)));
    held.back()->OnSucceed("{}", 2);
  }
  EXPECT_EQ(AnsweredCallKeeper::kMaxAnsweredPerExtension, keeper.CountForTesting("echo"));
  EXPECT_TRUE(first.expired());
  // The pages of the handles that went now map the one shared page set.
  std::ifstream maps("/proc/self/maps");
  std::string line;
  int shared = 0;
  while (std::getline(maps, line))
    shared += line.find("zarn_retired_callbacks") != std::string::npos ? 1 : 0;
  EXPECT_GT(shared, 0);
  for (size_t i = 1; i < held.size(); ++i)
    ASSERT_NE(held[i - 1], held[i]);

  const size_t sent = browser->messages().size();
  const uint64_t dropped = MethodCallbackArena::dropped_answers();
  held[0]->OnSucceed("{\"late\":true}", 13);
  held[calls / 2]->OnFailed(7, "late", 4);
  EXPECT_EQ(sent, browser->messages().size());
  EXPECT_EQ(dropped + 2, MethodCallbackArena::dropped_answers());
  EXPECT_EQ(calls, owner.completed);
  // A call still kept answers its page.
  held[calls - 1]->OnSucceed("{\"progress\":2}", 14);
  ASSERT_EQ(sent + 1, browser->messages().size());
  EXPECT_EQ(calls - 1, browser->messages().back().GetInt(0));
  keeper.ReleaseExtension("echo");
  EXPECT_EQ(0u, keeper.CountForTesting("echo"));
}

TEST(CallMethodImpl, WithoutBrowserOnlyTheOwnerHears) {
  CountingOwner owner;
  CallMethodImpl call(9, "Load", nullptr, &owner);
  call.OnFailed(1001, nullptr, 0);
  EXPECT_EQ(1, owner.completed);
}

TEST(EventNotifyImpl, EventsReachEveryOpenBrowser) {
  auto browser1 = std::make_shared<FakeBrowser>(1);
  auto browser2 = std::make_shared<FakeBrowser>(2);
  EventNotifyImpl sink("echo", {{1, browser1}});
  sink.AddBrowser(browser2);
  sink.OnEvent("tick", 4, "{\"n\":1}", 7);
  sink.RemoveBrowser(1);
  sink.OnEvent("tock", 4, nullptr, 0);
  auto to1 = browser1->messages();
  auto to2 = browser2->messages();
  ASSERT_EQ(1u, to1.size());
  ASSERT_EQ(2u, to2.size());
  EXPECT_EQ("AddListener", to1[0].name());
  EXPECT_EQ("echo", to1[0].GetString(0));
  EXPECT_EQ("tick", to1[0].GetString(1));
  EXPECT_EQ("{\"n\":1}", to1[0].GetString(2));
  EXPECT_EQ("tock", to2[1].GetString(1));
  EXPECT_EQ("", to2[1].GetString(2));
}

TEST(EventNotifyImpl, EventsFromPluginThreadsWhileBrowsersComeAndGo) {
  auto browser = std::make_shared<FakeBrowser>(1);
  EventNotifyImpl sink("echo", {});
  std::thread plugin([&] {
    for (int i = 0; i < 500; ++i)
      sink.OnEvent("e", 1, "d", 1);
  });
  for (int i = 0; i < 200; ++i) {
    sink.AddBrowser(std::make_shared<FakeBrowser>(2 + i % 3));
    sink.RemoveBrowser(2 + i % 3);
  }
  sink.AddBrowser(browser);
  plugin.join();
  sink.OnEvent("last", 4, "", 0);
  EXPECT_EQ("last", browser->messages().back().GetString(1));
}

}  // namespace
}  // namespace Corvane
