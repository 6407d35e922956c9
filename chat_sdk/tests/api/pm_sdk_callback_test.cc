/*
 * Drives the client's callback path without a server: a test builds an internal payload, wraps it
 * in a delivery item and posts it, the item calls the matching JWCallBack method on the delivery
 * thread, and the test compares what the host's listener received. The later tests turn to
 * lifetime, removing the listener or releasing the client while a callback is still running. The
 * client is shared by the whole process, so the fixture takes it before each test and releases it
 * afterwards, and a test that releases it itself makes a new one before it ends. Delivery is
 * asynchronous, so recorded data is read after a wait for the event that carries it.
 */
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "IMCore/PMClientConcrete.h"
#include "JWTaskCallBack.h"
#include "ZariWrapper.h"
#include "jw_chat/PMChatClient.h"
#include "quillet_test_support.h"
#include "testing/support/wait_until.h"

namespace jw_chat {
namespace {

using namespace std::chrono_literals;
using testing_support::RecordingListener;
using testing_support::DeliveryThreadCount;

// The callback is a template argument, so one class serves each payload type, and a payload paired
// with a method that takes another type does not compile.
template <typename Payload, void (JWCallBack::*Callback)(const Payload&)>
class PayloadItem : public JWTaskRespBase {
 public:
  // The item owns its payload, because the delivery thread runs it after the posting test has
  // moved on and perhaps destroyed its own copy.
  explicit PayloadItem(Payload payload) : payload_(std::move(payload)) {}
  void OnCallback(JWCallBack& callBack) override { (callBack.*Callback)(payload_); }

 private:
  Payload payload_;
};

template <typename Payload, void (JWCallBack::*Callback)(const Payload&)>
void Post(const Payload& payload) {
  // Looks the callback object up on each call, so a post made after the client was replaced goes
  // to the current one. The payload is copied into the item here, and the caller may change or
  // drop its own at once.
  ZariWrapper::GetInstance()->GetCallBack()->PostTask(
      std::make_shared<PayloadItem<Payload, Callback>>(payload));
}

// Returns once every item posted before it has been delivered.
void Flush() {
  // Uses the queue itself as the barrier: its callback fulfils a promise instead of calling a
  // listener, so it works with no listener set.
  struct FlushItem : JWTaskRespBase {
    void OnCallback(JWCallBack&) override { done.set_value(); }
    std::promise<void> done;
  };
  auto item = std::make_shared<FlushItem>();
  // The future is taken before the item is posted, since afterwards the delivery thread may
  // already be touching the promise.
  std::future<void> done = item->done.get_future();
  ZariWrapper::GetInstance()->GetCallBack()->PostTask(item);
  // An ASSERT in a helper leaves only the helper: on a time-out the test is marked failed but its
  // remaining lines still run.
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

JwIdEntity User(const char* nickname, const char* jwId) {
  return JwIdEntity{nickname, jwId};
}

// The payloads travel through the client's own delivery thread and callback
// object to a recording listener.
class PayloadConversion : public ::testing::Test {
 protected:
  void SetUp() override {
    client_ = PMChatClientFactory::GetInstance();
    client_->SetListener(&listener_);
  }
  // Runs before the fixture's members are destroyed, so the client is gone before the listener it
  // points to.
  void TearDown() override { PMChatClientFactory::ReleaseInstance(); }

  PMChatClient* client_ = nullptr;
  RecordingListener listener_;
};

// Three keys go in and two come out: "other" is dropped. The expected map may be written in either
// order, since std::map sorts its keys.
TEST_F(PayloadConversion, MetaDataKeepsOnlyTopicAndNumber) {
  JWCallBack::JWRoomMetaData data;
  data.metaData = {{"topic", "maths"}, {"number", "12"}, {"other", "x"}};
  Post<JWCallBack::JWRoomMetaData, &JWCallBack::OnRoomMetaData>(data);
  ASSERT_TRUE(listener_.WaitForEvents(1));
  EXPECT_EQ(listener_.metaData,
            (std::map<std::string, std::string>{{"number", "12"}, {"topic", "maths"}}));
}

TEST_F(PayloadConversion, BinaryContentIsAPointerWithItsLengthOrNull) {
  JWCallBack::JWRoomBinaryMessage message;
  // The zero byte in the middle shows that the length travels with the pointer: read as a C
  // string, the content would end after "a" and the length would be 1, not 3.
  message.content = {'a', '\0', 'c'};
  Post<JWCallBack::JWRoomBinaryMessage, &JWCallBack::OnRoomBinaryMessage>(message);
  ASSERT_TRUE(listener_.WaitForEvents(1));
  EXPECT_FALSE(listener_.binaryContentNull);
  EXPECT_EQ(listener_.binaryLength, 3u);
  // The explicit length 3 is needed here too, as std::string("a\0c") would stop at the zero byte.
  EXPECT_EQ(listener_.binaryContent, std::string("a\0c", 3));

  Post<JWCallBack::JWRoomBinaryMessage, &JWCallBack::OnRoomBinaryMessage>(
      JWCallBack::JWRoomBinaryMessage());
  // Waits for 2 because the listener counts events over its whole life; waiting for 1 would be
  // satisfied by the first message and could read its data again.
  ASSERT_TRUE(listener_.WaitForEvents(2));
  EXPECT_TRUE(listener_.binaryContentNull);
  EXPECT_EQ(listener_.binaryLength, 0u);
}

TEST_F(PayloadConversion, BatchGroupsArriveInKeyOrder) {
  JWCallBack::JWGetRoomBatchHistoryBinaryMsgResp resp;
  // Inserted as b, c, a and expected as a, b, c, so neither insertion order nor its reverse passes
  // by chance.
  for (const char* key : {"room-b", "room-c", "room-a"}) {
    JWCallBack::JWGetRoomHistoryBinaryMessagesResp group;
    group.dbKey = std::string("db-") + key;
    resp.groups[key] = group;
  }
  Post<JWCallBack::JWGetRoomBatchHistoryBinaryMsgResp,
       &JWCallBack::OnGetRoomBatchHistoryBinaryMsgResp>(resp);
  ASSERT_TRUE(listener_.WaitForEvents(1));
  EXPECT_EQ(listener_.groupDbKeys,
            (std::vector<std::string>{"db-room-a", "db-room-b", "db-room-c"}));
}

TEST_F(PayloadConversion, MuteAnswerIsAnArrayInAnswerOrder) {
  JWCallBack::JWMuteRoomResp resp;
  // "r2" goes before "r1" on purpose: a conversion through a sorted container would swap them and
  // fail the comparison.
  resp.results.push_back({0, "ok", "r2"});
  resp.results.push_back({0, "ok", "r1"});
  Post<JWCallBack::JWMuteRoomResp, &JWCallBack::OnMuteRoomResp>(resp);
  ASSERT_TRUE(listener_.WaitForEvents(1));
  EXPECT_EQ(listener_.mutedRooms, (std::vector<std::string>{"r2", "r1"}));
}

TEST_F(PayloadConversion, EveryUserKeepsBothFields) {
  JWCallBack::JWRoomUserList list;
  // The numbers run on across the four payloads: 1 and 2 in the list, 3 in the join, 4 in the
  // leave, 5 and 6 as sender and receiver. A swapped, lost or doubled user then shows up as a
  // wrong number at its index.
  list.users = {User("n1", "j1"), User("n2", "j2")};
  Post<JWCallBack::JWRoomUserList, &JWCallBack::OnRoomUserList>(list);
  JWCallBack::JWJoinRoomNotice join;
  join.user = User("n3", "j3");
  Post<JWCallBack::JWJoinRoomNotice, &JWCallBack::OnJoinRoomNotice>(join);
  JWCallBack::JWLeaveRoomNotice leave;
  leave.user = User("n4", "j4");
  Post<JWCallBack::JWLeaveRoomNotice, &JWCallBack::OnLeaveRoomNotice>(leave);
  JWCallBack::JWSendPeerMessageResp peer;
  peer.from = User("n5", "j5");
  peer.to = User("n6", "j6");
  Post<JWCallBack::JWSendPeerMessageResp, &JWCallBack::OnSendPeerMessageResp>(peer);
  ASSERT_TRUE(listener_.WaitForEvents(4));
  std::vector<PMIdEntity> all = listener_.users;
  // The listener keeps peer users in a vector of their own, so they are appended to restore the
  // posting order. Index 4 is then the sender, "n5" and "j5".
  all.insert(all.end(), listener_.peerSendUsers.begin(), listener_.peerSendUsers.end());
  // Must stop the test on failure, because the loop below relies on the size for its expected
  // names.
  ASSERT_EQ(all.size(), 6u);
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].nickname, "n" + std::to_string(i + 1));
    EXPECT_EQ(all[i].jwId, "j" + std::to_string(i + 1));
  }
}

TEST_F(PayloadConversion, CdnMapCopiesEveryField) {
  CDNQulityTestResult result;
  // The codes are unsorted, so the comparison also checks that their order is kept. The three
  // times below are all different, so that a mix-up between the fields is noticed.
  result.errorCodes = {7, 28, 6};
  result.ip = "127.0.0.1";
  result.successRate = 0.25f;
  result.dnsTimeMs = 1;
  result.connectTimeMs = 2;
  result.totalTimeMs = 3;
  std::map<std::string, CDNQulityTestResult> results{{"http://a/", result}};
  // Spelled out instead of calling Post, because the comma inside the map type makes a long
  // argument list; the item and its path are the same.
  ZariWrapper::GetInstance()->GetCallBack()->PostTask(
      std::make_shared<PayloadItem<std::map<std::string, CDNQulityTestResult>,
                                   &JWCallBack::OnCDNQulityTestResult>>(results));
  ASSERT_TRUE(listener_.WaitForEvents(1));
  // Guards the at() below, which throws when the key is missing.
  ASSERT_EQ(listener_.cdn.size(), 1u);
  const auto& out = listener_.cdn.at("http://a/");
  EXPECT_EQ(listener_.cdnErrorCodes, (std::vector<int32_t>{7, 28, 6}));
  EXPECT_EQ(out.ip, "127.0.0.1");
  EXPECT_FLOAT_EQ(out.successRate, 0.25f);
  EXPECT_EQ(out.dnsTimeMs, 1u);
  EXPECT_EQ(out.connectTimeMs, 2u);
  EXPECT_EQ(out.totalTimeMs, 3u);
}

TEST_F(PayloadConversion, WithoutAListenerCallbacksAreDropped) {
  client_->RemoveListener();
  Post<JWCallBack::JWKickoutNotice, &JWCallBack::OnKickoutNotice>(JWCallBack::JWKickoutNotice());
  // Without this wait the kickout item could still be queued when the listener is set again, and
  // would then be delivered to it.
  Flush();
  client_->SetListener(&listener_);
  Post<JWCallBack::JWNetStatusResp, &JWCallBack::OnNetStatusResp>(JWCallBack::JWNetStatusResp());
  ASSERT_TRUE(listener_.WaitForEvents(1));
  // Compares the whole list, so a late "OnKickoutNotice" fails the test as well as a missing
  // status event.
  EXPECT_EQ(listener_.Events(), std::vector<std::string>{"OnNetStatusResp"});
}

// Holds the callback open with a gate, starts the removal on a second thread, and checks that it
// ends only after the gate opens.
TEST_F(PayloadConversion, RemoveListenerFromAnotherThreadWaitsForTheRunningCallback) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  // The hook runs before the listener takes its lock or records, so the callback is parked here
  // with no event recorded yet. A second call would throw from set_value, but just one item is
  // posted.
  listener_.onEvent = [&] {
    entered.set_value();
    gate.wait();
  };
  Post<JWCallBack::JWNetStatusResp, &JWCallBack::OnNetStatusResp>(JWCallBack::JWNetStatusResp());
  // The removal must not start before the callback is known to be running, or it would have
  // nothing to wait for and return at once.
  ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
  std::future<int32_t> removed =
      std::async(std::launch::async, [&] { return client_->RemoveListener(); });
  // The removal either returns at once or waits for the callback.
  EXPECT_TRUE(zarn_testing::WaitUntil([&] {
    return removed.wait_for(0s) == std::future_status::ready ||
           PMClientConcrete::ListenerRemovalsWaiting() == 1;
  }));
  // This decides the test: a removal that did not wait also ends the polling above, but its future
  // is ready by now and not timed out.
  EXPECT_EQ(removed.wait_for(0s), std::future_status::timeout);
  release.set_value();
  ASSERT_EQ(removed.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(removed.get(), 0);
  // The one event is recorded after the gate opens, so finding it once the removal has returned
  // shows that the removal waited for the callback's end.
  EXPECT_EQ(listener_.Events().size(), 1u);
}

TEST_F(PayloadConversion, RemoveListenerInsideACallbackSucceedsAtOnce) {
  // Starts at -1 so that a hook that never ran is not mistaken for the success value 0.
  std::atomic<int32_t> result{-1};
  listener_.onEvent = [&] { result = client_->RemoveListener(); };
  Post<JWCallBack::JWNetStatusResp, &JWCallBack::OnNetStatusResp>(JWCallBack::JWNetStatusResp());
  // The event still arrives: removal stops later callbacks, while the running one goes on to
  // record after its hook returns.
  ASSERT_TRUE(listener_.WaitForEvents(1));
  EXPECT_EQ(result, 0);
  // Changing the hook is fine at this point, since the event just waited for was recorded after
  // the hook had been read and run.
  listener_.onEvent = nullptr;
  Post<JWCallBack::JWNetStatusResp, &JWCallBack::OnNetStatusResp>(JWCallBack::JWNetStatusResp());
  // The flush item is delivered after the second payload: by then the removed
  // listener would have seen it.
  Flush();
  EXPECT_EQ(listener_.Events().size(), 1u);
}

// A listener releases the client from its callback, alone or while the host
// releases it too. The release returns, and the lock held around the callback
// outlives the client it frees (TSan: heap-use-after-free in its unlock; with
// the host's release, the two waited for each other for good).
TEST_F(PayloadConversion, AListenerThatReleasesTheClientReturns) {
  // Overrides the status callback without recording, so no event is counted and no listener lock
  // is held while the release runs. The test follows progress through promises.
  class ReleasingListener : public RecordingListener {
   public:
    void OnNetStatusResp(const PMNetStatusResp&) override { onStatus(); }
    std::function<void()> onStatus;
  };
  struct Case {
    const char* name;
    bool hostReleasesToo;
  } const kCases[] = {{"alone", false}, {"while the host releases", true}};
  // The process id keeps test programs that run side by side out of each other's folder.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("quillet_payload_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case starts empty, so the wait for "Uninit end" below cannot be met
    // by a line from the case before.
    testing_support::LogCapture log;
    ReleasingListener listener;
    // The first pass gets the fixture's client; the second creates a new one, as the first pass
    // released it.
    client_ = PMChatClientFactory::GetInstance();
    client_->SetListener(&listener);
    ASSERT_EQ(client_->Init("app", "key", folder.string()), 0);
    std::promise<void> go;
    std::shared_future<void> goSignal = go.get_future().share();
    auto entered = std::make_shared<std::promise<void>>();
    auto released = std::make_shared<std::promise<void>>();
    std::future<void> enteredSignal = entered->get_future();
    std::future<void> releasedSignal = released->get_future();
    // Captures by value, so the callback shares ownership of the promises and holds its own copy
    // of the gate. The order is fixed: report entry, wait for the test's go, release the client,
    // report the return.
    listener.onStatus = [=] {
      entered->set_value();
      goSignal.wait_for(std::chrono::seconds(30));
      PMChatClientFactory::ReleaseInstance();
      released->set_value();
    };
    Post<JWCallBack::JWNetStatusResp, &JWCallBack::OnNetStatusResp>(JWCallBack::JWNetStatusResp());
    ASSERT_EQ(enteredSignal.wait_for(10s), std::future_status::ready);
    std::future<void> hostRelease;
    if (c.hostReleasesToo) {
      hostRelease = std::async(std::launch::async, [] { PMChatClientFactory::ReleaseInstance(); });
      // The host's release holds the client until it has joined the delivery
      // thread.
      EXPECT_TRUE(zarn_testing::WaitUntil([&] { return log.Contains("Uninit end"); }));
    }
    // In the second case the callback is let go only once the host's release is under way, so that
    // the two releases overlap.
    go.set_value();
    const bool returned = releasedSignal.wait_for(20s) == std::future_status::ready;
    // An invalid future means that no host release was started, which counts as returned.
    const bool hostReturned =
        !hostRelease.valid() || hostRelease.wait_for(20s) == std::future_status::ready;
    if (!returned || !hostReturned) {
      // The threads wait for each other for good: nothing can end them.
      std::fprintf(stderr, "%s: a release did not return\n", c.name);
      // Leaving the test normally would hang as well: the destructor of a future from std::async
      // waits for its task.
      std::abort();
    }
    // The listener outlives the thread that called it.
    EXPECT_TRUE(zarn_testing::WaitUntil([] { return DeliveryThreadCount() == 0; }));
  }
  // The pointer from the loop refers to a released client, so the fixture gets a live one again
  // for its teardown.
  client_ = PMChatClientFactory::GetInstance();
  client_->SetListener(&listener_);
  std::filesystem::remove_all(folder);
}

// A listener releases the client from its callback and makes the next one on
// the same thread, which goes on running the old callback. The new client's
// callbacks are not held up by it, and releasing the new client from there
// returns (with one lock for every client, the new delivery thread waited for
// the old callback, which waited to join it: both hung).
TEST_F(PayloadConversion, ANewClientMadeInACallbackDeliversWhileThatCallbackRuns) {
  class FirstListener : public RecordingListener {
   public:
    void OnNetStatusResp(const PMNetStatusResp&) override { onStatus(); }
    std::function<void()> onStatus;
  };
  FirstListener first;
  RecordingListener second;
  // Replaces the fixture's listener, so the status item posted below reaches the callback that
  // swaps the clients.
  client_->SetListener(&first);
  auto delivered = std::make_shared<std::promise<bool>>();
  auto released = std::make_shared<std::promise<void>>();
  std::future<bool> deliveredSignal = delivered->get_future();
  std::future<void> releasedSignal = released->get_future();
  // The release comes first, so GetInstance makes a new client instead of returning the one whose
  // callback is running. The promises are shared by value; the second listener is a reference and
  // must outlive this callback, which the thread wait at the end ensures.
  first.onStatus = [&second, delivered, released] {
    PMChatClientFactory::ReleaseInstance();
    PMChatClientFactory::GetInstance()->SetListener(&second);
    Post<JWCallBack::JWNetStatusResp, &JWCallBack::OnNetStatusResp>(JWCallBack::JWNetStatusResp());
    // Blocks the old delivery thread for up to 10 seconds, so only the new client's own thread can
    // deliver the event in that time.
    delivered->set_value(second.WaitForEvents(1));
    PMChatClientFactory::ReleaseInstance();
    released->set_value();
  };
  Post<JWCallBack::JWNetStatusResp, &JWCallBack::OnNetStatusResp>(JWCallBack::JWNetStatusResp());
  // 20 seconds is longer than the 10 that the callback itself waits, so a missing delivery arrives
  // as false in the next check and not as a time-out here.
  ASSERT_EQ(deliveredSignal.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(deliveredSignal.get());
  if (releasedSignal.wait_for(20s) != std::future_status::ready) {
    // The threads wait for each other for good: nothing can end them.
    std::fprintf(stderr, "the release of the new client did not return\n");
    std::abort();
  }
  EXPECT_TRUE(zarn_testing::WaitUntil([] { return DeliveryThreadCount() == 0; }));
  client_ = PMChatClientFactory::GetInstance();
  client_->SetListener(&listener_);
}

}  // namespace
}  // namespace jw_chat
