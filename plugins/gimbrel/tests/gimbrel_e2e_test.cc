// libGimbrel.so in a process of its own, the generic stdin client, loaded
// from a temp folder that holds it and libQuillet.so. The client links
// neither the engine nor the chat SDK, so the SDK beside the plug-in is the
// one that loads.
#include <dirent.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/json.h"
#include "testing/stdin_client/stdin_client_process.h"
#include "testing/support/client_install.h"
#include "testing/support/temp_folder.h"
#include "testing/support/wait_until.h"
#include "testing/support/process_probe.h"

namespace {

const char kLiveInfo[] =
    R"({"nickname": "Ann", "liveId": "live1", "businessId": "b", "classId": "c", "location": "x"})";
// Servers on a closed loopback port, and a configuration URL the HTTP library
// refuses (a blank in its path): a login fails at once, and nothing leaves the
// machine.
const char kClosedServers[] =
    R"({"configServerHostname": "127.0.0.1", "configServerBackupIp": "127.0.0.1", "configServerProtocol": "http", "configServerUrl": "/bad url", "configServerPort": 9, "logServerHostname": "127.0.0.1", "logServerBackupIp": "127.0.0.1", "logServerProtocol": "http", "logServerUrl": "/l", "logServerPort": 9})";
const char kLogin[] = R"({"userId": "u1", "password": "pw-secret"})";

Json::Value Parse(const std::string& text) {
  Json::Value value;
  platform::base::ParseJson(text, &value);
  return value;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}



std::vector<std::string> ClientEnvironment() {
#if defined(__SANITIZE_ADDRESS__)
  // This LeakSanitizer reads garbage dynamic thread-local ranges of the chat
  // SDK's threads (the SDK is loaded with dlopen) and crashes at exit;
  // without them it can only report more, never less.
  const char* inherited = getenv("LSAN_OPTIONS");
  return {std::string("LSAN_OPTIONS=") + (inherited ? inherited : "") + ":use_tls=0"};
#else
  return {};
#endif
}

bool HoldsSdkLog(const std::string& folder) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().filename().string().find("DAZUZA") != std::string::npos)
      return true;
  }
  return false;
}

class GimbrelInProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(zarn_testing::CopyExecutableFile(STDIN_CLIENT_PATH, client_));
    ASSERT_TRUE(zarn_testing::CopyExecutableFile(GIMBREL_PATH, folder_.Path("libGimbrel.so")));
    ASSERT_TRUE(zarn_testing::CopyExecutableFile(QUILLET_PATH, folder_.Path("libQuillet.so")));
    ASSERT_TRUE(process_.Start(client_, {folder_.Path("libGimbrel.so"), "chat", "5000"},
                               ClientEnvironment()));
  }

  // The chat_result_code of a page call's answer; -1000 - code for a failure.
  int Code(const std::string& method, const std::string& params) {
    Json::Value answer = process_.Call(method, params);
    if (!answer["success"].asBool())
      return -1000 - answer["code"].asInt();
    return Parse(answer["text"].asString())["chat_result_code"].asInt();
  }

  // The first event named |name| at output line |from| or later.
  Json::Value EventAfter(size_t from, const std::string& name) {
    Json::Value found;
    zarn_testing::WaitUntil(
        [&] {
          std::vector<Json::Value> lines = process_.Lines();
          for (size_t i = from; i < lines.size(); ++i) {
            if (lines[i]["event"].asString() == name) {
              found = lines[i];
              return true;
            }
          }
          return false;
        },
        std::chrono::milliseconds(zarn_testing::kStdinClientWaitMs));
    return found;
  }

  zarn_testing::TempFolder program_;
  zarn_testing::TempFolder folder_;
  const std::string client_ = program_.Path("extension_stdin_client");
  zarn_testing::StdinClientProcess process_;
};

TEST_F(GimbrelInProcess, InitLoginRecordsAndTeardown) {
  const int64_t before = NowMs();
  Json::Value init = process_.Call("Init", R"({"appID": "app1", "appKey": "key-secret"})");
  const int64_t after = NowMs();
  ASSERT_TRUE(init["success"].asBool()) << init;
  Json::Value answer = Parse(init["text"].asString());
  EXPECT_EQ(0, answer["chat_result_code"].asInt());
  const std::string folder = answer["content"].asString();
  EXPECT_EQ(folder_.path() + "/", folder);
  EXPECT_TRUE(process_
                  .WaitFor([&](const Json::Value& line) {
                    return line["third_log_dir"].asString() == folder + "ZedaZuvLog";
                  })
                  .isObject());
  Json::Value init_record = Parse(
      process_.WaitFor([](const Json::Value& line) { return line["report"] == "zari_log"; })["json"]
          .asString());
  EXPECT_EQ("1", init_record["lid"].asString());
  EXPECT_EQ("<redacted 10 bytes>", init_record["lc"]["event_content"]["appkey"].asString());
  const int64_t stime = std::stoll(init_record["stime"].asString());
  EXPECT_GE(stime, before + 5000);
  EXPECT_LE(stime, after + 5000);

  ASSERT_EQ(0, Code("SetSDKProperty", kClosedServers));
  ASSERT_EQ(0, Code("SetLiveInfo", kLiveInfo));
  ASSERT_EQ(0, Code("Login", kLogin));
  ASSERT_TRUE(EventAfter(0, "onLoginResponse").isObject());
  EXPECT_TRUE(process_
                  .WaitFor([](const Json::Value& line) {
                    return line["log"] == "zari -onLoginResponse sendEvent";
                  })
                  .isObject());
  // The SDK writes its own log below the plug-in's folder.
  EXPECT_TRUE(zarn_testing::WaitUntil([&] { return HoldsSdkLog(folder + "ZedaZuvLog"); }));

  // A storm of logins whose answers the delivery thread hands on while
  // Uninitialize runs; nothing is printed as an event after it returns.
  for (int i = 0; i < 200; ++i)
    process_.Send(std::string("Login ") + kLogin);
  const int uninit = process_.Send("uninit");
  ASSERT_TRUE(process_.Acknowledged(uninit));
  const size_t at_uninit = process_.Lines().size();
  // Proof that the delivery thread has moved on: a new cycle's login answer.
  ASSERT_EQ(0, process_.Command("init"));
  const size_t at_init = process_.Lines().size();
  ASSERT_EQ(0, Code("Init", R"({"appID": "app1", "appKey": "key-secret"})"));
  ASSERT_EQ(0, Code("SetSDKProperty", kClosedServers));
  ASSERT_EQ(0, Code("SetLiveInfo", kLiveInfo));
  ASSERT_EQ(0, Code("Login", kLogin));
  ASSERT_TRUE(EventAfter(at_init, "onLoginResponse").isObject());
  std::vector<Json::Value> lines = process_.Lines();
  int records = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i >= at_uninit && i < at_init) {
      EXPECT_FALSE(lines[i].isMember("event")) << lines[i];
    }
    if (lines[i]["report"] == "zari_log") {
      ++records;
      const Json::Value record = Parse(lines[i]["json"].asString());
      EXPECT_EQ(std::to_string(records), record["lid"].asString());
      EXPECT_EQ(std::string::npos, lines[i]["json"].asString().find("pw-secret"));
    }
  }

  // Unloading unmaps the plug-in and leaves the chat SDK mapped.
  ASSERT_EQ(0, process_.Command("unload"));
  EXPECT_FALSE(zarn_testing::MapsHold(process_.pid(), folder_.Path("libGimbrel.so")));
  EXPECT_TRUE(zarn_testing::MapsHold(process_.pid(), folder_.Path("libQuillet.so")));
  const int threads_after_first = zarn_testing::ThreadCount(process_.pid());

  // A second load runs a whole cycle on the same, uninitialised client, and
  // leaves no more threads behind than the first.
  ASSERT_EQ(0, process_.Command("load"));
  ASSERT_EQ(0, process_.Command("init"));
  const size_t at_second = process_.Lines().size();
  ASSERT_EQ(0, Code("Init", R"({"appID": "app1", "appKey": "key-secret"})"));
  ASSERT_EQ(0, Code("SetSDKProperty", kClosedServers));
  ASSERT_EQ(0, Code("SetLiveInfo", kLiveInfo));
  ASSERT_EQ(0, Code("Login", kLogin));
  ASSERT_TRUE(EventAfter(at_second, "onLoginResponse").isObject());
  ASSERT_EQ(0, process_.Command("uninit"));
  ASSERT_EQ(0, process_.Command("unload"));
  EXPECT_FALSE(zarn_testing::MapsHold(process_.pid(), folder_.Path("libGimbrel.so")));
  EXPECT_EQ(threads_after_first, zarn_testing::ThreadCount(process_.pid()));
  EXPECT_EQ(0, process_.Quit());
}

}  // namespace
