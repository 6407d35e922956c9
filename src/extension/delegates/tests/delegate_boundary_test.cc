// What reaches a plug-in from the delegates when the system refuses a thread,
// and how a slow upload counts against the stall time-out.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "src/extension/delegates/extension_network_delegate_impl.h"
#include "src/extension/delegates/extension_thread_delegate_impl.h"
#include "testing/http/http_test_server.h"

namespace Corvane {
namespace {

using namespace std::chrono_literals;
using platform::cef::RefPtr;

// While it lives, every thread started with the default attributes (as
// std::thread starts them) asks for a stack no system can give, so the start
// fails the way it does when the system runs out of threads.
class ScopedRefusedThreads {
 public:
  ScopedRefusedThreads() {
    pthread_attr_t current;
    // Reads the process-wide default, not this thread's own attributes, so that the destructor can
    // put the same size back.
    pthread_getattr_default_np(&current);
    pthread_attr_getstacksize(&current, &stack_size_);
    pthread_attr_destroy(&current);
    // 2^46 bytes is 64 TiB.
    SetDefaultStackSize(size_t{1} << 46);
  }
  ~ScopedRefusedThreads() { SetDefaultStackSize(stack_size_); }

 private:
  static void SetDefaultStackSize(size_t size) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, size);
    // The default holds for the whole process, so while the object lives other code that starts
    // threads is refused as well. Keep its scope small.
    pthread_setattr_default_np(&attributes);
    pthread_attr_destroy(&attributes);
  }
  size_t stack_size_ = 0;
};

// Counts its runs. The counter is atomic because Run is called on the host thread while the test
// reads it from its own.
class CountingTask : public zarn::extension::IExtensionTask {
 public:
  void Run(int) override { ++runs; }
  std::atomic<int> runs{0};
};

// Keeps the final answer of a request and lets the test wait for it. The callback may come from
// another thread or from inside StartRequest, so the fields are written under the mutex.
class RecordingClient : public zarn::extension::IExtensionNetworkDelegate::RequestClient {
 public:
  void OnComplete(int error_code, const char* headers, int length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++completions;
    error = error_code;
    // The parameter hides the member of the same name, hence this->. The text is taken by its
    // length and need not end in a NUL.
    this->headers.assign(headers, static_cast<size_t>(length));
    changed_.notify_all();
  }
  void OnData(const void*, int) override {}
  void OnProgress(int64_t, int64_t) override {}
  bool WaitComplete(std::chrono::milliseconds timeout = 10s) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate makes the wait return at once when the completion came before the wait began.
    return changed_.wait_for(lock, timeout, [this] { return completions > 0; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int completions = 0;
  // Starts at 1 so that a reported success, 0, differs from no report at all.
  int error = 1;
  std::string headers;
};

int Get(ExtensionNetworkDelegateImpl* delegate, const std::string& url, RecordingClient* client) {
  const std::string options = "{\"method\":\"GET\"}";
  return delegate->StartRequest(url.c_str(), static_cast<int>(url.size()), options.c_str(),
                                static_cast<int>(options.size()), "", 0, client);
}

TEST(DelegateBoundary, RefusedHostThreadAnswersNoThreadAndTheNextOneWorks) {
  RefPtr<ExtensionThreadDelegateImpl> threads(new ExtensionThreadDelegateImpl());
  CountingTask task;
  {
    ScopedRefusedThreads refused;
    EXPECT_EQ(ExtensionThreadDelegateImpl::kNoThread, threads->CreateThread());
    // Id 0 is in neither map, so these three calls return without effect. The final run count of 1
    // also shows that this post never ran the task.
    threads->PostTask(ExtensionThreadDelegateImpl::kNoThread, &task);
    threads->WaitForIdle(ExtensionThreadDelegateImpl::kNoThread);
    threads->DestroyThread(ExtensionThreadDelegateImpl::kNoThread);
  }
  // The refused start used id 11 up.
  const int id = threads->CreateThread();
  EXPECT_EQ(12, id);
  threads->PostTask(id, &task);
  // Has to come before DestroyThread, which clears the running flag and would make a task that is
  // still queued be skipped.
  threads->WaitForIdle(id);
  threads->DestroyThread(id);
  EXPECT_EQ(1, task.runs.load());
}

TEST(DelegateBoundary, RefusedIoThreadEndsTheRequestAndALaterRequestRuns) {
  ::zarn_testing::HttpTestServer server;
  ASSERT_EQ(server.Start(), ::zarn_testing::HttpTestServer::kOk);
  server.Serve("GET", "/ok", ::zarn_testing::HttpResponse::Text(200, "hello"));
  RefPtr<ExtensionNetworkDelegateImpl> network(new ExtensionNetworkDelegateImpl());
  RecordingClient refused_client;
  int refused_id;
  {
    ScopedRefusedThreads refused;
    // The delegate was built before threads were refused, so the refusal meets the request itself
    // and not the constructor.
    refused_id = Get(network.get(), server.Url("/ok"), &refused_client);
  }
  // Answered inside StartRequest: nothing is left waiting.
  EXPECT_EQ(1, refused_id);
  // Read without waiting: the completion has to be there as soon as StartRequest returns.
  EXPECT_EQ(1, refused_client.completions);
  EXPECT_EQ(kNetErrorFailed, refused_client.error);
  EXPECT_EQ("null\n", refused_client.headers);
  network->ReleaseRequest(refused_id);
  EXPECT_TRUE(server.RequestsTo("/ok").empty());

  RecordingClient client;
  // Uses the same delegate again, to show that one failed thread start does not spoil later
  // requests.
  int id = Get(network.get(), server.Url("/ok"), &client);
  ASSERT_TRUE(client.WaitComplete());
  EXPECT_EQ(0, client.error);
  network->ReleaseRequest(id);
  EXPECT_EQ(1u, server.RequestsTo("/ok").size());
}

// One HTTP/1.1 exchange on 127.0.0.1 whose reader takes the request body in
// bursts with pauses: each pause is shorter than the stall time-out, together
// they are longer.
class PausingReader {
 public:
  PausingReader(size_t burst_bytes, std::chrono::milliseconds pause, int pauses)
      : burst_bytes_(burst_bytes), pause_(pause), pauses_(pauses) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at 0, so the system picks a free one, and getsockname below reads it back
    // for Url.
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Listening starts before the thread does, so a client can connect as soon as the constructor
    // returns.
    listen(listener_, 1);
    thread_ = std::thread(&PausingReader::Serve, this);
  }
  ~PausingReader() {
    // Wakes an accept that is still blocked because no client came; otherwise the join would hang.
    // The descriptor is closed only after the join, so Serve never works on a closed or reused
    // number.
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/upload"; }
  size_t body_bytes() const { return body_bytes_.load(); }

 private:
  void Serve() {
    int connection = accept(listener_, nullptr, nullptr);
    if (connection < 0)
      return;
    timeval timeout{10, 0};
    // A client that goes silent makes recv fail after 10 s, so Serve ends and the destructor's
    // join can return.
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    std::string received;
    char buffer[65536];
    size_t header_end;
    // The request head may arrive in several pieces, so reading goes on until the blank line that
    // ends it.
    while ((header_end = received.find("\r\n\r\n")) == std::string::npos) {
      ssize_t count = recv(connection, buffer, sizeof(buffer), 0);
      if (count <= 0) {
        close(connection);
        return;
      }
      received.append(buffer, static_cast<size_t>(count));
    }
    const std::string head = received.substr(0, header_end);
    size_t length_at = head.find("Content-Length: ");
    // 16 is the length of "Content-Length: ". The match is case-sensitive, and a request without
    // the header counts as having no body.
    size_t content_length =
        length_at == std::string::npos ? 0 : std::stoul(head.substr(length_at + 16));
    // A client that sent this header may hold the body back until it gets the interim answer.
    if (head.find("Expect: 100-continue") != std::string::npos)
      send(connection, "HTTP/1.1 100 Continue\r\n\r\n", 25, MSG_NOSIGNAL);
    // Body bytes that came along with the head count too: 1000 bytes received with the blank line
    // found at 200 leave 1000 - 200 - 4 = 796.
    size_t body = received.size() - header_end - 4;
    size_t in_burst = body;
    int pauses_left = pauses_;
    while (body < content_length) {
      // With the test's numbers the reader sleeps 250 ms after each 6 MiB or slightly more, six
      // times, and then takes the rest without pausing.
      if (in_burst >= burst_bytes_ && pauses_left > 0) {
        std::this_thread::sleep_for(pause_);
        in_burst = 0;
        --pauses_left;
      }
      ssize_t count = recv(connection, buffer, sizeof(buffer), 0);
      if (count <= 0)
        break;
      body += static_cast<size_t>(count);
      in_burst += static_cast<size_t>(count);
    }
    // Stored before the answer goes out, so a test that has seen the completion reads the final
    // count.
    body_bytes_ = body;
    static const char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    // The size leaves out the string's closing NUL. MSG_NOSIGNAL turns a client that has already
    // gone into an error instead of a process-ending SIGPIPE.
    send(connection, kAnswer, sizeof(kAnswer) - 1, MSG_NOSIGNAL);
    close(connection);
  }

  const size_t burst_bytes_;
  const std::chrono::milliseconds pause_;
  const int pauses_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<size_t> body_bytes_{0};
  std::thread thread_;
};

// Loopback buffers hold a few megabytes, so the body is large enough that the
// sender blocks in every pause.
TEST(DelegateBoundary, SlowUploadIsNotCutByTheStallTimeOut) {
  constexpr size_t kBody = 48u << 20;
  // Six pauses of 250 ms add up to 1500 ms. The 700 ms stall bound below lies between one pause
  // and that sum, so only a bound that restarts with upload activity lets the request finish.
  PausingReader reader(6u << 20, 250ms, 6);
  ExtensionNetworkDelegateImpl::Settings settings;
  settings.connect_timeout_ms = 2000;
  settings.stall_timeout_ms = 700;
  RefPtr<ExtensionNetworkDelegateImpl> network(new ExtensionNetworkDelegateImpl(settings));
  RecordingClient client;
  const std::string url = reader.Url();
  const std::string options = "{\"method\":\"POST\"}";
  const std::string body(kBody, 'u');
  const auto started = std::chrono::steady_clock::now();
  int id = network->StartRequest(url.c_str(), static_cast<int>(url.size()), options.c_str(),
                                 static_cast<int>(options.size()), body.c_str(),
                                 static_cast<int>(body.size()), &client);
  ASSERT_TRUE(client.WaitComplete(30s));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(0, client.error);
  EXPECT_NE(std::string::npos, client.headers.find("\":status\" : \"200\"")) << client.headers;
  EXPECT_EQ(kBody, reader.body_bytes());
  // Without upload activity the transfer would have ended after 700 ms.
  EXPECT_GT(took, 1000ms);
  network->ReleaseRequest(id);
}

}  // namespace
}  // namespace Corvane
