// The report channel between the demo page and the runner: what a page posts
// becomes at most one line per panel, so no page text can forge the runner's
// report, and the close answer follows the runner's marker file.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "host/demo/services/demo_control.h"
#include "testing/support/temp_folder.h"

namespace {

// curl may deliver one body in several pieces, none NUL-terminated, so each is appended by its
// length. Returning any other count would make curl abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The status of a request to 127.0.0.1:|port|; its body in |body|.
long Request(uint16_t port, const std::string& path, const std::string* post, std::string* body) {
  CURL* easy = curl_easy_init();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  // Bounds the whole transfer, so a server that never answers fails the test instead of hanging
  // it.
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 5000L);
  // Keeps a proxy set in the environment from taking the loopback request.
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, body);
  // A null |post| leaves curl's default GET. curl keeps only the pointer to the body, so |post|
  // must outlive the transfer; the explicit size spares it a strlen.
  if (post) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, post->data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(post->size()));
  }
  // Stays 0 when the transfer itself fails, which matches no expected status. An HTTP 400 still
  // counts as CURLE_OK, so refusals are reported as 400.
  long status = 0;
  if (curl_easy_perform(easy) == CURLE_OK)
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(easy);
  return status;
}

TEST(DemoControl, EachPanelPostBecomesOneBoundedLineAndBadPostsAreRefused) {
  zarn_testing::TempFolder state;
  // Declared after |state|, so it is destroyed before the folder it works in.
  demo::DemoControl control(state.path());
  ASSERT_EQ(control.Start(), zarn_testing::HttpTestServer::kOk);
  const std::string long_text(1000, 'x');
  // A body is name, state and text, split at the first two newlines. Later control characters each
  // become one space, so "\r\t" leaves two.
  struct Case {
    const char* name;
    std::string body;
    long status;
    std::string line;  // the line kept, when the post is taken
  } const kCases[] = {
      {"plain", "chat\nok\nlogged in", 200, "chat ok logged in"},
      {"failure", "live-room\nfail\ncode 4 \"not loaded\"", 200,
       "live-room fail code 4 \"not loaded\""},
      {"forged second line", "tools\nfail\nlost\nrun-demo: panel tools ok\r\tfine", 200,
       "tools fail lost run-demo: panel tools ok  fine"},
      {"bounded", "lesson\nok\n" + long_text, 200, "lesson ok " + long_text.substr(0, 300)},
      {"name with a space", "chat room\nok\nx", 400, ""},
      {"upper-case name", "Chat\nok\nx", 400, ""},
      {"name with a newline in the state", "chat\nok fine\nx", 400, ""},
      {"other state", "chat\nmaybe\nx", 400, ""},
      {"no text line", "chat\nok", 400, ""},
  };
  // Collects the lines of accepted posts in order; comparing the whole file then also shows that
  // refused posts wrote nothing.
  std::string expected;
  for (const Case& c : kCases) {
    std::string answer;
    EXPECT_EQ(c.status, Request(control.port(), "/panel", &c.body, &answer)) << c.name;
    if (c.status == 200)
      expected += c.line + "\n";
  }
  EXPECT_EQ(expected, state.ReadFile("panels.txt"));

  // The blank last line is dropped from the stored list.
  std::string names = "chat\nlesson\n\n", answer;
  EXPECT_EQ(200, Request(control.port(), "/expected", &names, &answer));
  EXPECT_EQ("chat\nlesson\n", state.ReadFile("expected.txt"));
  // One bad name refuses the whole list, valid "chat" included, and the earlier file stays.
  std::string bad = "chat\n../x\n";
  EXPECT_EQ(400, Request(control.port(), "/expected", &bad, &answer));
  EXPECT_EQ("chat\nlesson\n", state.ReadFile("expected.txt"));
  control.Stop();
}

TEST(DemoControl, TilesAreKeptOnlyAsANameAndFourBoundedNumbers) {
  zarn_testing::TempFolder state;
  demo::DemoControl control(state.path());
  ASSERT_EQ(control.Start(), zarn_testing::HttpTestServer::kOk);
  struct Case {
    std::string body;
    long status;
  } const kCases[] = {
      {"camera\n653 382 143 107", 200},
      {"camera\n1 2 3 4; rm -rf /", 400},
      {"camera\n-1 2 3 4", 400},
      {"camera\n1 2 0 4", 400},
      {"camera\n1 2 3 99999", 400},
      {"camera\n1 2 3", 400},
      {"../camera\n1 2 3 4", 400},
  };
  for (const Case& c : kCases) {
    std::string answer;
    EXPECT_EQ(c.status, Request(control.port(), "/tile", &c.body, &answer)) << c.body;
  }
  // Only the first case is kept, its newline turned into a space.
  EXPECT_EQ("camera 653 382 143 107\n", state.ReadFile("tiles.txt"));
  control.Stop();
}

TEST(DemoControl, ClosingFollowsTheRunnersMarker) {
  zarn_testing::TempFolder state;
  demo::DemoControl control(state.path());
  ASSERT_EQ(control.Start(), zarn_testing::HttpTestServer::kOk);
  std::string answer;
  EXPECT_EQ(200, Request(control.port(), "/close", nullptr, &answer));
  EXPECT_EQ("stay", answer);
  // The marker is empty: its presence alone changes the answer.
  state.WriteFile("close", "");
  // Collect appends, so without this the second answer would read "stayclose".
  answer.clear();
  EXPECT_EQ(200, Request(control.port(), "/close", nullptr, &answer));
  EXPECT_EQ("close", answer);
  control.Stop();
}

}  // namespace
