/*
 * Runs the demo program as a child process against a local HTTP server and checks both sides of
 * the exchange. The demo's output goes to a file in a temporary folder, which is read after the
 * child has ended. The server's record of requests then shows what was really sent.
 */
#include <fstream>
#include <sstream>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/http/http_test_server.h"
#include "testing/support/child_process_runner.h"
#include "testing/support/temp_folder.h"

namespace {

using ::testing::HasSubstr;
using ::zarn_testing::HttpRequest;
using ::zarn_testing::HttpResponse;
using ::zarn_testing::HttpRouteOptions;
using ::zarn_testing::HttpTestServer;

TEST(CardewDemo, AnOutsideProgramRunsTheMainRoad) {
  HttpTestServer server;
  ASSERT_EQ(server.Start(), HttpTestServer::kOk);
  HttpResponse answer = HttpResponse::Text(201, "stored", "application/json");
  answer.headers.emplace_back("Set-Cookie", "ticket=abc; Path=/");
  server.Serve("PUT", "/put", answer);
  HttpRouteOptions held;
  // An answer that is held back keeps the transfer open, so that the demo's cancel meets a running
  // request.
  held.hold_until_released = true;
  server.ServeBody("/held", "never", held);

  ::zarn_testing::TempFolder folder;
  const std::string output = folder.Path("demo.txt");
  platform::os::SpawnOptions options;
  // The shell only redirects the output: $0 is the demo, $1 the port and $2 the file. With exec
  // the demo replaces the shell, so the exit code is its own.
  options.argv = {"/bin/sh", "-c",
                  "exec \"$0\" \"$1\" > \"$2\"", CARDEW_DEMO, std::to_string(server.port()),
                  output};
  // Keeps a proxy set on the machine from coming between the demo and the local server.
  options.environment_additions = {{"http_proxy", ""}, {"HTTP_PROXY", ""}, {"no_proxy", "*"}};
  int exit_code = -1;
  ASSERT_EQ(::zarn_testing::RunChildProcess(options, 60000, &exit_code), 0);
  server.ReleaseHeld("/held");
  EXPECT_EQ(exit_code, 0);

  std::ifstream in(output);
  std::stringstream text;
  text << in.rdbuf();
  const std::string printed = text.str();
  EXPECT_THAT(printed, HasSubstr("code: 201\n"));
  EXPECT_THAT(printed, HasSubstr("body: stored\n"));
  EXPECT_THAT(printed, HasSubstr("cookie: ticket=abc; Path=/\n"));
  // libcurl's cookie list is tab-separated and ends with name and value.
  EXPECT_THAT(printed, HasSubstr("\tseat\t7\n"));
  EXPECT_THAT(printed, HasSubstr("\"connectType\":\"application/json\""));
  // A cancelled transfer still raises finished, but its HTTP code stays at the start value 0.
  EXPECT_THAT(printed, HasSubstr("cancelled: finished=1 isCancel=1 code=0\n"));
  // Error 3 is CURLE_URL_MALFORMAT, set before any libcurl handle exists.
  EXPECT_THAT(printed, HasSubstr("invalid: finished=1 error=3\n"));
  EXPECT_THAT(printed, HasSubstr("cleanup: done\n"));

  const auto puts = server.RequestsTo("/put");
  // Stops the test here if the count is wrong, since puts[0] needs an element.
  ASSERT_EQ(puts.size(), 1u);
  const HttpRequest& put = puts[0];
  EXPECT_EQ(put.method, "PUT");
  EXPECT_EQ(put.body, "{\"lesson\":42}");
  EXPECT_EQ(put.Header("Content-Type"), "application/json");
  EXPECT_EQ(put.Header("X-Cardew-Demo"), "1");
  EXPECT_EQ(put.Header("Cookie"), "seat=7");
  // The Host header keeps the URL's name although the connection goes to the local server.
  EXPECT_EQ(put.Header("Host"), "cardew.test:" + std::to_string(server.port()));
}

}  // namespace
