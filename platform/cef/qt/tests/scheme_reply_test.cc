// Answers of the zarn scheme as a page reads them through XMLHttpRequest in
// a real Qt WebEngine page: whole bodies of every size around the device's
// chunks and read-ahead bound, handlers whose stated length is wrong, slow
// handlers, ranges, and requests the page aborts in the middle of the body.
#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "platform/cef/qt/tests/stream_page.h"
#include "platform/cef/resource_handler.h"

namespace platform {
namespace cef {
namespace {

std::atomic<int> live_handlers{0};

// Byte |offset| of every probe body.
unsigned char BodyByte(int64_t offset) {
  return static_cast<unsigned char>(offset % 251);
}

std::string QueryValue(const std::string& url, const std::string& name) {
  const size_t query = url.find('?');
  if (query == std::string::npos)
    return std::string();
  size_t at = query + 1;
  while (at < url.size()) {
    size_t end = url.find('&', at);
    if (end == std::string::npos)
      end = url.size();
    const std::string pair = url.substr(at, end - at);
    if (pair.compare(0, name.size() + 1, name + "=") == 0)
      return pair.substr(name.size() + 1);
    at = end + 1;
  }
  return std::string();
}

// The page that runs the probes: probe() stores how each request ended in
// results[id] as "load <status> <bytes> <first wrong byte or -1>", "error"
// or "abort".
const char kProbePage[] =
    "<!DOCTYPE html><html><body><script>\n"
    "var results = {};\n"
    "function probe(id, url, range, first, abortAfter) {\n"
    "  var x = new XMLHttpRequest();\n"
    "  x.open('GET', url);\n"
    "  x.responseType = 'arraybuffer';\n"
    "  if (range) x.setRequestHeader('Range', range);\n"
    "  x.onprogress = function(e) {\n"
    "    if (abortAfter && e.loaded >= abortAfter) x.abort();\n"
    "  };\n"
    "  x.onload = function() {\n"
    "    var b = new Uint8Array(x.response), bad = -1;\n"
    "    for (var i = 0; i < b.length; ++i)\n"
    "      if (b[i] != (first + i) % 251) { bad = i; break; }\n"
    "    results[id] = 'load ' + x.status + ' ' + b.length + ' ' + bad;\n"
    "  };\n"
    "  x.onerror = function() { results[id] = 'error'; };\n"
    "  x.onabort = function() { results[id] = 'abort'; };\n"
    "  x.send();\n"
    "}\n"
    "</script></body></html>";

// zarn://probe/index.html is the page; zarn://probe/body?have=N serves N
// probe bytes, stating say= bytes instead when given, sleeping delay= ms
// before each read, and honouring "Range: bytes=S-" with a 206 (416 from
// the end on).
class ProbeHandler : public ResourceHandler {
 public:
  ProbeHandler() { ++live_handlers; }
  ~ProbeHandler() override { --live_handlers; }

  bool Open(const ResourceRequest& request) override {
    if (request.url == "zarn://probe/index.html") {
      page_ = true;
      have_ = static_cast<int64_t>(std::strlen(kProbePage));
      say_ = have_;
      return true;
    }
    if (request.url.compare(0, 18, "zarn://probe/body?") != 0)
      return false;
    have_ = std::atoll(QueryValue(request.url, "have").c_str());
    const std::string say = QueryValue(request.url, "say");
    say_ = say.empty() ? have_ : std::atoll(say.c_str());
    delay_ms_ = std::atoi(QueryValue(request.url, "delay").c_str());
    auto range = request.headers.find("Range");
    if (range != request.headers.end() && range->second.compare(0, 6, "bytes=") == 0)
      start_ = std::atoll(range->second.c_str() + 6);
    position_ = start_;
    return true;
  }
  void GetResponse(ResourceResponse* response) override {
    response->mime_type = page_ ? "text/html" : "application/octet-stream";
    if (start_ > 0 && start_ >= have_) {
      response->status = 416;
      return;
    }
    response->status = start_ > 0 ? 206 : 200;
    response->range_start = start_;
    response->length = say_ - start_;
  }
  bool Read(char* data, int size, int* bytes_read) override {
    *bytes_read = 0;
    if (delay_ms_ > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_));
    const int64_t take = std::min<int64_t>(size, have_ - position_);
    if (take <= 0)
      return false;
    for (int64_t i = 0; i < take; ++i)
      data[i] = page_ ? kProbePage[position_ + i] : static_cast<char>(BodyByte(position_ + i));
    position_ += take;
    *bytes_read = static_cast<int>(take);
    return true;
  }
  void Cancel() override {}

 private:
  bool page_ = false;
  int64_t have_ = 0;
  int64_t say_ = 0;
  int64_t start_ = 0;
  int64_t position_ = 0;
  int delay_ms_ = 0;
};

// Qt WebEngine starts once per process: the tests share one page.
class SchemeReply : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shared_ = new StreamPage([] { return std::make_unique<ProbeHandler>(); });
  }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(shared_->Load("zarn://probe/index.html", 200, 100)); }

  // Starts a probe; its result is Result(id).
  void Probe(const std::string& id,
             const std::string& query,
             const std::string& range = std::string(),
             int64_t first = 0,
             int64_t abort_after = 0) {
    shared_->Evaluate("probe('" + id + "', 'zarn://probe/body?" + query + "', '" + range + "', " +
                      std::to_string(first) + ", " + std::to_string(abort_after) + "); 1");
  }
  // How probe |id| ended; "<none>" when it had not within 30 s.
  std::string Result(const std::string& id) {
    if (!shared_->WaitFor("results['" + id + "'] !== undefined", 30))
      return "<none>";
    return shared_->Evaluate("results['" + id + "']");
  }
  // Runs the event loop until no handler is left, for at most 10 s.
  static bool HandlersGone() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (live_handlers.load() != 0 && std::chrono::steady_clock::now() < deadline)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return live_handlers.load() == 0;
  }

  static StreamPage* shared_;
};

StreamPage* SchemeReply::shared_ = nullptr;

// Around the first piece read before the answer goes out (64 KiB), the
// read-ahead's chunks (256 KiB) and its bound (4 MiB).
TEST_F(SchemeReply, BodiesOfEverySizeArriveWhole) {
  const int64_t sizes[] = {0,      1,      65535,   65536,   65537,  262144,
                           262145, 330000, 4194304, 4194305, 9000001};
  for (int64_t size : sizes)
    Probe(std::to_string(size), "have=" + std::to_string(size));
  for (int64_t size : sizes) {
    EXPECT_EQ(Result(std::to_string(size)), "load 200 " + std::to_string(size) + " -1") << size;
  }
}

// A slow handler: the reader runs dry again and again and must be woken
// each time.
TEST_F(SchemeReply, ASlowHandlersBodyArrivesWhole) {
  Probe("slow", "have=3000000&delay=15");
  Probe("slow-small", "have=70000&delay=200");
  EXPECT_EQ(Result("slow"), "load 200 3000000 -1");
  EXPECT_EQ(Result("slow-small"), "load 200 70000 -1");
}

// A handler that has more than it states (a file that grew after its size
// was taken): the body is what was stated.
TEST_F(SchemeReply, ABodyEndsAtItsStatedLength) {
  Probe("grew-small", "have=100000&say=70000");
  Probe("grew-large", "have=6000000&say=5000000");
  EXPECT_EQ(Result("grew-small"), "load 200 70000 -1");
  EXPECT_EQ(Result("grew-large"), "load 200 5000000 -1");
}

// A handler that ends before its stated length (a file that shrank after its
// size was taken): the page must not take the short body for the whole one.
TEST_F(SchemeReply, ABodyShorterThanStatedIsNoSuccess) {
  const struct {
    const char* id;
    const char* query;
  } cases[] = {
      {"short-first", "have=1000&say=70000"},
      {"short-second", "have=100000&say=300000"},
      {"short-late", "have=5000000&say=6000000"},
      {"short-none", "have=0&say=1000"},
  };
  for (const auto& c : cases)
    Probe(c.id, c.query);
  for (const auto& c : cases)
    EXPECT_EQ(Result(c.id), "error") << c.id;
}

TEST_F(SchemeReply, Ranges) {
  const struct {
    const char* id;
    const char* query;
    const char* range;
    int64_t first;
    const char* expected;
  } cases[] = {
      {"from-middle", "have=300000", "bytes=100000-", 100000, "load 206 200000 -1"},
      {"last-byte", "have=300000", "bytes=299999-", 299999, "load 206 1 -1"},
      {"at-end", "have=300000", "bytes=300000-", 0, "error"},
      {"beyond-end", "have=300000", "bytes=9000000000000-", 0, "error"},
      {"closed", "have=300000", "bytes=1000-1999", 1000, "load 206 1000 -1"},
  };
  for (const auto& c : cases)
    Probe(c.id, c.query, c.range, c.first);
  for (const auto& c : cases)
    EXPECT_EQ(Result(c.id), c.expected) << c.id;
}

// Requests the page aborts in the middle of their bodies, many at once, some
// with a read-ahead in flight: none is left behind, and the page's next
// request is answered whole.
TEST_F(SchemeReply, AbortedRequestsLeaveNothingBehind) {
  // Fast, slow and very slow handlers (a read under way when the job ends),
  // aborted at their first bytes or past the first piece.
  const char* const delays[] = {"", "&delay=5", "&delay=60"};
  for (int i = 0; i < 24; ++i) {
    Probe("aborted" + std::to_string(i), "have=9000000" + std::string(delays[i % 3]), std::string(),
          0, i % 2 ? 1 : 70000);
  }
  for (int i = 0; i < 24; ++i) {
    const std::string result = Result("aborted" + std::to_string(i));
    EXPECT_TRUE(result == "abort" || result == "load 200 9000000 -1") << i << ": " << result;
  }
  Probe("after", "have=5000000");
  EXPECT_EQ(Result("after"), "load 200 5000000 -1");
  ASSERT_TRUE(shared_->Load("zarn://probe/index.html", 200, 100));
  EXPECT_TRUE(HandlersGone()) << live_handlers.load() << " handlers left";
}

}  // namespace
}  // namespace cef
}  // namespace platform
