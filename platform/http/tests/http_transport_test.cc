/*
 * Runs PerformHttpRequest over tables of cases and compares the returned code, the response and,
 * for uploads, the body the peer received. Cases that must fail before an answer use a loopback
 * port that refuses connections; the timing and upload cases talk to an HttpTestServer started
 * inside the test. Timing cases pair a silent route with a slow one, so that both ends of the
 * stall limit are held. Upload cases share one temporary file and differ only in the range they
 * announce. Header lookup is tested on a hand-filled response, without any transfer.
 */
#include "platform/http/http_transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "testing/http/http_test_server.h"

namespace net {
namespace {

// A loopback port bound but not listening, so a connection is refused at once.
class RefusingPort {
 public:
  // The port in the zeroed address is 0, so bind lets the kernel choose a free one and getsockname
  // reads back which it was. The descriptor stays open for the object's lifetime, which keeps the
  // port taken; the object must therefore outlive the requests aimed at it.
  RefusingPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~RefusingPort() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(HttpTransport, FailuresBeforeAnyAnswer) {
  RefusingPort refusing;
  std::string port = std::to_string(refusing.port());
  // Already true when the request is made. The URL of that case points at the refusing port, so a
  // transport that ignored the flag would report kHttpConnectFailed instead of kHttpAborted.
  std::atomic<bool> aborted{true};
  struct Case {
    const char* label;
    HttpRequest request;
    int error;
  } cases[] = {
      {"empty url", HttpRequest{}, kHttpInvalidRequest},
      {"other scheme",
       [] {
         HttpRequest r;
         r.url = "ftp://127.0.0.1/x";
         return r;
       }(),
       kHttpInvalidRequest},
      {"refused",
       [&] {
         HttpRequest r;
         r.url = "http://127.0.0.1:" + port + "/";
         return r;
       }(),
       kHttpConnectFailed},
      // The pinned name is never looked up; the pin decides the address.
      {"pinned name refused",
       [&] {
         HttpRequest r;
         r.url = "https://time.zarnclient.example:" + port + "/";
         // libcurl's host:port:address form. The port has to equal the one in the URL, or the
         // entry does not apply to this request.
         r.resolve = {"time.zarnclient.example:" + port + ":127.0.0.1"};
         return r;
       }(),
       kHttpConnectFailed},
      {"aborted before start",
       [&] {
         HttpRequest r;
         r.url = "http://127.0.0.1:" + port + "/";
         r.abort = &aborted;
         return r;
       }(),
       kHttpAborted},
  };
  for (const Case& c : cases) {
    HttpResponse response;
    // Filled in beforehand so that the empty-body check below proves the call clears what an
    // earlier use left in the response.
    response.body = "stale";
    EXPECT_EQ(c.error, PerformHttpRequest(c.request, &response)) << c.label;
    EXPECT_EQ(c.error, response.error) << c.label;
    EXPECT_EQ(0, response.status) << c.label;
    EXPECT_TRUE(response.body.empty()) << c.label;
    EXPECT_FALSE(response.error_message.empty()) << c.label;
  }
}

// A server that takes the request and then sends nothing: libcurl's own
// low-speed check still counts the request body it sent, so only the stall
// watch ends the wait before the server's answer.
TEST(HttpTransport, StallLimitCoversTheWaitForTheFirstByte) {
  zarn_testing::HttpTestServer server;
  ASSERT_EQ(zarn_testing::HttpTestServer::kOk, server.Start());
  zarn_testing::HttpRouteOptions silent;
  silent.delay = std::chrono::milliseconds(5000);
  server.Serve("POST", "/silent", zarn_testing::HttpResponse::Text(200, "late"), silent);
  server.Serve("GET", "/silent", zarn_testing::HttpResponse::Text(200, "late"), silent);
  // A slow but live answer keeps going.
  zarn_testing::HttpRouteOptions trickle;
  // The 16 bytes go out as four chunks with 300 ms pauses. Each pause is well under the 1000 ms
  // limit set below, so the limit must measure silence and start again with new bytes.
  trickle.throttle_chunk_bytes = 4;
  trickle.throttle_pause = std::chrono::milliseconds(300);
  server.Serve("GET", "/trickle", zarn_testing::HttpResponse::Text(200, "0123456789abcdef"), trickle);

  struct Case {
    const char* method;
    const char* path;
    int error;
  } const kCases[] = {
      {"POST", "/silent", kHttpTimedOut},
      {"GET", "/silent", kHttpTimedOut},
      {"GET", "/trickle", kHttpOk},
  };
  for (const Case& c : kCases) {
    HttpRequest request;
    request.method = c.method;
    request.url = server.Url(c.path);
    request.body = std::string(c.method) == "POST" ? std::string(300, 'x') : std::string();
    request.low_speed_timeout_ms = 1000;
    HttpResponse response;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.error, PerformHttpRequest(request, &response)) << c.method << c.path;
    if (c.error == kHttpTimedOut) {
      EXPECT_EQ(28, response.curl_code);  // CURLE_OPERATION_TIMEDOUT
      // The limit is 1000 ms and the server answers after 5000 ms. Ending below 4000 ms shows that
      // the limit stopped the wait, with room for a slow machine.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
    } else {
      EXPECT_EQ("0123456789abcdef", response.body);
    }
  }
}

TEST(HttpTransport, HeaderLookupIgnoresCase) {
  HttpResponse response;
  // Two names that differ only in case: the lookup gives the first in list order, not the one
  // spelled exactly like the argument.
  response.headers = {{"X-Log-RequestId", "abc"}, {"x-log-requestid", "second"}};
  EXPECT_EQ("abc", response.GetHeader("x-log-requestid"));
  EXPECT_EQ("", response.GetHeader("missing"));
}

TEST(HttpTransport, BodyStreamsFromADescriptor) {
  zarn_testing::HttpTestServer server;
  ASSERT_EQ(zarn_testing::HttpTestServer::kOk, server.Start());
  server.Handle("PUT", "/object",
                [](const zarn_testing::HttpRequest&) { return zarn_testing::HttpResponse::Text(200, "ok"); });
  FILE* file = tmpfile();
  ASSERT_NE(nullptr, file);
  // The pattern repeats every 256 bytes, and the slice offset 1000 is no multiple of that: the
  // slice starts with 7000 mod 256 = 88, the file with 0. A transport that ignored the offset
  // would send visibly different bytes.
  std::string bytes(300000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(i * 7);
  ASSERT_EQ(bytes.size(), fwrite(bytes.data(), 1, bytes.size(), file));
  // The request reads through the descriptor and cannot see bytes still in the stdio buffer. After
  // the flush the descriptor's own position is at the end of the file, so the cases also show that
  // body_fd_offset decides where reading starts.
  fflush(file);
  int fd = fileno(file);

  struct Case {
    const char* name;
    int64_t offset, length;
    int error;
  } cases[] = {
      {"whole file", 0, static_cast<int64_t>(bytes.size()), kHttpOk},
      {"a slice", 1000, 5000, kHttpOk},
      {"empty", 0, 0, kHttpOk},
      // The file ends before the announced length: the transfer fails instead of
      // sending a body that does not match its Content-Length.
      {"longer than the file", 0, static_cast<int64_t>(bytes.size()) + 10, kHttpTransferFailed},
  };
  for (const Case& c : cases) {
    // Every case uses the same route; clearing keeps the expected count at 1 and makes
    // Requests()[0] the request of this case.
    server.ClearRequests();
    HttpRequest request;
    request.method = "PUT";
    request.url = server.Url("/object");
    request.body_fd = fd;
    request.body_fd_offset = c.offset;
    request.body_fd_length = c.length;
    request.total_timeout_ms = 10000;
    // In libcurl a header name with nothing after the colon removes that header, so the upload
    // does not wait for a "100 Continue" answer.
    request.headers = {"Expect:"};
    HttpResponse response;
    EXPECT_EQ(c.error, PerformHttpRequest(request, &response)) << c.name;
    if (c.error == kHttpOk) {
      // ASSERT rather than EXPECT, because the next line indexes the first request and needs one
      // to be there.
      ASSERT_EQ(1u, server.RequestCount("/object")) << c.name;
      EXPECT_EQ(bytes.substr(c.offset, c.length), server.Requests()[0].body) << c.name;
      EXPECT_EQ("ok", response.body);
    }
  }
  fclose(file);
}

}  // namespace
}  // namespace net
