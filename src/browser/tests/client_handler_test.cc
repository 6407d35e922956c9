/*
 * Drives ClientHandler the way a page does, by sending it process messages and reading the replies
 * it sends back. A reply holds the request id, a result code and a text, in that order. The
 * fixture wires a handler to a fake browser, a loop that runs tasks at once and temporary folders;
 * tests that need more services build a new handler. Some answers come later from another thread,
 * so those tests poll with a time limit. The last tests check the bridge's URL rule and the window
 * geometry and show decisions without a handler.
 */
#include "src/browser/client_handler.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "src/browser/browser_window.h"
#include "src/browser/client_context.h"
#include "src/browser/main_message_loop.h"
#include "src/browser/resource_updater_win.h"
#include "src/browser/root_window_manager.h"
#include "src/browser/root_window_win.h"
#include "src/browser/tests/em_golden_table.h"
#include "src/browser/event_loop.h"
#include "src/extension/host/extension_manager_impl_win.h"
#include "src/report/report_manager.h"
#include "platform/base/json.h"
#include "platform/os/elevation.h"
#include "src/settings/core_settings.h"
#include "src/sls_helper/sls_helper.h"
#include "testing/core_services/sls_sink.h"
#include "testing/core_services/time_server.h"
#include "testing/support/fake_clock.h"
#include "testing/support/temp_folder.h"

namespace Corvane {
namespace {

// Keeps the handler's messages for the test to collect. Replies can come from the event loop or
// the updater's watch while the test thread polls, so the list is guarded by a lock.
class FakeBrowser : public platform::cef::Browser {
 public:
  int GetIdentifier() const override { return 7; }
  void SendProcessMessageToMainFrame(const platform::cef::ProcessMessage& message) override {
    std::lock_guard<std::mutex> hold(lock_);
    messages_.push_back(message);
  }
  std::vector<platform::cef::ProcessMessage> TakeMessages() {
    std::lock_guard<std::mutex> hold(lock_);
    // Moving the list out leaves it empty, so each message is handed out once. The move is done
    // before the lock is released.
    return std::move(messages_);
  }

 private:
  std::mutex lock_;
  std::vector<platform::cef::ProcessMessage> messages_;
};

// Runs a posted task inside PostTask, on the calling thread, so its effects are there when
// PostTask returns. A task posted from another thread therefore runs on that thread.
class InlineLoop : public MainMessageLoop {
 public:
  int Run() override { return 0; }
  void Quit() override {}
  void PostTask(std::function<void()> task) override { task(); }
  bool RunsTasksOnCurrentThread() const override { return true; }
};

// Counts the checks and still passes them to the real updater, so a test can tell a refusal by the
// handler from a failure of the updater.
class RecordingUpdater : public ResourceUpdaterWin {
 public:
  using ResourceUpdaterWin::ResourceUpdaterWin;
  void AutoCheckUpdateForResult(const Reply& reply) override {
    ++checks;
    ResourceUpdaterWin::AutoCheckUpdateForResult(reply);
  }
  int checks = 0;
};

// The fixture is also the handler's delegate, which lets it record the window modes asked for. Its
// default services have no extension host, event loop, log channel or report manager; without a
// host the extension calls answer 1001.
class ClientHandlerTest : public ::testing::Test, public ClientHandler::Delegate {
 protected:
  ClientHandlerTest() : manager_(true, &loop_, RootWindowManager::QuitSteps()) {
    ClientContext::Folders folders;
    folders.program_folder = program_.path();
    folders.local_app_data_folder = data_.path();
    // The "t" in this file is the folder name that the upgrade settings test uses below
    // update_config.
    program_.WriteFile("app.json",
                       R"({"server_url":"s","pn":"p","share_memory":"m","tn":"t",)"
                       R"("environment":"test"})");
    context_ = std::make_unique<ClientContext>(folders);
    updater_ = std::make_unique<RecordingUpdater>(context_.get(), program_.path());
    ClientHandler::Services services;
    services.context = context_.get();
    services.window_manager = &manager_;
    services.updater = updater_.get();
    handler_ = std::make_unique<ClientHandler>(this, "zarn://classroom/index.html", services);
  }

  // The updater's watch may still answer: it stops before the context goes.
  ~ClientHandlerTest() override { updater_->Stop(); }

  // Sends |name| with |items| (a JSON array text); the replies the page got.
  std::vector<platform::cef::ProcessMessage> Send(const std::string& name,
                                                  const std::string& items, bool* handled) {
    platform::cef::ProcessMessage message(name);
    Json::Value list;
    platform::base::ParseJson(items, &list);
    // The JSON type picks the item type, so [2] sends an integer and [true] a bool. For example,
    // [1, "echo", "1.0.0", false] becomes an integer, two strings and a bool.
    for (const Json::Value& item : list) {
      if (item.isBool())
        message.AppendBool(item.asBool());
      else if (item.isInt())
        message.AppendInt(item.asInt());
      else
        message.AppendString(item.asString());
    }
    *handled = handler_->OnProcessMessageReceived(browser_, message);
    // Holds just what was sent by the time the handler returned. A later answer has to be fetched
    // with WaitForReplies or TakeMessages.
    return browser_->TakeMessages();
  }

  // The replies that come within a bound (answers from the updater's watch).
  std::vector<platform::cef::ProcessMessage> WaitForReplies();

  void SetWindowMode(int mode) override { modes_.push_back(mode); }
  void SetWindowSize(int, int, int, int, int) override {}
  void SetWindowSizeLimit(int, int, int, int) override {}
  void SetUpgradeCheckCallback(std::shared_ptr<CallMethodImpl>) override {}

  zarn_testing::TempFolder program_;
  zarn_testing::TempFolder data_;
  InlineLoop loop_;
  RootWindowManager manager_;
  // Members are destroyed in reverse order, so context_ goes before updater_, which holds a plain
  // pointer to it. That is why the destructor stops the updater first.
  std::unique_ptr<RecordingUpdater> updater_;
  std::unique_ptr<ClientContext> context_;
  std::shared_ptr<FakeBrowser> browser_ = std::make_shared<FakeBrowser>();
  std::unique_ptr<ClientHandler> handler_;
  // The modes passed to SetWindowMode, in the order of the calls.
  std::vector<int> modes_;
};

TEST_F(ClientHandlerTest, DispatchAnswersEachMessageWithItsCodeAndText) {
  struct Case {
    const char* name;
    const char* items;
    bool handled;
    int replies;  // -1: no reply expected
    int code;
    const char* text;
  };
  // The first two messages are left unhandled, so another receiver may take them. The others are
  // handled, even where no reply is due. Id 99 names no window here, so the calls on that window
  // answer 1012 with ret false.
  const Case kCases[] = {
      {"AddListener", R"(["echo"])", false, -1, 0, ""},
      {"NoSuchMethod", "[]", false, -1, 0, ""},
      {"Load", R"([1, "echo", "1.0.0", false])", true, 1, 1001, "{}"},
      {"UnLoad", R"([2, "echo"])", true, 1, 1001, "{}"},
      {"GetExtensionStatus", R"([3, "echo"])", true, 1, 1001, "{}"},
      {"CallMethod", R"([4, "echo", "Echo", "{}"])", true, 1, 1001, "{}"},
      {"SetProxy", R"([5, "not json"])", true, 1, 1010, "arguments error"},
      {"SetProxy", R"([6, "[1]"])", true, 1, 1010, "arguments error"},
      {"ActiveWindow", "[7, 99]", true, 1, 1012, "{\n\t\"ret\" : false\n}\n"},
      {"CloseWindow", "[8, 99]", true, 1, 1012, "{\n\t\"ret\" : false\n}\n"},
      {"SendWindowMessage", R"([9, 99, "{}"])", true, 1, 1012, "{\n\t\"ret\" : false\n}\n"},
      {"GetCurrentWindowId", "[10]", true, 1, 0, "{\n\t\"window_id\" : 0\n}\n"},
      {"GetUpgradeConfig", "[11, false]", true, 1, 1017, "{}"},
      {"WriteLog", R"([7, "never written"])", true, -1, 0, ""},
      {"CrashTest", "[false]", true, -1, 0, ""},
      {"ExtensionCrashTest", R"(["echo"])", true, -1, 0, ""},
      // Wrong item types read as 0, false or empty.
      {"ActiveWindow", R"(["x", "y"])", true, 1, 1012, "{\n\t\"ret\" : false\n}\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.items);
    bool handled = false;
    auto replies = Send(c.name, c.items, &handled);
    EXPECT_EQ(c.handled, handled);
    if (c.replies < 0) {
      EXPECT_TRUE(replies.empty());
      continue;
    }
    // Ends the test before replies[0] is read from an empty list.
    ASSERT_EQ(static_cast<size_t>(c.replies), replies.size());
    EXPECT_EQ(c.name, replies[0].name());
    EXPECT_EQ(c.code, replies[0].GetInt(1));
    EXPECT_EQ(c.text, replies[0].GetString(2));
  }
}

// A proxy's login gets what SetProxy stored (a call that does not set the
// proxy keeps the earlier pair); a server's login is cancelled.
TEST_F(ClientHandlerTest, ProxyLoginsGetTheStoredPairAndServerLoginsAreCancelled) {
  // The steps share one handler, and each expected pair depends on the steps before it. The last
  // step sets the proxy with a user name that is not a string and no password, which replaces u1
  // and p1 with empty strings.
  struct Step {
    const char* set_proxy;  // null: no call
    const char* user;
    const char* password;
  } const kSteps[] = {
      {nullptr, "", ""},
      {R"({"IsSetProxy":true,"UserName":"u1","Password":"p1"})", "u1", "p1"},
      {R"({"IsSetProxy":false,"UserName":"u2","Password":"p2"})", "u1", "p1"},
      {R"({"IsSetProxy":true,"UserName":5})", "", ""},
  };
  int request = 20;
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.set_proxy ? step.set_proxy : "none");
    if (step.set_proxy) {
      bool handled = false;
      // The settings are JSON text that must travel as one string item, so the writer is used to
      // escape their quotes inside the outer array.
      Json::Value items(Json::arrayValue);
      items.append(request++);
      items.append(step.set_proxy);
      Send("SetProxy", platform::base::WriteCompactJson(items), &handled);
      ASSERT_TRUE(handled);
    }
    // No step expects "unset", so outputs that were never written show up. Before any SetProxy
    // call a proxy login is still answered, with two empty strings.
    std::string user = "unset", password = "unset";
    EXPECT_TRUE(handler_->GetAuthCredentials(true, &user, &password));
    EXPECT_EQ(step.user, user);
    EXPECT_EQ(step.password, password);
    EXPECT_FALSE(handler_->GetAuthCredentials(false, &user, &password));
  }
}

// Drags that may end as a link are cancelled; every other drag goes on.
TEST(ClientHandlerDrag, OnlyDragsAllowingALinkAreCancelled) {
  // The number is a mask of allowed operations in which 2 stands for link. So 18 (16 + 2) is
  // cancelled and 17 (16 + 1) is not.
  const std::pair<int, bool> kCases[] = {{0, false}, {1, false}, {2, true},   {3, true},
                                         {16, false}, {17, false}, {18, true}, {63, true}};
  for (const auto& c : kCases)
    EXPECT_EQ(c.second, ClientHandler::OnDragEnter(c.first)) << c.first;
}

// The messages the page side sends, exactly as it sends them (the table the
// page-side tests check them against), each answered to its request id.
TEST_F(ClientHandlerTest, EveryPageMessageIsHandledAndAnsweredToItsRequest) {
  for (const EmGoldenCase& c : EmGoldenTable()) {
    // These entries have no browser side result to compare. They must be skipped before the count
    // is cast to size_t below.
    if (c.browser.replies == kNotRun)
      continue;
    SCOPED_TRACE(std::string(c.function) + " " + c.items);
    bool handled = false;
    auto replies = Send(c.function, c.items, &handled);
    EXPECT_TRUE(handled);
    ASSERT_EQ(static_cast<size_t>(c.browser.replies), replies.size());
    // An entry that expects no reply is finished once the count has matched.
    if (replies.empty())
      continue;
    EXPECT_EQ(c.function, replies[0].name());
    Json::Value items;
    platform::base::ParseJson(c.items, &items);
    // The first item sent is the request id, and the reply must carry the same number for the page
    // to find its callback.
    EXPECT_EQ(items[0].asInt(), replies[0].GetInt(0));
    EXPECT_EQ(c.browser.code, replies[0].GetInt(1));
    EXPECT_EQ(c.browser.text, replies[0].GetString(2));
  }
}

// A plug-in that refuses to unload stays loaded: its event sink must outlive
// the failed unload, and goes only with the unload that succeeds.
TEST_F(ClientHandlerTest, FailedUnloadKeepsTheEventSink) {
  // Points the local data folder at the temporary one for this test, so that the host finds the
  // plug-in written below.
  zarn_testing::ScopedEnv env("LOCALAPPDATA", data_.path().c_str());
  std::ifstream library(PROBE_PATH, std::ios::binary);
  std::stringstream bytes;
  bytes << library.rdbuf();
  // The path ends with the name and version that the Load message asks for, and its "t" is the
  // value the host is created with.
  const std::string folder = "zarnclient/tarvolesk/extensions/t/probe/1.0";
  data_.WriteFile(folder + "/libProbe.so", bytes.str());
  data_.WriteFile(folder + "/manifest.json", R"({"dll_name":"libProbe.so"})");
  // Makes the plug-in refuse its first uninitialize call, which is what lets the unload fail.
  data_.WriteFile(folder + "/behaviour.json", R"({"uninitialize": -1})");
  platform::cef::RefPtr<ExtensionManagerImplWin> host(new ExtensionManagerImplWin("t"));
  ClientHandler::Services services;
  services.context = context_.get();
  services.window_manager = &manager_;
  services.updater = updater_.get();
  services.extension_host = host.get();
  // Replaces the fixture's handler, which has no extension host, with one that can really load the
  // plug-in.
  handler_ = std::make_unique<ClientHandler>(this, "zarn://classroom/index.html", services);

  bool handled = false;
  auto replies = Send("Load", R"([1, "probe", "1.0", false])", &handled);
  ASSERT_EQ(1u, replies.size());
  ASSERT_EQ(0, replies[0].GetInt(1)) << replies[0].GetString(2);
  EventNotifyImpl* sink = ClientHandler::GetEventSinkForTesting("probe");
  // The address is kept to prove below that the same sink survives, not a new one made in its
  // place.
  ASSERT_NE(nullptr, sink);

  replies = Send("UnLoad", R"([2, "probe"])", &handled);
  ASSERT_EQ(1u, replies.size());
  // The refusal reaches the page as 1005, and the sink stays registered for the plug-in that is
  // still loaded.
  EXPECT_EQ(1005, replies[0].GetInt(1));
  EXPECT_EQ(sink, ClientHandler::GetEventSinkForTesting("probe"));
  // The plug-in still answers through the kept objects.
  replies = Send("CallMethod", R"([3, "probe", "RefuseUninitialize", "{\"refuse\":false}"])",
                 &handled);
  ASSERT_EQ(1u, replies.size());
  EXPECT_EQ(0, replies[0].GetInt(1));

  // The call above switched the refusal off, so this unload succeeds and takes the sink with it.
  replies = Send("UnLoad", R"([4, "probe"])", &handled);
  ASSERT_EQ(1u, replies.size());
  EXPECT_EQ(0, replies[0].GetInt(1));
  EXPECT_EQ(nullptr, ClientHandler::GetEventSinkForTesting("probe"));
  host->DestroyAllDynamicLib();
}

// ReportLog adds the page's record to the log service channel: the record
// reaches the loopback service; a record the channel refuses is answered 1019.
TEST_F(ClientHandlerTest, ReportLogSendsThroughTheLogServiceChannel) {
  const settings::BuiltinSettings builtins;
  // The sink gets the same access pair and record key as the channel, so that it can read back
  // what the channel sends.
  zarn_testing::SlsSink sink(builtins.sls_access_key_id, builtins.sls_access_key_secret,
                        builtins.record_aes_key, builtins.record_aes_iv);
  ASSERT_EQ(0, sink.Start());
  ASSERT_EQ(0, sink.WriteCaCertificate(data_.Path("sink.pem")));
  settings::BuiltinSettings channel_settings = builtins;
  // The channel keeps the built-in settings apart from the CA file and the endpoint, which lead it
  // to the loopback sink.
  channel_settings.ca_bundle = data_.Path("sink.pem");
  channel_settings.sls_endpoint = sink.Endpoint();
  sls_helper::SLSHelper sls(channel_settings);
  ClientHandler::Services services;
  services.context = context_.get();
  services.sls = &sls;
  handler_ = std::make_unique<ClientHandler>(this, "zarn://classroom/index.html", services);

  struct Case {
    const char* items;
    int code;
    const char* text;
  } const kCases[] = {
      {R"([1, "page_store", "{\"event\":\"clicked\"}"])", 0, "report log add success"},
      {R"([2, "", "{\"event\":\"clicked\"}"])", 1019, "report log add failed, error code = 1"},
      {R"([3, "page_store", "not json"])", 1019, "report log add failed, error code = 1"},
  };
  // The first record is accepted. The second has an empty store name and the third is not JSON;
  // both are refused at once with error 1.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.items);
    bool handled = false;
    std::vector<platform::cef::ProcessMessage> replies = Send("ReportLog", c.items, &handled);
    EXPECT_TRUE(handled);
    ASSERT_EQ(1u, replies.size());
    EXPECT_EQ(c.code, replies[0].GetInt(1));
    EXPECT_EQ(c.text, replies[0].GetString(2));
  }
  sls.Shutdown();
  // A successful reply says only that the record was added, so its arrival is awaited separately,
  // for up to ten seconds.
  ASSERT_TRUE(sink.WaitForRecords(1, std::chrono::milliseconds(10000)));
  const std::vector<zarn_testing::SlsSink::Record> records = sink.Records();
  // Exactly one record shows that neither of the refused ones was sent.
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ("page_store", records[0].logstore);
  EXPECT_NE(std::string::npos, records[0].content.find("clicked")) << records[0].content;
  // The handler points to sls, a local that is destroyed when this function returns, before the
  // fixture's members. It has to go first.
  handler_.reset();
}

// The system information carries the device id and the server time
// difference, found on the event loop; the page is answered from there.
TEST_F(ClientHandlerTest, SystemInformationIsAnsweredFromTheEventLoop) {
  // The time server and the report manager share this clock, so the time a request takes does not
  // count and the difference is exactly the 123 ms set below.
  zarn_testing::FakeClock clock;
  zarn_testing::TimeServer time_server(&clock);
  ASSERT_EQ(0, time_server.Start());
  time_server.SetOffsetMs(123);
  time_server.WriteCaCertificate(data_.Path("time.pem"));
  auto settings = std::make_shared<settings::CoreSettings>();
  settings->time_stamp_server_url = time_server.Url();
  // The time service is a loopback server with its own certificate, so both the host name and the
  // CA file must be set for the request to be accepted.
  settings->builtins.time_service_trusted_host = "127.0.0.1";
  settings->builtins.ca_bundle = data_.Path("time.pem");
  ReportManager::Options options;
  options.clock = &clock;
  ReportManager reports(settings, nullptr, options);
  EventLoop event_loop;
  ClientHandler::Services services;
  services.context = context_.get();
  services.event_loop = &event_loop;
  services.reports = &reports;
  handler_ = std::make_unique<ClientHandler>(this, "zarn://classroom/index.html", services);

  // The second round must give the same answer from the stored difference, without another request
  // to the time server.
  for (int request = 1; request <= 2; ++request) {
    bool handled = false;
    std::vector<platform::cef::ProcessMessage> replies =
        Send("GetSystemInformation", "[" + std::to_string(request) + "]", &handled);
    EXPECT_TRUE(handled);
    // Bounded generously: sanitized builds make the TLS request slow.
    for (int i = 0; i < 6000 && replies.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      replies = browser_->TakeMessages();
    }
    ASSERT_EQ(1u, replies.size());
    EXPECT_EQ(request, replies[0].GetInt(0));
    EXPECT_EQ(0, replies[0].GetInt(1));
    Json::Value answer;
    ASSERT_TRUE(platform::base::ParseJson(replies[0].GetString(2), &answer));
    EXPECT_EQ(123, answer["server_time_diff"].asInt64());
    EXPECT_EQ(32u, answer["guid"].asString().size());
    EXPECT_TRUE(answer["version"].isString());
  }
  // Only the first call asked the time service.
  EXPECT_EQ(1u, time_server.RequestCount());
  // The loop's work uses the report manager, so the loop is stopped before the manager is shut
  // down.
  event_loop.Stop();
  reports.Shutdown();
}

TEST_F(ClientHandlerTest, UpgradeConfigRoundTripAndWrongTypes) {
  bool handled = false;
  // This message has no request id: its first item is the new value itself.
  Send("SetUpgradeConfig", "[true]", &handled);
  auto replies = Send("GetUpgradeConfig", "[1, false]", &handled);
  ASSERT_EQ(1u, replies.size());
  EXPECT_EQ(0, replies[0].GetInt(1));
  EXPECT_EQ("{\n\t\"ret\" : true\n}\n", replies[0].GetString(2));

  // Each text replaces the stored file: a value of the wrong type, JSON that is not an object, and
  // no JSON at all. The same handler answered 0 a moment ago, so the file is read again on each
  // call, and unusable contents give 1017, not a default value.
  for (const char* contents : {R"({"auto_update":"yes"})", "[true]", "not json"}) {
    data_.WriteFile("zarnclient/tarvolesk/update_config/t/update_config.json", contents);
    replies = Send("GetUpgradeConfig", "[2, false]", &handled);
    ASSERT_EQ(1u, replies.size());
    EXPECT_EQ(1017, replies[0].GetInt(1)) << contents;
  }
}

TEST_F(ClientHandlerTest, UpgradeCheckWhileOneRunsAnswers1014AndStops) {
  // Sets the flag by hand, as if an earlier check had not ended yet.
  context_->set_upgrade_check_running(true);
  bool handled = false;
  auto replies = Send("CheckAppUpgrade", "[3]", &handled);
  ASSERT_EQ(1u, replies.size());
  EXPECT_EQ(1014, replies[0].GetInt(1));
  EXPECT_EQ("upgrade checking", replies[0].GetString(2));
  // The page was refused before the updater was asked.
  EXPECT_EQ(0, updater_->checks);

  context_->set_upgrade_check_running(false);
  replies = Send("CheckAppUpgrade", "[4]", &handled);
  // With the flag cleared the request reaches the updater. No updater program is installed in this
  // test, so the page is told at once that it was not started.
  EXPECT_EQ(1, updater_->checks);
  ASSERT_EQ(1u, replies.size());
  EXPECT_EQ(ResourceUpdater::kUpdaterNotStarted, replies[0].GetInt(1));
}

// The stand-in updater records its argv, one element a line, in
// argv-<action>.txt beside itself.
void InstallRecordingUpdater(const zarn_testing::TempFolder& program) {
  // The script takes the file name from its --action switch, so --action=checkupdate gives
  // argv-checkupdate.txt. It writes to a .part file and renames it at the end, because WaitForText
  // returns the first text it sees and could otherwise catch half the list.
  const std::string script =
      "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in --action=*) act=\"${a#--action=}\";; esac; done\n"
      "out=\"$(dirname \"$0\")/argv-$act.txt\"\n"
      "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.part\"\nmv \"$out.part\" \"$out\"\n";
  std::string path = program.WriteFile("Prandel", script);
  // WriteFile only supplies the contents; the script also needs the execute permission to be
  // started.
  chmod(path.c_str(), 0755);
}

// Returns the first batch that is not empty, or an empty list after 20 seconds, so callers check
// the size before they read a reply. Replies that come after that batch stay with the browser.
std::vector<platform::cef::ProcessMessage> ClientHandlerTest::WaitForReplies() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::vector<platform::cef::ProcessMessage> replies;
  while (replies.empty() && std::chrono::steady_clock::now() < deadline) {
    replies = browser_->TakeMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return replies;
}

// Treats a missing file like an empty one and opens it again on each pass. It returns the first
// text found, complete or not, and an empty string after 20 seconds.
std::string WaitForText(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    if (!text.str().empty())
      return text.str();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::string();
}

TEST_F(ClientHandlerTest, UpdaterHandOffStartsPrandelWithOneArgvElementPerSwitch) {
  InstallRecordingUpdater(program_);
  // Each argument ends with a newline in the recorded file, so a data folder path split into two
  // arguments would show up as an extra line.
  const std::string path_switch = "--path=" + context_->GetDataFolder() + "\n";
  bool handled = false;

  updater_->AutoCheckUpdate();
  EXPECT_EQ("--mode=auto\n--action=checkupdate\n" + path_switch,
            WaitForText(program_.Path("argv-checkupdate.txt")));
  // The page's check below writes to the same file name. Left in place, this file would satisfy
  // the next wait with the old arguments.
  std::remove(program_.Path("argv-checkupdate.txt").c_str());

  // A started check waits for the updater's notice; this stand-in sends
  // none, so its end answers the page.
  auto replies = Send("CheckAppUpgrade", "[5]", &handled);
  EXPECT_TRUE(replies.empty());
  EXPECT_TRUE(context_->upgrade_check_running());
  EXPECT_EQ("--mode=manual\n--action=checkupdate\n" + path_switch,
            WaitForText(program_.Path("argv-checkupdate.txt")));
  // The data folder's tmp directory exists once the check has been started.
  EXPECT_TRUE(std::filesystem::is_directory(context_->GetDataFolder() + "/tmp"));
  // The script ends without sending a notice. The updater's watch sees that end, answers the
  // waiting page and clears the running flag.
  replies = WaitForReplies();
  ASSERT_EQ(1u, replies.size());
  EXPECT_EQ(ResourceUpdater::kUpdaterNotStarted, replies[0].GetInt(1));
  EXPECT_FALSE(context_->upgrade_check_running());

  // The direct upgrade is answered as soon as the updater has started, without waiting for its
  // end, and so leaves the running flag clear.
  replies = Send("DirectCheckAppUpgrade", "[6]", &handled);
  ASSERT_EQ(1u, replies.size());
  EXPECT_EQ(0, replies[0].GetInt(1));
  EXPECT_EQ("{\n\t\"ret\" : true\n}\n", replies[0].GetString(2));
  EXPECT_FALSE(context_->upgrade_check_running());
  EXPECT_EQ("--mode=manual\n--action=autoupgrade\n" + path_switch,
            WaitForText(program_.Path("argv-autoupgrade.txt")));
}

// Only one updater runs at a time (a second one ends at once without a
// notice), so a page's check that comes while the start-up check's updater
// runs starts its own only after that one ended, and is answered even though
// no notice came.
TEST_F(ClientHandlerTest, APageCheckWaitsForTheRunningUpdaterAndIsAlwaysAnswered) {
  const std::string runs = program_.Path("runs.txt");
  const std::string release = program_.Path("release");
  // Each run logs its start and its end with its first argument, the mode. The automatic run also
  // waits until a file named release exists, so the test decides when it ends.
  std::string path = program_.WriteFile(
      "Prandel",
      "#!/bin/sh\nrecord=\"$(dirname \"$0\")/runs.txt\"\necho \"start $1\" >> \"$record\"\n"
      "if [ \"$1\" = --mode=auto ]; then\n"
      "  while [ ! -e \"$(dirname \"$0\")/release\" ]; do sleep 0.01; done\nfi\n"
      "echo \"end $1\" >> \"$record\"\n");
  chmod(path.c_str(), 0755);

  updater_->AutoCheckUpdate();
  // The automatic run must really be going before the page asks, or the check would have nothing
  // to wait for.
  EXPECT_EQ("start --mode=auto\n", WaitForText(runs));
  bool handled = false;
  EXPECT_TRUE(Send("CheckAppUpgrade", "[8]", &handled).empty());
  EXPECT_TRUE(context_->upgrade_check_running());
  // Request 8 already holds the running flag although its own updater has not started, so request
  // 9 is refused at once.
  EXPECT_EQ(1014, Send("CheckAppUpgrade", "[9]", &handled).at(0).GetInt(1));

  // Creating this file lets the automatic run end, and the waiting check can then start its own.
  program_.WriteFile("release", "");
  auto replies = WaitForReplies();
  ASSERT_EQ(1u, replies.size());
  EXPECT_EQ(8, replies[0].GetInt(0));
  EXPECT_EQ(ResourceUpdater::kUpdaterNotStarted, replies[0].GetInt(1));
  EXPECT_EQ("{\n\t\"ret\" : false\n}\n", replies[0].GetString(2));
  EXPECT_FALSE(context_->upgrade_check_running());
  // The manual run starts only after the automatic one has ended. The file can be read without
  // waiting, since the reply to request 8 comes after the manual run's end.
  EXPECT_EQ("start --mode=auto\nend --mode=auto\nstart --mode=manual\nend --mode=manual\n",
            program_.ReadFile("runs.txt"));
}

TEST_F(ClientHandlerTest, UpdaterThatCannotStartAnswers1016AndClearsTheFlag) {
  struct Case {
    const char* label;
    const char* method;
    bool install;
    bool refuse;
  } const kCases[] = {
      {"check, no Prandel", "CheckAppUpgrade", false, false},
      {"direct, no Prandel", "DirectCheckAppUpgrade", false, false},
      {"direct, elevation refused", "DirectCheckAppUpgrade", true, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    // Each case starts without the program, so one installed by an earlier case cannot be found.
    std::remove(program_.Path("Prandel").c_str());
    if (c.install)
      InstallRecordingUpdater(program_);
    if (c.refuse) {
      // Stands for a user who declines the elevation prompt: the program is there, but its start
      // is reported as refused with ECANCELED.
      platform::os::SetElevationHookForTesting([](const std::vector<std::string>&) {
        platform::os::ElevatedStart refused;
        refused.outcome = platform::os::ElevatedStart::kRefused;
        refused.error = ECANCELED;
        return refused;
      });
    }
    bool handled = false;
    auto replies = Send(c.method, "[7]", &handled);
    // Cleared before the assertions, because a failed ASSERT returns at once and would leave the
    // hook in place for later tests.
    platform::os::SetElevationHookForTesting(nullptr);
    ASSERT_EQ(1u, replies.size());
    EXPECT_EQ(ResourceUpdater::kUpdaterNotStarted, replies[0].GetInt(1));
    EXPECT_EQ("{\n\t\"ret\" : false\n}\n", replies[0].GetString(2));
    EXPECT_FALSE(context_->upgrade_check_running());
  }
}

TEST_F(ClientHandlerTest, ToolSnapshotCallsAreAnsweredHereAndOthersGoOn) {
  struct Case {
    const char* items;
    int code;
    const char* text;
  } const kCases[] = {
      {R"([8, "tool", "CaptureSnapshot", "{}"])", 1012, "can not find valid window"},
      {R"([9, "tool", "CaptureSnapshot", "not json"])", 1012, "arguments error"},
      {R"([10, "tool", "CaptureSnapshot", "[1]"])", 1012, "arguments error"},
      {R"([11, "tool", "CaptureSnapshot", "{\"window_name\": \"nope\", \"x\": \"1\"}"])", 1012,
       "can not find valid window"},
      {R"([12, "tool", "CaptureSnapshot", "{\"window_name\": 5, \"width\": -3}"])", 1012,
       "can not find valid window"},
      // Not the filter's: the extension road answers (no host here: 1001).
      {R"([13, "tool", "CaptureSnapshot"])", 1001, "{}"},
      {R"([14, "tool", "Other", "{}"])", 1001, "{}"},
      {R"([15, "tools", "CaptureSnapshot", "{}"])", 1001, "{}"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.items);
    bool handled = false;
    auto replies = Send("CallMethod", c.items, &handled);
    EXPECT_TRUE(handled);
    ASSERT_EQ(1u, replies.size());
    EXPECT_EQ(c.code, replies[0].GetInt(1));
    EXPECT_EQ(c.text, replies[0].GetString(2));
  }
}

TEST_F(ClientHandlerTest, SetProxyDirectModeKeepsAnsweringAndShowWindowReachesTheWindow) {
  bool handled = false;
  auto replies = Send("SetProxy", R"([1, "{\"IsSetProxy\":false}"])", &handled);
  ASSERT_EQ(1u, replies.size());
  // Code 0 says that the call worked; ret is false because no proxy was set. This text is compact
  // JSON, unlike the indented text of the window calls.
  EXPECT_EQ(0, replies[0].GetInt(1));
  EXPECT_EQ(R"({"ret":false})", replies[0].GetString(2));
  Send("ShowWindow", "[2]", &handled);
  Send("ShowWindow", "[true]", &handled);
  // ShowWindow carries the mode as its first item. The bool in the second call is not an integer
  // and reads as mode 0.
  EXPECT_EQ((std::vector<int>{2, 0}), modes_);
}

TEST(BridgeOrigin, OnlyClassroomPagesGetTheBridge) {
  struct Case {
    const char* url;
    bool allowed;
  } const kCases[] = {
      {"zarn://classroom/index.html", true},
      {"zarn://classroom", true},
      {"zarn://classroom/?a=1", true},
      {"zarn://classroomx/index.html", false},
      {"zarn://classroom.evil/index.html", false},
      {"zarn://download/index.html", false},
      {"http://127.0.0.1:8080/index.html", false},
      {"about:blank", false},
      {"", false},
  };
  // The host must be exactly "classroom", followed by a slash or by nothing. A plain prefix test
  // would also accept classroomx and classroom.evil.
  for (const Case& c : kCases)
    EXPECT_EQ(c.allowed, IsBridgeUrl(c.url)) << c.url;
}

TEST(RootWindowBounds, DefaultsAndCentring) {
  struct Case {
    int x, y, width, height;
    float scale;
    WindowBounds expected;
  } const kCases[] = {
      {0, 0, 0, 0, 1.0f, {140, 80, 1000, 640}},
      {0, 0, 400, 0, 1.0f, {140, 80, 1000, 640}},
      {10, 20, 400, 300, 1.0f, {10, 20, 400, 300}},
      {0, 0, 400, 300, 1.0f, {440, 250, 400, 300}},
      {20, 40, 800, 600, 2.0f, {10, 20, 400, 300}},
      {0, 0, 800, 600, 2.0f, {120, 50, 400, 300}},
  };
  for (const Case& c : kCases) {
    RootWindowConfig config;
    config.x = c.x;
    config.y = c.y;
    config.width = c.width;
    config.height = c.height;
    // The default size is 1000 by 640 on a 1280 by 800 screen, and it is used whole if either side
    // is 0. A position of 0, 0 means centred: (1280 - 1000) / 2 = 140 and (800 - 640) / 2 = 80.
    // Centring comes before the scale is divided out: for 800 by 600 at scale 2, x is (1280 - 800)
    // / 2 = 240, then 120. Dividing the size first would give 440.
    WindowBounds bounds = ComputeInitBounds(config, 1000, 640, 1280, 800, c.scale);
    EXPECT_EQ(c.expected.x, bounds.x);
    EXPECT_EQ(c.expected.y, bounds.y);
    EXPECT_EQ(c.expected.width, bounds.width);
    EXPECT_EQ(c.expected.height, bounds.height);
  }
}

TEST(RootWindowBorder, SurroundsTheMainWindowByFivePixels) {
  WindowBounds main;
  main.x = 100;
  main.y = 0;
  main.width = 800;
  main.height = 600;
  // The border adds 5 on each side, so the origin moves by 5 and the size grows by 10: 100 becomes
  // 95 and 800 becomes 810. A window at the screen's edge gets a negative coordinate, which is not
  // cut to 0.
  const WindowBounds border = ComputeBorderBounds(main);
  EXPECT_EQ(95, border.x);
  EXPECT_EQ(-5, border.y);
  EXPECT_EQ(810, border.width);
  EXPECT_EQ(610, border.height);
}

TEST(RootWindowShow, ModesFollowTheWindowsActualState) {
  struct Case {
    int mode;
    bool minimized, maximized, full_screen;
    ShowAction expected;
  } const kCases[] = {
      {1, false, false, false, ShowAction::kMinimize},
      // Minimised again after the user restored it: acts on the real state.
      {1, true, false, false, ShowAction::kNone},
      {0, true, false, false, ShowAction::kNormal},
      {0, false, false, false, ShowAction::kNone},
      {0, false, true, false, ShowAction::kNormal},
      {2, false, false, false, ShowAction::kMaximize},
      {2, true, true, false, ShowAction::kMaximize},
      {2, false, true, false, ShowAction::kNone},
      {3, false, false, false, ShowAction::kFullScreen},
      {9, false, true, false, ShowAction::kNormal},
  };
  for (const Case& c : kCases) {
    // Mode 1 minimises, 2 maximises, 3 goes full screen, and 0 or an unlisted number such as 9
    // returns to normal. A window already in the wanted state gets kNone. Being minimised hides
    // the maximised state, so mode 2 still acts when both flags are set.
    EXPECT_EQ(c.expected, DecideShowAction(c.mode, c.minimized, c.maximized, c.full_screen))
        << c.mode << " " << c.minimized << c.maximized << c.full_screen;
  }
}

}  // namespace
}  // namespace Corvane
