/*
 * Runs HttpConnectionWin against a local test server and judges it by the requests the server
 * recorded and by what is left on disk. The POST tests compare the returned text and the recorded
 * headers. The download tests put a target file of known bytes in a temporary folder, call
 * Download, then check the file, the resume offset and the requests. Recorded requests pile up in
 * the server, so the table loops clear them before every case.
 */
#include "src/http/http_connection_win.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "src/http/resumable_download.h"
#include "testing/http/http_test_server.h"
#include "testing/support/temp_folder.h"

namespace Corvane {
namespace {

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// alike here.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The i / 251 term shifts the letters by one every 251 bytes, so the text is not a plain 26-byte
// cycle. Byte 0 is 'a' and byte 1000 is 'j' ((7000 + 3) % 26 = 9), so a whole body appended after
// 1000 kept bytes would not pass for a resumed one.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return bytes;
}

class RecordingListener : public HttpConnection::ProgressListener {
 public:
  void OnProgress(int percent) override { reports.push_back(percent); }
  std::vector<int> reports;
};

// The low-speed limit of 1000 ms has to end a silent transfer: the total of 10000 ms is longer
// than the 5500 ms the stall test allows, and the silent route answers only after 6000 ms.
HttpConnectionOptions ShortOptions() {
  HttpConnectionOptions options;
  options.connect_timeout_ms = 2000;
  options.total_timeout_ms = 10000;
  options.low_speed_timeout_ms = 1000;
  return options;
}

TEST(HttpConnectionPost, SendsTheFormOrExactlyTheGivenHeaderLines) {
  zarn_testing::HttpTestServer server;
  ASSERT_EQ(zarn_testing::HttpTestServer::kOk, server.Start());
  server.Handle("POST", "/form", [](const zarn_testing::HttpRequest& request) {
    // Echoes the number of bytes, so the large body must arrive whole to give "got 1572864".
    return zarn_testing::HttpResponse::Text(200, "got " + std::to_string(request.body.size()));
  });
  server.Serve("POST", "/broken", zarn_testing::HttpResponse::Text(500, "server says no"));
  const std::string big_body(1536 * 1024, 'b');  // large enough for libcurl to want Expect

  // An empty |answer| also means that nothing may reach the server, as for an empty URL or body.
  // Given header lines replace the default form type instead of adding to it.
  struct Case {
    const char* label;
    std::string url;
    std::string body;
    std::string header_lines;
    std::string answer;
    // Header name -> expected value ("" : must be absent).
    std::vector<std::pair<std::string, std::string>> headers;
  } const kCases[] = {
      {"empty url", "", "a=1", "", "", {}},
      {"empty body", server.Url("/form"), "", "", "", {}},
      {"no header lines", server.Url("/form"), "a=1", "", "got 3",
       {{"Content-Type", "application/x-www-form-urlencoded"}}},
      {"header lines", server.Url("/form"), big_body, "X-A:1\r\nX-B:two\r\n",
       "got " + std::to_string(big_body.size()),
       {{"X-A", "1"}, {"X-B", "two"}, {"Content-Type", ""}, {"Expect", ""}}},
      {"error status keeps its body", server.Url("/broken"), "a=1", "", "server says no", {}},
      // TLS is chosen by the scheme, never by a word in the query.
      {"https in the query stays plain", server.Url("/form?next=https://x"), "a=1", "", "got 3",
       {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    server.ClearRequests();
    HttpConnectionWin connection(ShortOptions());
    EXPECT_EQ(c.answer, connection.Post(c.url, c.body, c.header_lines));
    std::vector<zarn_testing::HttpRequest> requests = server.Requests();
    if (c.answer.empty()) {
      EXPECT_TRUE(requests.empty());
      continue;
    }
    ASSERT_EQ(1u, requests.size());
    for (const auto& header : c.headers) {
      if (header.second.empty())
        EXPECT_FALSE(requests[0].HasHeader(header.first)) << header.first;
      else
        EXPECT_EQ(header.second, requests[0].Header(header.first)) << header.first;
    }
  }
}

TEST(HttpConnectionPost, TrustsOnlyTheNamedCaAndNeverAProxy) {
  zarn_testing::TempFolder folder;
  zarn_testing::HttpTestServer server(zarn_testing::HttpTestServer::Scheme::kHttps);
  ASSERT_EQ(zarn_testing::HttpTestServer::kOk, server.Start());
  const std::string ca = folder.Path("ca.pem");
  ASSERT_EQ(zarn_testing::HttpTestServer::kOk, server.WriteCaCertificate(ca));
  server.Serve("POST", "/p", zarn_testing::HttpResponse::Text(200, "secure"));
  // A proxy that would refuse every connection.
  zarn_testing::ScopedEnvironment environment;
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY"})
    environment.Set(name, "http://127.0.0.1:9");

  HttpConnectionOptions trusted = ShortOptions();
  trusted.ca_bundle = ca;
  EXPECT_EQ("secure", HttpConnectionWin(trusted).Post(server.Url("/p"), "a=1", ""));
  HttpConnectionOptions unknown = ShortOptions();
  // An empty PEM file names no authority, so the server's certificate cannot be verified and Post
  // returns an empty string.
  unknown.ca_bundle = folder.WriteFile("other.pem", "");
  EXPECT_EQ("", HttpConnectionWin(unknown).Post(server.Url("/p"), "a=1", ""));
  // Two POSTs were made but one is counted: the second failed in the TLS handshake, before any
  // HTTP request was sent.
  EXPECT_EQ(1u, server.RequestCount("/p"));
}

class HttpConnectionDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(zarn_testing::HttpTestServer::kOk, server_.Start());
    server_.ServeBody("/file", body_);
    // A server that ignores ranges and answers the whole file.
    server_.Handle("GET", "/whole", [this](const zarn_testing::HttpRequest&) {
      zarn_testing::HttpResponse answer;
      answer.body = body_;
      return answer;
    });
    server_.Serve("GET", "/missing", zarn_testing::HttpResponse::Text(404, "not here"));
    server_.Serve("GET", "/busy", zarn_testing::HttpResponse::Text(503, ""));
    zarn_testing::HttpRouteOptions closing;
    closing.omit_content_length = true;
    server_.Serve("GET", "/failing", zarn_testing::HttpResponse::Text(500, ""), closing);
    // The GET handler also sees HEAD requests. HEAD gets a 206 here so that the refusal comes at
    // the GET; a 416 to the HEAD would count as a complete file and end in success.
    server_.Handle("GET", "/unsatisfiable", [](const zarn_testing::HttpRequest& request) {
      return zarn_testing::HttpResponse::Text(request.method == "HEAD" ? 206 : 416, "no range");
    });
    zarn_testing::HttpRouteOptions silent;
    silent.delay = std::chrono::milliseconds(6000);
    server_.Serve("GET", "/silent", zarn_testing::HttpResponse::Text(200, "late"), silent);
  }

  std::string Target(const std::string& existing) {
    return folder_.WriteFile("target.bin", existing);
  }

  zarn_testing::TempFolder folder_;
  zarn_testing::HttpTestServer server_;
  const std::string body_ = Pattern(300 * 1024);
};

TEST_F(HttpConnectionDownload, StatusDecidesWhatHappensToTheFile) {
  // A true prefix of the body, so a resume and a restart from zero both have to end in exactly
  // body_.
  const std::string kept = body_.substr(0, 1000);
  struct Case {
    const char* label;
    const char* path;
    std::string existing;
    bool ok;
    std::string after;  // the file afterwards
  } const kCases[] = {
      {"fresh", "/file", "", true, body_},
      {"resume with 206", "/file", kept, true, body_},
      {"query is sent", "/file?sig=a%2Bb&x=1", kept, true, body_},
      {"200 to a ranged get restarts", "/whole", kept, true, body_},
      {"404 writes nothing", "/missing", kept, false, kept},
      {"416 to the get writes nothing", "/unsatisfiable", kept, false, kept},
      {"503 without a body", "/busy", kept, false, kept},
      {"500 without a length, then a close", "/failing", kept, false, kept},
      {"complete file: head 416", "/file", body_, true, body_},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    server_.ClearRequests();
    std::string path = Target(c.existing);
    RecordingListener listener;
    HttpConnectionWin connection(ShortOptions());
    EXPECT_EQ(c.ok, connection.Download(server_.Url(c.path), path, &listener));
    // The offset is the file's size before any status is known, so it is checked for failed
    // downloads too.
    EXPECT_EQ(static_cast<int64_t>(c.existing.size()), connection.resume_offset());
    // Comparing inside EXPECT_TRUE makes a failure print the size alone, not up to 307200 bytes of
    // text.
    EXPECT_TRUE(ReadFile(path) == c.after) << ReadFile(path).size();
    std::vector<zarn_testing::HttpRequest> requests = server_.Requests();
    ASSERT_FALSE(requests.empty());
    // HEAD and GET must both carry the range, even for an empty file, where it is "bytes=0-".
    for (const auto& request : requests) {
      EXPECT_EQ("bytes=" + std::to_string(c.existing.size()) + "-", request.Header("Range"));
      std::string path_text = c.path;
      // For "/file?sig=a%2Bb&x=1" the mark is at index 5 and the server must see "sig=a%2Bb&x=1",
      // with %2B still escaped. A path without a mark expects an empty query.
      size_t question = path_text.find('?');
      EXPECT_EQ(question == std::string::npos ? "" : path_text.substr(question + 1),
                request.query);
    }
    // Progress is checked only where body bytes had to arrive; failed downloads and the already
    // complete file are left out.
    if (c.ok && c.existing.size() < body_.size()) {
      ASSERT_FALSE(listener.reports.empty());
      EXPECT_EQ(100, listener.reports.back());
      for (size_t i = 1; i < listener.reports.size(); ++i)
        EXPECT_GT(listener.reports[i], listener.reports[i - 1]);
    }
  }
}

TEST_F(HttpConnectionDownload, ResumedProgressStartsAtTheKeptShare) {
  std::string path = Target(body_.substr(0, 1000));
  RecordingListener listener;
  ASSERT_TRUE(HttpConnectionWin(ShortOptions()).Download(server_.Url("/file"), path, &listener));
  ASSERT_FALSE(listener.reports.empty());
  // Progress counts the kept bytes: never below 1000 x 100 / (1000 + rest).
  EXPECT_GE(listener.reports.front(), static_cast<int>(1000 * 100 / body_.size()));
}

TEST_F(HttpConnectionDownload, StallsAndUnopenableTargetsFailWithinTheirBounds) {
  auto start = std::chrono::steady_clock::now();
  std::string path = Target("");
  EXPECT_FALSE(HttpConnectionWin(ShortOptions()).Download(server_.Url("/silent"), path, nullptr));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5500));
  EXPECT_EQ("", ReadFile(path));

  // Drops the requests of the silent download, so that the zero below speaks for the unopenable
  // target alone: the file is opened before any request is sent.
  server_.ClearRequests();
  std::string unopenable = folder_.Path("no/such/folder/target.bin");
  EXPECT_FALSE(HttpConnectionWin(ShortOptions()).Download(server_.Url("/file"), unopenable,
                                                          nullptr));
  EXPECT_EQ(0u, server_.Requests().size());
  struct stat st {};
  EXPECT_NE(0, stat(unopenable.c_str(), &st));
  EXPECT_FALSE(HttpConnectionWin(ShortOptions()).Download("", path, nullptr));
}

// 5 GiB is 5368709120, above 4294967296; cut to 32 bits it would become 1073741824, which would
// show in the offset and in the Range header.
TEST_F(HttpConnectionDownload, OffsetsAboveFourGibKeepTheirValue) {
  std::string path = Target("");
  const int64_t five_gib = 5LL * 1024 * 1024 * 1024;
  ASSERT_EQ(0, truncate(path.c_str(), five_gib));  // sparse
  HttpConnectionWin connection(ShortOptions());
  // The server holds less than that, so the ranged HEAD is refused with 416.
  EXPECT_TRUE(connection.Download(server_.Url("/file"), path, nullptr));
  EXPECT_EQ(five_gib, connection.resume_offset());
  std::vector<zarn_testing::HttpRequest> requests = server_.Requests();
  // A 416 to the HEAD already means success, so no GET may follow.
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("HEAD", requests[0].method);
  EXPECT_EQ("bytes=5368709120-", requests[0].Header("Range"));
  EXPECT_EQ("Range:bytes=5368709120-", net::RangeHeaderFrom(five_gib));
}

}  // namespace
}  // namespace Corvane
