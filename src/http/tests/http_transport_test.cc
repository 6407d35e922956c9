/*
 * Checks how PerformHttpRequest reports requests that fail before any HTTP answer, and how a
 * response looks up its headers. The failures need no server: a table pairs each request with its
 * expected code, and the connecting ones aim at the port held by RefusingPort.
 */
#include "src/http/http_transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace net {
namespace {

// A loopback port bound but not listening, so a connection is refused at once.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so bind lets the system pick a free one and getsockname reads back
    // which. The socket stays open until destruction, which keeps the port from being given to
    // another program during the test.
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
  // Already set when the request starts. The aborted case aims at the refusing port too, so
  // kHttpAborted instead of kHttpConnectFailed shows that the flag is honoured before connecting.
  std::atomic<bool> aborted{true};
  struct Case {
    const char* label;
    HttpRequest request;
    int error;
  } cases[] = {
      {"empty url", HttpRequest{}, kHttpInvalidRequest},
      {"other scheme", [] { HttpRequest r; r.url = "ftp://127.0.0.1/x"; return r; }(),
       kHttpInvalidRequest},
      {"refused", [&] { HttpRequest r; r.url = "http://127.0.0.1:" + port + "/"; return r; }(),
       kHttpConnectFailed},
      // The pinned name is never looked up; the pin decides the address.
      {"pinned name refused",
       [&] {
         HttpRequest r;
         r.url = "https://time.zarnclient.example:" + port + "/";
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
    // Stands for text left from an earlier use; a failed request must clear it.
    response.body = "stale";
    EXPECT_EQ(c.error, PerformHttpRequest(c.request, &response)) << c.label;
    EXPECT_EQ(c.error, response.error) << c.label;
    EXPECT_EQ(0, response.status) << c.label;
    EXPECT_TRUE(response.body.empty()) << c.label;
    EXPECT_FALSE(response.error_message.empty()) << c.label;
  }
}

TEST(HttpTransport, HeaderLookupIgnoresCase) {
  HttpResponse response;
  // Names that differ only in case are the same header, and the first one wins.
  response.headers = {{"X-Log-RequestId", "abc"}, {"x-log-requestid", "second"}};
  EXPECT_EQ("abc", response.GetHeader("x-log-requestid"));
  EXPECT_EQ("", response.GetHeader("missing"));
}

}  // namespace
}  // namespace net
