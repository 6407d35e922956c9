// The stdin client with the echo plug-in: every kind of output line, the
// life-cycle commands and the start without arguments.
#include <gtest/gtest.h>
#include <json/json.h>

#include <string>

#include "platform/base/json.h"
#include "testing/stdin_client/stdin_client_process.h"
#include "testing/support/client_install.h"
#include "testing/support/temp_folder.h"

namespace {

// Starts a fresh client for each test from a copy in a temporary folder. The client takes the
// folder of its own executable as its program folder, so the copy keeps each run's files apart.
// The tests then send commands and check the JSON lines that come back.
class ExtensionStdinClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(zarn_testing::CopyExecutableFile(STDIN_CLIENT_PATH, client_));
    ASSERT_TRUE(client_process_.Start(client_, {ECHO_EXTENSION_PATH, "echo", "250"}));
  }

  // The first line that has |key| equal to |value|.
  Json::Value LineWith(const std::string& key, const std::string& value) {
    // A missing key reads as an empty string, so an empty |value| would match the first line that
    // lacks |key|.
    return client_process_.WaitFor(
        [&](const Json::Value& line) { return line[key].asString() == value; });
  }

  // Declaration order counts: client_ is built from program_, and client_process_ is destroyed
  // first, so the client has ended before its folder goes.
  zarn_testing::TempFolder program_;
  const std::string client_ = program_.Path("extension_stdin_client");
  zarn_testing::StdinClientProcess client_process_;
};

TEST_F(ExtensionStdinClientTest, PrintsAnswersEventsLogLinesRecordsAndLogFolders) {
  Json::Value ready = LineWith("extension", "echo");
  EXPECT_EQ(ready["ready"].asInt(), client_process_.pid());
  EXPECT_EQ(ready["initialize"].asInt(), 0);

  Json::Value delegates = client_process_.Call("UseDelegates", "{}");
  ASSERT_TRUE(delegates["success"].asBool()) << delegates;
  Json::Value result;
  ASSERT_TRUE(platform::base::ParseJsonObject(delegates["text"].asString(), &result));
  EXPECT_EQ(result["server_time_diff"].asInt64(), 250);
  EXPECT_EQ(LineWith("log", "echo main log")["logger"].asString(), "");
  EXPECT_EQ(LineWith("log", "echo own log")["logger"].asString(), "echo");
  EXPECT_EQ(LineWith("report", "vorla_log")["json"].asString(), "{\"echo\":1}");
  EXPECT_TRUE(LineWith("third_log_dir", "/tmp/echo-logs").isObject());

  int raise = client_process_.Send("RaiseEvents {\"count\": 2}");
  EXPECT_EQ(client_process_.Answer(raise)["text"].asString(), "{\"ret\":2}");
  EXPECT_EQ(LineWith("data", "{\"index\":2}")["event"].asString(),
            "{\"event_name\":\"echo_event\"}");

  Json::Value failed = client_process_.Call("NoSuchMethod", "{}");
  EXPECT_FALSE(failed["success"].asBool());
  // Successful answers are printed with code 0, so a failure needs a code of its own.
  EXPECT_NE(failed["code"].asInt(), 0);
  EXPECT_EQ(client_process_.Quit(), 0);
}

TEST_F(ExtensionStdinClientTest, LifeCycleCommandsAnswerTheHostResults) {
  struct Step {
    const char* command;
    int result;
  };
  // The second "uninit" finds nothing initialised and gives -1. "Echo {}" gives -1 because
  // "unload" left no plug-in, and it works again only after both "load" and "init".
  const Step kSteps[] = {
      {"uninit", 0}, {"uninit", -1}, {"init", 0},        {"unload", 0},
      {"Echo {}", -1}, {"load", 0},  {"init", 0},        {"Echo {\"a\":1}", 0},
  };
  for (const Step& step : kSteps)
    EXPECT_EQ(client_process_.Command(step.command), step.result) << step.command;
  // The last step is command 8, counted from 1. Its acknowledgement only shows that the call
  // returned, so the answer is checked separately.
  EXPECT_TRUE(client_process_.Answer(8)["success"].asBool());
  EXPECT_EQ(client_process_.Quit(), 0);
}

TEST(ExtensionStdinClientRestartTest, AStartWithoutArgumentsIsRecordedAndEnds) {
  zarn_testing::TempFolder program;
  const std::string client = program.Path("extension_stdin_client");
  ASSERT_TRUE(zarn_testing::CopyExecutableFile(STDIN_CLIENT_PATH, client));
  zarn_testing::StdinClientProcess process;
  // Without arguments the client exits before printing "ready", and the end of its output makes
  // Start return false without waiting for the time-out.
  EXPECT_FALSE(process.Start(client, {}));
  ASSERT_TRUE(process.WaitForExit(zarn_testing::kStdinClientWaitMs));
  const std::string started = program.ReadFile("started.txt");
  EXPECT_NE(started.find(" 0\n"), std::string::npos) << started;
}

}  // namespace
