/*
 * Drives the network delegate against local HTTP servers and checks what a plug-in's request
 * client is told. StartRequest returns an id, the answer arrives later through OnData, OnProgress
 * and OnComplete on another thread, and ReleaseRequest ends the calls. A client on the test's
 * stack therefore has to be released before it goes out of scope. Ids count up from 1 in each
 * delegate, and a request that is dropped for bad options uses one up too. The tests cover good
 * requests, failures, release in mid-transfer and lock order.
 */
#include "src/extension/delegates/extension_network_delegate_impl.h"

#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/http/http_test_server.h"
#include "testing/support/wait_until.h"

namespace Corvane {
namespace {

using namespace std::chrono_literals;
using platform::cef::RefPtr;

// Collects what one request reports. The callbacks write under the mutex, as they run on the
// delegate's thread while the test looks on; only a completion wakes the waiter.
class RecordingClient : public zarn::extension::IExtensionNetworkDelegate::RequestClient {
 public:
  void OnComplete(int error_code, const char* headers, int length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++completions;
    error = error_code;
    this->headers.assign(headers, static_cast<size_t>(length));
    changed_.notify_all();
  }
  void OnData(const void* data, int length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The piece is raw bytes with a length, not a NUL-terminated string, and pieces are joined in
    // the order they come.
    body.append(static_cast<const char*>(data), static_cast<size_t>(length));
    ++data_calls;
  }
  void OnProgress(int64_t, int64_t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++progress_calls;
  }
  bool WaitComplete(std::chrono::milliseconds timeout = 5s) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return completions > 0; });
  }
  // One total for all kinds of calls: tests use it to see that a transfer has begun, and that
  // nothing more comes after a release.
  int calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return completions + data_calls + progress_calls;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  // error starts at 1, which neither a success (0) nor a network failure (negative) reports.
  int completions = 0, data_calls = 0, progress_calls = 0, error = 1;
  std::string headers, body;
};

// Sends a request with the texts' own lengths. A non-negative options_length replaces the real
// one, so a test can hand over options that are cut short.
int Start(ExtensionNetworkDelegateImpl* delegate,
          const std::string& url,
          const std::string& options,
          const std::string& body,
          RecordingClient* client,
          int options_length = -1) {
  return delegate->StartRequest(
      url.c_str(), static_cast<int>(url.size()), options.c_str(),
      options_length < 0 ? static_cast<int>(options.size()) : options_length, body.c_str(),
      static_cast<int>(body.size()), client);
}

// A loaded machine (a sanitizer build among many tests) can hold a loopback
// answer's next piece for a second or more: only the test of the stall bound
// itself runs with a short one.
ExtensionNetworkDelegateImpl::Settings TestSettings(int64_t stall_timeout_ms = 60000) {
  ExtensionNetworkDelegateImpl::Settings settings;
  settings.connect_timeout_ms = 2000;
  settings.stall_timeout_ms = stall_timeout_ms;
  return settings;
}

class NetworkDelegateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(server_.Start(), ::zarn_testing::HttpTestServer::kOk);
    server_.Serve("GET", "/ok", ::zarn_testing::HttpResponse::Text(200, "hello"));
    server_.Serve("POST", "/ok", ::zarn_testing::HttpResponse::Text(200, "posted"));
    server_.Serve("GET", "/404", ::zarn_testing::HttpResponse::Text(404, "missing"));
    server_.Serve("GET", "/500", ::zarn_testing::HttpResponse::Text(500, "broken"));
    ::zarn_testing::HttpRouteOptions slow;
    slow.delay = 3000ms;
    server_.Serve("GET", "/stall", ::zarn_testing::HttpResponse::Text(200, "late"), slow);
    ::zarn_testing::HttpRouteOptions trickle;
    // 4000 bytes in pieces of 100 with 50 ms between them make 40 pieces and about 2 s, long
    // enough to act in the middle of the transfer.
    trickle.throttle_chunk_bytes = 100;
    trickle.throttle_pause = 50ms;
    server_.ServeBody("/trickle", std::string(4000, 'x'), trickle);
    // Each test gets its own delegate, so the ids it expects start at 1 again.
    delegate_ = new ExtensionNetworkDelegateImpl(TestSettings());
  }

  ::zarn_testing::HttpTestServer server_;
  RefPtr<ExtensionNetworkDelegateImpl> delegate_;
};

// One row of the request table. When completes is false the client must hear nothing at all, and
// the expected answer fields are not looked at.
struct NetworkCase {
  const char* name;
  std::string path;
  std::string options;
  int options_length;  // -1: the whole text
  std::string body;
  bool completes;
  int error;
  std::string status;  // the ":status" member; empty: headers "null"
  std::string server_method;
  std::string server_body;
  std::string server_header;  // "name: value" expected on the server
};

TEST_F(NetworkDelegateTest, RequestTable) {
  // In the row with length 8, {"method":"GET"} is cut to {"method, which is not valid JSON, so the
  // request is dropped although the full text would be fine.
  const NetworkCase cases[] = {
      {"GET given as get", "/ok", "{\"method\":\"get\"}", -1, "", true, 0, "200", "GET", "", ""},
      {"POST with a body and one header", "/ok", "{\"method\":\"POST\",\"X-Test\":\"v1\"}", -1,
       "payload", true, 0, "200", "POST", "payload", "X-Test: v1"},
      {"numbers are header text, objects are skipped", "/ok",
       "{\"method\":\"GET\",\"X-Num\":5,\"X-Obj\":{\"a\":1}}", -1, "", true, 0, "200", "GET", "",
       "X-Num: 5"},
      {"a body given with GET is not sent", "/ok", "{\"method\":\"GET\"}", -1, "ignored", true, 0,
       "200", "GET", "", ""},
      {"options cut by their length", "/ok", "{\"method\":\"GET\"}", 8, "", false, 0, "", "", "",
       ""},
      {"options without method", "/ok", "{\"X-Test\":\"v\"}", -1, "", false, 0, "", "", "", ""},
      {"404 finishes with code 0", "/404", "{\"method\":\"GET\"}", -1, "", true, 0, "404", "GET",
       "", ""},
      {"500 finishes with code 0", "/500", "{\"method\":\"GET\"}", -1, "", true, 0, "500", "GET",
       "", ""},
  };
  int expected_id = 0;
  for (const NetworkCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each row, so the request counts below concern this row alone.
    server_.ClearRequests();
    RecordingClient client;
    int id =
        Start(delegate_.get(), server_.Url(c.path), c.options, c.body, &client, c.options_length);
    EXPECT_EQ(id, ++expected_id);
    if (!c.completes) {
      // The IO thread takes requests in order: once a later one has finished,
      // this one has had its turn.
      RecordingClient later;
      EXPECT_EQ(Start(delegate_.get(), server_.Url("/ok"), "{\"method\":\"GET\"}", "", &later),
                ++expected_id);
      ASSERT_TRUE(later.WaitComplete());
      EXPECT_EQ(client.calls(), 0);
      // The one request seen is the later one; the dropped request never reached the server.
      EXPECT_EQ(server_.Requests().size(), 1u);
      delegate_->ReleaseRequest(id);
      delegate_->ReleaseRequest(expected_id);
      continue;
    }
    ASSERT_TRUE(client.WaitComplete());
    EXPECT_EQ(client.error, c.error);
    EXPECT_NE(client.headers.find("\":status\" : \"" + c.status + "\""), std::string::npos)
        << client.headers;
    auto requests = server_.RequestsTo(c.path);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, c.server_method);
    EXPECT_EQ(requests[0].body, c.server_body);
    if (!c.server_header.empty()) {
      // Splits the expected header at its first ": ", so "X-Num: 5" is looked up as X-Num and
      // compared with 5.
      size_t colon = c.server_header.find(": ");
      EXPECT_EQ(requests[0].Header(c.server_header.substr(0, colon)),
                c.server_header.substr(colon + 2));
    }
    // Holds for each completed row, but matters for the one that gives X-Obj an object as its
    // value.
    EXPECT_TRUE(requests[0].Header("X-Obj").empty());
    delegate_->ReleaseRequest(id);
  }
}

TEST_F(NetworkDelegateTest, FailuresGiveNegativeCodes) {
  ::zarn_testing::HttpTestServer closed;
  // Starting and stopping a server yields a port that was just free and now has no listener, so
  // connecting to it is refused.
  ASSERT_EQ(closed.Start(), ::zarn_testing::HttpTestServer::kOk);
  std::string refused_url = closed.Url("/x");
  closed.Stop();
  struct Case {
    const char* name;
    std::string url;
    bool cancel;
    int error;
  };
  // The stalling route answers after 3 s: ten times this bound.
  RefPtr<ExtensionNetworkDelegateImpl> delegate(new ExtensionNetworkDelegateImpl(TestSettings(300)));
  const Case cases[] = {
      {"refused connection", refused_url, false, kNetErrorConnectionRefused},
      {"stalling server", server_.Url("/stall"), false, kNetErrorTimedOut},
      {"cancel", server_.Url("/stall"), true, kNetErrorAborted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingClient client;
    int id = Start(delegate.get(), c.url, "{\"method\":\"GET\"}", "", &client);
    // Cancelling still ends in OnComplete, with the aborted code. That sets it apart from
    // ReleaseRequest, after which the client hears nothing.
    if (c.cancel)
      delegate->CancelRequest(id);
    ASSERT_TRUE(client.WaitComplete());
    EXPECT_EQ(client.error, c.error);
    EXPECT_EQ(client.headers, "null\n");
    delegate->ReleaseRequest(id);
  }
}

TEST_F(NetworkDelegateTest, ReleaseDuringATransferStopsAllCalls) {
  RecordingClient client;
  int id = Start(delegate_.get(), server_.Url("/trickle"), "{\"method\":\"GET\"}", "", &client);
  // Without this wait the release could come before the first piece, and the test would show
  // nothing about a running transfer.
  ASSERT_TRUE(::zarn_testing::WaitUntil([&] { return client.calls() > 0; }));
  delegate_->ReleaseRequest(id);
  // Taken once ReleaseRequest has returned: from here on the total must not change, not even
  // through a call that was already under way.
  int calls = client.calls();
  EXPECT_GT(calls, 0);
  // The same answer, asked for after the release, ends after the released one
  // would have: every piece and the end of that one have had their turn by then.
  RecordingClient later;
  int later_id = Start(delegate_.get(), server_.Url("/trickle"), "{\"method\":\"GET\"}", "", &later);
  // The whole trickled answer takes about 2 s by itself, hence more than the usual 5 s of
  // patience.
  ASSERT_TRUE(later.WaitComplete(10s));
  EXPECT_EQ(client.calls(), calls);
  EXPECT_EQ(client.completions, 0);
  delegate_->ReleaseRequest(later_id);
}

// A plug-in that starts a second request from inside OnData while another
// thread releases the first: the two locks must never be taken in opposite
// order. OnData (which holds the request's lock) waits until the releasing
// thread is blocked inside ReleaseRequest, then starts the second request;
// were the delegate's lock held across the release, that start would wait for
// ever.
class ChainingClient : public RecordingClient {
 public:
  void OnData(const void* data, int length) override {
    // Recorded first, because the releasing thread waits for calls() to rise. The base method has
    // let go of the client's own mutex by the time the wait below begins, so calls() does not
    // block.
    RecordingClient::OnData(data, length);
    // Only the first piece starts a follow-up. Ids begin at 1, so 0 safely means that none was
    // started yet.
    if (follow_up_id != 0)
      return;
    ::zarn_testing::WaitUntil([this] {
      // Zero until the releasing thread is about to call ReleaseRequest. After that, a sleeping
      // thread is taken as one blocked on the request's lock.
      const pid_t tid = releaser_tid.load();
      return tid != 0 && ::zarn_testing::ThreadIsAsleep(tid);
    });
    follow_up_id = Start(delegate, url, "{\"method\":\"GET\"}", "", &follower);
  }
  ExtensionNetworkDelegateImpl* delegate = nullptr;
  std::string url;
  RecordingClient follower;
  // Atomic because the releasing thread writes it while OnData polls it on the delegate's thread.
  std::atomic<pid_t> releaser_tid{0};
  int follow_up_id = 0;
};

TEST_F(NetworkDelegateTest, StartFromOnDataWhileAnotherThreadReleasesFinishes) {
  ChainingClient client;
  client.delegate = delegate_.get();
  client.url = server_.Url("/ok");
  int id = Start(delegate_.get(), server_.Url("/trickle"), "{\"method\":\"GET\"}", "", &client);
  std::atomic<bool> released{false};
  std::thread releaser([&] {
    ::zarn_testing::WaitUntil([&] { return client.calls() > 0; });
    // The kernel's thread id, not the pthread handle, is what the check for a sleeping thread is
    // given. It is stored right before the release, to keep the gap between the two short.
    client.releaser_tid = static_cast<pid_t>(syscall(SYS_gettid));
    delegate_->ReleaseRequest(id);
    released = true;
  });
  if (!::zarn_testing::WaitUntil([&] { return released.load(); })) {
    // The two threads wait for each other for good: nothing can end them.
    ADD_FAILURE() << "release blocked: lock order dead-lock";
    // _Exit flushes no streams, so the failure message has to be pushed out first. Returning
    // normally is no way out either: destroying a thread that is still joinable ends the process.
    fflush(stdout);
    std::_Exit(1);
  }
  releaser.join();
  // ReleaseRequest could return only after OnData had let go of the request's lock, so
  // follow_up_id has its final value here.
  EXPECT_NE(client.follow_up_id, 0);
  // The follower is a member of client, so its request has to be released before client is
  // destroyed.
  delegate_->ReleaseRequest(client.follow_up_id);
}

TEST(NetworkDelegate, WorksOnItsOwnWithoutAHost) {
  ::zarn_testing::HttpTestServer server;
  ASSERT_EQ(server.Start(), ::zarn_testing::HttpTestServer::kOk);
  server.Serve("GET", "/a", ::zarn_testing::HttpResponse::Text(200, "body"));
  // Built with the default settings and without the fixture, to show that the delegate needs no
  // other set-up.
  RefPtr<ExtensionNetworkDelegateImpl> delegate(new ExtensionNetworkDelegateImpl());
  RecordingClient client;
  int id = Start(delegate.get(), server.Url("/a"), "{\"method\":\"GET\"}", "", &client);
  ASSERT_TRUE(client.WaitComplete());
  // Read without the mutex: the completion comes after the last piece, so the body no longer
  // changes.
  EXPECT_EQ(client.body, "body");
  EXPECT_EQ(client.error, 0);
  delegate->ReleaseRequest(id);
}

}  // namespace
}  // namespace Corvane
