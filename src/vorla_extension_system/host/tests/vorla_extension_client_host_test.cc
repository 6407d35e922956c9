// The page side of the browser's extension hosts: callback ids, the client
// host's answers, the event host and the dispatcher.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "testing/extension_child/browser_side_harness.h"
#include "src/vorla_extension_system/host/vorla_extension_callback_ids.h"
#include "src/vorla_extension_system/host/vorla_extension_client_host.h"
#include "src/vorla_extension_system/host/vorla_extension_event_host.h"
#include "src/vorla_extension_system/host/vorla_extension_message_dispatcher.h"
#include "src/vorla_extension_system/ipc/ipc_content_io.h"

namespace vorla_extension {
namespace {

using platform::cef::RefPtr;
using testing_support::BrowserSideHarness;
using testing_support::PageMessage;

// Only the callback id ties the result to a page's call. The extension id is fixed to "echo", so a
// test that needs an answer for another extension calls OnMethodCallback itself.
ipc::IPCMessage Answer(int32_t callback_id, int code, const std::string& result) {
  ipc::content::ContentMethodCallBack body;
  body.callback_id = callback_id;
  body.code = code;
  body.result = result;
  body.extension_id = "echo";
  ipc::IPCMessage message;
  EXPECT_TRUE(ipc::BuildMethodCallBack(body, &message));
  return message;
}

// The page sees such an event as one text of extension id, name and data: "first" with {"a":1}
// arrives as echo|first|{"a":1}.
ipc::IPCMessage Event(const std::string& name, const std::string& data) {
  ipc::content::Msg_BrowserEventNotifyClientHost_OnEvent_Content body;
  body.extension_id = "echo";
  body.event_name = name;
  body.event_data = data;
  ipc::IPCMessage message;
  EXPECT_TRUE(ipc::BuildOnEvent(body, &message));
  return message;
}

// The readable id is browser id * 1000000 + request id, so browser 3 and request 17 give 3000017.
// It must fit an int32_t, whose maximum is 2147483647: 2147000005 does, 2148000005 does not. A
// request id outside 0 to 999999 would run into another browser's block, so it gets a free id
// instead.
TEST(VorlaExtensionCallbackIds, ReadableWhenItFitsAndIsFreeOtherwiseFree) {
  struct Case {
    const char* name;
    int request_id;
    int browser_id;
    int32_t held;      // an id already in use, or -1
    int64_t expected;  // -1: any free id other than the readable one
  } const kCases[] = {
      {"browser 3, request 17", 17, 3, -1, 3000017},
      {"no browser", 17, 0, -1, 17},
      {"last request of the block", 999999, 3, -1, 3999999},
      {"browser 2147 still fits", 5, 2147, -1, 2147000005},
      {"browser 2148 would overflow", 5, 2148, -1, -1},
      {"request of a million leaves the block", 1000000, 3, -1, -1},
      {"negative request id", -4, 3, -1, -1},
      {"readable id still held", 17, 3, 3000017, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    VorlaExtensionCallbackIds ids;
    if (c.held != -1)
      ids.Retain(c.held);
    const int32_t id = ids.MakeCallbackId(c.request_id, c.browser_id);
    if (c.expected != -1) {
      EXPECT_EQ(c.expected, id);
    } else {
      // Which free id comes back is left open; it only has to be non-negative and not held. That
      // InUse is still false shows that making an id does not reserve it: the caller has to Retain
      // it.
      EXPECT_GE(id, 0);
      EXPECT_NE(c.held, id);
      EXPECT_FALSE(ids.InUse(id));
    }
  }
}

TEST(VorlaExtensionCallbackIds, FreeIdsNeverRepeatWhileHeldAndReadableReturnsAfterRelease) {
  VorlaExtensionCallbackIds ids;
  std::set<int32_t> seen;
  for (int i = 0; i < 1000; ++i) {
    // Request ids from 1000000 up do not fit a browser's block, so each round takes the path that
    // picks a free id.
    const int32_t id = ids.MakeCallbackId(1000000 + i, 3);
    EXPECT_TRUE(seen.insert(id).second) << id;
    // Without this the id would still count as free, and a later round could rightly be given it
    // again.
    ids.Retain(id);
  }
  // Holds are counted: after two Retains and one Release the id is still held, so request 17 of
  // browser 3 gets another id. The second Release makes 3000017 available again.
  ids.Retain(3000017);
  ids.Retain(3000017);
  ids.Release(3000017);
  EXPECT_NE(3000017, ids.MakeCallbackId(17, 3));
  ids.Release(3000017);
  EXPECT_EQ(3000017, ids.MakeCallbackId(17, 3));
}

// The fixture is the delegate of each host it makes, and those hosts share one id pool, so a test
// can check both the pool and the consumed ids across several hosts.
class ClientHostTest : public ::testing::Test, public VorlaExtensionClientHost::Delegate {
 protected:
  // Keeps repeats, so comparing with a one-element vector also proves that the id was reported
  // only once. There is no lock: tests read the list after RunOnUi or FlushUi.
  void OnCallbackConsumed(int callback_id) override { consumed_.push_back(callback_id); }

  RefPtr<VorlaExtensionClientHost> MakeHost() {
    return RefPtr<VorlaExtensionClientHost>(new VorlaExtensionClientHost(this, ids_));
  }

  BrowserSideHarness harness_;
  std::shared_ptr<VorlaExtensionCallbackIds> ids_ = std::make_shared<VorlaExtensionCallbackIds>();
  std::vector<int> consumed_;
};

TEST_F(ClientHostTest, EveryAnswerReachesThePageInOrderAndTheFirstConsumes) {
  RefPtr<VorlaExtensionClientHost> host = MakeHost();
  ASSERT_TRUE(harness_.RunOnUi([&] {
    // The page knows its call as 17, while the child's answers carry 3000017. The host translates
    // between the two, which is why the answers are sent with one id and looked up by the other.
    host->AddCallback(17, 3000017, "CallMethod", harness_.browser1, "echo");
    for (int i = 1; i <= 3; ++i)
      EXPECT_FALSE(host->OnMessageReceived(Answer(3000017, 0, "{\"ret\":" + std::to_string(i) + "}")));
  }));
  std::vector<PageMessage> answers = harness_.browser1->AnswersFor(17, 3);
  ASSERT_EQ(3u, answers.size());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ("CallMethod", answers[i].name);
    EXPECT_EQ(0, answers[i].code);
    EXPECT_EQ("{\"ret\":" + std::to_string(i + 1) + "}", answers[i].text);
  }
  // Three answers, one report: only the first consumes. The callback stays registered for further
  // answers, so its id must stay in use, or a new call could be given it and receive them.
  EXPECT_EQ(std::vector<int>{3000017}, consumed_);
  EXPECT_TRUE(ids_->InUse(3000017));
}

TEST_F(ClientHostTest, AnswersOffTheUiThreadMoveThere) {
  RefPtr<VorlaExtensionClientHost> host = MakeHost();
  ASSERT_TRUE(harness_.RunOnUi([&] { host->AddCallback(4, 1000004, "Load", harness_.browser1, "echo"); }));
  // Called on the test's own thread, unlike AddCallback above.
  host->OnMethodCallback(1000004, 1003, "{}");
  ASSERT_EQ(1u, harness_.browser1->AnswersFor(4, 1).size());
  // The page can have its answer while the task that delivered it is still running, so the UI
  // thread is flushed before consumed_ is read.
  ASSERT_TRUE(harness_.FlushUi());
  EXPECT_EQ(std::vector<int>{1000004}, consumed_);
}

TEST_F(ClientHostTest, UnknownIdsMinusOneAndClosedBrowsersAreIgnored) {
  RefPtr<VorlaExtensionClientHost> host = MakeHost();
  ASSERT_TRUE(harness_.RunOnUi([&] {
    // Both pages use request id 1, so the callback id alone keeps their calls apart.
    host->AddCallback(1, 1000001, "CallMethod", harness_.browser1, "echo");
    host->AddCallback(1, 2000001, "CallMethod", harness_.browser2, "echo");
    host->OnMessageReceived(Answer(-1, 0, "x"));
    host->OnMessageReceived(Answer(77, 0, "x"));
    // Drops the callbacks of browser 1 and gives their ids back without reporting them as
    // consumed; the "late" answer then finds nothing.
    host->RemoveBrowser(1);
    host->OnMessageReceived(Answer(1000001, 0, "late"));
    host->OnMessageReceived(Answer(2000001, 0, "kept"));
  }));
  EXPECT_TRUE(harness_.browser1->Messages().empty());
  std::vector<PageMessage> answers = harness_.browser2->AnswersFor(1, 1);
  ASSERT_EQ(1u, answers.size());
  EXPECT_EQ("kept", answers[0].text);
  EXPECT_EQ(std::vector<int>{2000001}, consumed_);
  EXPECT_FALSE(ids_->InUse(1000001));
}

TEST_F(ClientHostTest, OnlyTheHostHoldingTheIdAnswers) {
  RefPtr<VorlaExtensionClientHost> owner = MakeHost();
  RefPtr<VorlaExtensionClientHost> other = MakeHost();
  RefPtr<VorlaExtensionMessageDispatcher> dispatcher(new VorlaExtensionMessageDispatcher);
  // The host without the id is asked first, so the answer has to pass it to reach its owner. The
  // owner is added twice but listed once; otherwise the page would get "mine" twice.
  dispatcher->AddListener(RefPtr<VorlaExtensionIPCListener>(other.get()));
  dispatcher->AddListener(RefPtr<VorlaExtensionIPCListener>(owner.get()));
  dispatcher->AddListener(RefPtr<VorlaExtensionIPCListener>(owner.get()));
  EXPECT_EQ(2u, dispatcher->listener_count());
  ASSERT_TRUE(harness_.RunOnUi([&] {
    owner->AddCallback(5, 1000005, "CallMethod", harness_.browser1, "echo");
    other->AddCallback(6, 1000006, "CallMethod", harness_.browser1, "echo");
    // False although the owner delivered it: a client host does not claim an answer, so the
    // dispatcher goes on to the listeners after it.
    EXPECT_FALSE(dispatcher->OnMessageReceived(Answer(1000005, 0, "mine")));
  }));
  std::vector<PageMessage> all = harness_.browser1->Messages();
  ASSERT_EQ(1u, all.size());
  EXPECT_EQ(5, all[0].request_id);
  EXPECT_TRUE(other->HasCallback(1000006));
  dispatcher->Clear();
  EXPECT_EQ(0u, dispatcher->listener_count());
}

TEST_F(ClientHostTest, AnsweredCallbacksAreBoundedLeastRecentlyAnsweredFirstAndGoOnUnload) {
  RefPtr<VorlaExtensionClientHost> host = MakeHost();
  const size_t kMax = VorlaExtensionClientHost::kMaxAnsweredPerExtension;
  ASSERT_TRUE(harness_.RunOnUi([&] {
    for (size_t i = 1; i <= kMax; ++i) {
      // With no browser there is no page to send to, but the callback still counts as answered,
      // which is all the bound looks at.
      host->AddCallback(static_cast<int>(i), static_cast<int>(i), "CallMethod", nullptr, "echo");
      host->OnMethodCallback(static_cast<int>(i), 0, "first");
    }
    host->AddCallback(1, 9000001, "CallMethod", nullptr, "other");
    host->OnMethodCallback(9000001, 0, "first");
    // Callback 1 is still reporting progress: it becomes the most recent.
    host->OnMethodCallback(1, 0, "progress");
    // One past the bound. The answered order is now 2, 3, ..., kMax, 1, so callback 2 is dropped
    // and its id released, while callback 1 survives through its progress answer. The callback of
    // "other" has its own count and takes no room here.
    host->AddCallback(0, static_cast<int>(kMax) + 1, "CallMethod", nullptr, "echo");
    host->OnMethodCallback(static_cast<int>(kMax) + 1, 0, "first");
  }));
  EXPECT_EQ(kMax, host->AnsweredCount("echo"));
  EXPECT_TRUE(host->HasCallback(1));
  EXPECT_FALSE(host->HasCallback(2));
  EXPECT_FALSE(ids_->InUse(2));
  EXPECT_TRUE(host->HasCallback(static_cast<int>(kMax) + 1));
  EXPECT_EQ(1u, host->AnsweredCount("other"));

  ASSERT_TRUE(harness_.RunOnUi([&] {
    // Callback 3 was answered above; adding it again makes it a call still waiting for its answer.
    // ReleaseExtension drops only the answered callbacks of the extension, so this one stays.
    host->AddCallback(3, 3, "CallMethod", nullptr, "echo");  // not answered yet
    host->ReleaseExtension("echo");
  }));
  EXPECT_EQ(0u, host->AnsweredCount("echo"));
  EXPECT_FALSE(host->HasCallback(1));
  EXPECT_TRUE(host->HasCallback(3));
  EXPECT_TRUE(host->HasCallback(9000001));
}

TEST(VorlaExtensionEventHost, EventsReachEveryOpenBrowser) {
  BrowserSideHarness harness;
  RefPtr<VorlaExtensionEventHost> events(new VorlaExtensionEventHost);
  events->AddBrowser(harness.browser1);
  events->AddBrowser(harness.browser2);
  // Adding a browser twice must not double its events, and removing the unknown id 9 changes
  // nothing.
  events->AddBrowser(harness.browser2);
  events->RemoveBrowser(9);
  // Off the UI thread: the host moves the event there.
  EXPECT_FALSE(events->OnMessageReceived(Event("first", "{\"a\":1}")));
  // Waits until the first event has arrived; otherwise the removal below could overtake it on its
  // way to the UI thread.
  ASSERT_EQ(1u, harness.browser2->Events(1).size());
  events->RemoveBrowser(2);
  events->OnMessageReceived(Event("second", "2"));
  std::vector<PageMessage> one = harness.browser1->Events(2);
  ASSERT_EQ(2u, one.size());
  EXPECT_EQ("echo|first|{\"a\":1}", one[0].text);
  EXPECT_EQ("echo|second|2", one[1].text);
  // Anything wrongly sent to browser 2 would have arrived after this flush, so a count still at
  // one proves the removal worked.
  ASSERT_TRUE(harness.FlushUi());
  EXPECT_EQ(1u, harness.browser2->Events(1, 0).size());
  // Answers are not events.
  EXPECT_FALSE(events->OnMessageReceived(Answer(1, 0, "x")));
}

// A listener that consumes one message id.
class Consumer : public VorlaExtensionIPCListener {
 public:
  explicit Consumer(int32_t id) : id_(id) {}
  bool OnMessageReceived(const ipc::IPCMessage& message) override {
    // Counts each message offered, consumed or not, so a test can tell whether the dispatcher got
    // as far as this listener.
    ++seen;
    return message.message_id == id_;
  }
  int seen = 0;

 private:
  const int32_t id_;
};

TEST(VorlaExtensionMessageDispatcher, StopsAtTheFirstListenerThatConsumes) {
  RefPtr<VorlaExtensionMessageDispatcher> dispatcher(new VorlaExtensionMessageDispatcher);
  RefPtr<Consumer> first(new Consumer(2014));
  RefPtr<Consumer> second(new Consumer(2009));
  dispatcher->AddListener(RefPtr<VorlaExtensionIPCListener>(first.get()));
  dispatcher->AddListener(RefPtr<VorlaExtensionIPCListener>(second.get()));
  ipc::IPCMessage message;
  message.message_id = 2014;
  EXPECT_TRUE(dispatcher->OnMessageReceived(message));
  message.message_id = 2010;
  EXPECT_FALSE(dispatcher->OnMessageReceived(message));
  // The first listener was offered 2014 and 2010, the second only 2010, because 2014 was consumed
  // before its turn.
  EXPECT_EQ(2, first->seen);
  EXPECT_EQ(1, second->seen);
  dispatcher->RemoveListener(first.get());
  message.message_id = 2014;
  // With its consumer removed, 2014 reaches only the second listener, which does not take it.
  EXPECT_FALSE(dispatcher->OnMessageReceived(message));
}

}  // namespace
}  // namespace vorla_extension
