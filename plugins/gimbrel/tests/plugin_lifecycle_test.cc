// libGimbrel.so as the client loads it: copied with libQuillet.so into a temp
// folder and driven through its extension object. This test links neither
// the engine nor the chat SDK, so the SDK beside the plug-in is the one used.
#include <gtest/gtest.h>
#include <json/json.h>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "jw_chat/PMChatClient.h"
#include "platform/base/json.h"
#include "testing/support/client_install.h"
#include "testing/support/fake_extension_host.h"
#include "testing/support/temp_folder.h"
#include "testing/support/wait_until.h"

#if defined(__SANITIZE_ADDRESS__)
// This LeakSanitizer reads garbage dynamic thread-local ranges of the threads
// of the chat SDK, which is loaded with dlopen, and crashes at exit; without
// them it can only report more, never less.
extern "C" const char* __lsan_default_options() {
  return "use_tls=0";
}
#endif

namespace {

Json::Value Parse(const std::string& text) {
  Json::Value value;
  platform::base::ParseJson(text, &value);
  return value;
}

bool MapsHold(const std::string& name) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(name) != std::string::npos)
      return true;
  }
  return false;
}

// Whether a file of |folder| holds a line with |text|.
bool FolderHolds(const std::string& folder, const std::string& text) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::ifstream file(entry.path());
    std::string line;
    while (std::getline(file, line)) {
      if (line.find(text) != std::string::npos)
        return true;
    }
  }
  return false;
}

// What the SDK logs when a listener removal waits for a running callback.
const char kRemovalWaits[] = "RemoveListener: waiting for the running callback";

// A host whose event sink a test can change between two Initialize calls.
class SwitchingHost : public zarn_testing::FakeExtensionHost {
 public:
  zarn::extension::IExtensionEventNotify* GetEventNotify() override { return sink_; }
  void set_sink(zarn::extension::IExtensionEventNotify* sink) { sink_ = sink; }

 private:
  zarn::extension::IExtensionEventNotify* sink_ = &events();
};

// An event sink that can hold the SDK's delivery thread inside a callback.
class HoldingSink : public zarn_testing::RecordingEventNotify {
 public:
  void OnEvent(const char* event, int event_length, const char* data, int data_length) override {
    RecordingEventNotify::OnEvent(event, event_length, data, data_length);
    std::unique_lock<std::mutex> lock(mutex_);
    if (!hold_)
      return;
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !hold_; });
  }
  void Hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = true;
  }
  bool WaitUntilHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return held_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = false;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool hold_ = false;
  bool held_ = false;
};

// A host without report and API delegates.
class BareHost : public zarn_testing::FakeExtensionHost {
 public:
  zarn::extension::IExtensionReportDelegate* GetReportDelegate() override { return nullptr; }
  zarn::extension::IExtensionApiDelegate* GetApiDelegate() override { return nullptr; }
};

// The chat client of the SDK that the plug-in loaded, reached without
// linking the SDK: the test must not load a second one.
jw_chat::PMChatClient* LoadedClient() {
  void* sdk = dlopen("libQuillet.so", RTLD_NOW | RTLD_NOLOAD);
  if (!sdk)
    return nullptr;
  using GetInstance = jw_chat::PMChatClient* (*)();
  auto get_instance =
      reinterpret_cast<GetInstance>(dlsym(sdk, "_ZN7jw_chat19PMChatClientFactory11GetInstanceEv"));
  jw_chat::PMChatClient* client = get_instance ? get_instance() : nullptr;
  dlclose(sdk);
  return client;
}

const char kLiveInfo[] =
    R"({"nickname": "Ann", "liveId": "live1", "businessId": "b", "classId": "c",
        "location": "here"})";
// Servers on a closed loopback port, and a configuration URL the HTTP library
// refuses (a blank in its path), so that a login fails at once and nothing
// leaves the machine.
const char kClosedServers[] =
    R"({"configServerHostname": "127.0.0.1", "configServerBackupIp": "127.0.0.1",
        "configServerProtocol": "http", "configServerUrl": "/bad url", "configServerPort": 9,
        "logServerHostname": "127.0.0.1", "logServerBackupIp": "127.0.0.1",
        "logServerProtocol": "http", "logServerUrl": "/l", "logServerPort": 9})";

class GimbrelPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(zarn_testing::CopyExecutableFile(GIMBREL_PATH, folder_.Path("libGimbrel.so")));
    ASSERT_TRUE(zarn_testing::CopyExecutableFile(QUILLET_PATH, folder_.Path("libQuillet.so")));
  }

  std::string library() const { return folder_.Path("libGimbrel.so"); }

  static int Code(zarn_testing::FakeExtensionHost& host,
                  const std::string& method,
                  const std::string& params) {
    zarn_testing::RecordedAnswer answer = host.CallMethod(method, params)->First();
    if (!answer.success)
      return -1000 - answer.code;
    return Parse(answer.text)["chat_result_code"].asInt();
  }

  static size_t CountEvents(zarn_testing::RecordingEventNotify& sink, const std::string& name) {
    size_t count = 0;
    for (const zarn_testing::RecordedEvent& event : sink.events())
      count += event.event == name;
    return count;
  }

  zarn_testing::TempFolder folder_;
};

TEST_F(GimbrelPlugin, InitializeOnceUninitializeOnceAndNoEngineBeforehand) {
  zarn_testing::FakeExtensionHost host;
  ASSERT_EQ(zarn_testing::FakeExtensionHost::kLoaded, host.Load(library())) << host.load_error();
  zarn_testing::RecordedAnswer early = host.CallMethod("Init", "{}")->First();
  EXPECT_FALSE(early.success);
  EXPECT_EQ(4, early.code);
  EXPECT_EQ("", early.text);
  EXPECT_EQ(-1, host.Uninitialize());
  EXPECT_EQ(0, host.Initialize());
  EXPECT_EQ(-1, host.extension()->Initialize(&host, &host.events()));
  EXPECT_EQ(0, host.Uninitialize());
  EXPECT_EQ(-1, host.Uninitialize());
  EXPECT_EQ(0, host.Unload());
}

TEST_F(GimbrelPlugin, InitWorksAgainAfterUninitializeAndAReload) {
  zarn_testing::FakeExtensionHost host;
  host.api().set_server_time_diff(5000);
  ASSERT_EQ(zarn_testing::FakeExtensionHost::kLoaded, host.Load(library()));
  ASSERT_EQ(0, host.Initialize());
  zarn_testing::RecordedAnswer init =
      host.CallMethod("Init", R"({"appID": "app1", "appKey": "key1"})")->First();
  ASSERT_TRUE(init.success);
  EXPECT_EQ(0, Parse(init.text)["chat_result_code"].asInt());
  EXPECT_EQ(folder_.path() + "/", Parse(init.text)["content"].asString());
  ASSERT_EQ(1u, host.reports().reports().size());
  // A freshly loaded library numbers its records from 1.
  EXPECT_EQ("1", Parse(host.reports().reports()[0].json)["lid"].asString());
  EXPECT_EQ(19, Code(host, "Init", R"({"appID": "app1", "appKey": "key1"})"));

  ASSERT_EQ(0, host.Uninitialize());
  ASSERT_EQ(0, host.Initialize());
  EXPECT_EQ(0, Code(host, "Init", R"({"appID": "app1", "appKey": "key1"})"));
  EXPECT_EQ("3", Parse(host.reports().reports().back().json)["lid"].asString());

  // Unloading unmaps the plug-in; the chat SDK stays, with its client
  // uninitialised, and a new load starts its records from 1 again.
  ASSERT_EQ(0, host.Unload());
  EXPECT_FALSE(MapsHold(folder_.Path("libGimbrel.so")));
  // The SDK loaded first in this process, which may lie in another folder.
  EXPECT_TRUE(MapsHold("/libQuillet.so"));
  zarn_testing::FakeExtensionHost second;
  ASSERT_EQ(zarn_testing::FakeExtensionHost::kLoaded, second.Load(library()));
  ASSERT_EQ(0, second.Initialize());
  EXPECT_EQ(0, Code(second, "Init", R"({"appID": "app1", "appKey": "key1"})"));
  ASSERT_EQ(1u, second.reports().reports().size());
  EXPECT_EQ("1", Parse(second.reports().reports()[0].json)["lid"].asString());
  EXPECT_EQ(0, second.Unload());
}

TEST_F(GimbrelPlugin, NoEventReachesTheHostAfterUninitializeReturns) {
  SwitchingHost host;
  zarn_testing::RecordingEventNotify first_sink;
  host.set_sink(&first_sink);
  ASSERT_EQ(zarn_testing::FakeExtensionHost::kLoaded, host.Load(library()));
  ASSERT_EQ(0, host.Initialize());
  ASSERT_EQ(0, Code(host, "Init", R"({"appID": "app1", "appKey": "key1"})"));
  ASSERT_EQ(0, Code(host, "SetSDKProperty", kClosedServers));
  ASSERT_EQ(0, Code(host, "SetLiveInfo", kLiveInfo));

  // Logins that fail at once keep the SDK's delivery thread busy with
  // answers while Uninitialize runs.
  std::atomic<bool> stop{false};
  std::thread logins([&] {
    while (!stop.load())
      host.CallMethod("Login", R"({"userId": "u1", "password": "pw"})")->First();
  });
  ASSERT_TRUE(first_sink.WaitForEvents(3, std::chrono::seconds(10)));
  ASSERT_EQ(0, host.Uninitialize());
  const size_t events_at_return = first_sink.events().size();
  stop.store(true);
  logins.join();

  // A new Initialize with a second sink, and one more login answer through
  // the same delivery thread: whatever it queued earlier came before it.
  zarn_testing::RecordingEventNotify second_sink;
  host.set_sink(&second_sink);
  ASSERT_EQ(0, host.Initialize());
  ASSERT_EQ(0, Code(host, "Init", R"({"appID": "app1", "appKey": "key1"})"));
  ASSERT_EQ(0, Code(host, "SetSDKProperty", kClosedServers));
  ASSERT_EQ(0, Code(host, "SetLiveInfo", kLiveInfo));
  ASSERT_EQ(0, Code(host, "Login", R"({"userId": "u1", "password": "pw"})"));
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return CountEvents(second_sink, "onLoginResponse") > 0; }));
  EXPECT_EQ(events_at_return, first_sink.events().size());
  // Two sessions and their logins leave no recovery record and no heartbeat.
  EXPECT_TRUE(host.recovery().store("chat")->rows().empty());
  EXPECT_TRUE(host.recovery().registered_heartbeats().empty());
  ASSERT_EQ(0, host.Unload());
}

// Uninitialize while the delivery thread is inside a callback with more
// callbacks queued behind it: it waits for the running one and returns, and
// no lock of the plug-in is held while it waits for the client.
TEST_F(GimbrelPlugin, UninitializeDuringCallbacksReturns) {
  SwitchingHost host;
  HoldingSink sink;
  host.set_sink(&sink);
  ASSERT_EQ(zarn_testing::FakeExtensionHost::kLoaded, host.Load(library()));
  ASSERT_EQ(0, host.Initialize());
  ASSERT_EQ(0, Code(host, "Init", R"({"appID": "app1", "appKey": "key1"})"));
  ASSERT_EQ(0, Code(host, "SetSDKProperty", kClosedServers));
  ASSERT_EQ(0, Code(host, "SetLiveInfo", kLiveInfo));
  sink.Hold();
  ASSERT_EQ(0, Code(host, "Login", R"({"userId": "u1", "password": "pw"})"));
  ASSERT_TRUE(sink.WaitUntilHeld());
  // More login answers queue behind the held one. They are asked of the
  // client directly: a page call would wait for the held event to log.
  jw_chat::PMChatClient* client = LoadedClient();
  ASSERT_NE(nullptr, client);
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(zarn_testing::WaitUntil([&] { return client->Login("u1", "pw") == 0; }));
  }

  std::promise<int> uninitialized;
  std::future<int> result = uninitialized.get_future();
  std::thread uninitialize([&] { uninitialized.set_value(host.Uninitialize()); });
  // Uninitialize either returns at once or comes to wait for the held
  // callback, which the SDK writes to its own log before it waits.
  const std::string sdk_log = folder_.Path("ZedaZuvLog");
  if (!zarn_testing::WaitUntil([&] {
        return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
               FolderHolds(sdk_log, kRemovalWaits);
      })) {
    ADD_FAILURE() << "Uninitialize neither returned nor came to wait for the held callback";
    std::_Exit(1);
  }
  EXPECT_NE(std::future_status::ready, result.wait_for(std::chrono::seconds(0)))
      << "Uninitialize returned while a callback was running";
  sink.Release();
  if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "Uninitialize did not return: a dead-lock with the delivery thread";
    std::_Exit(1);
  }
  uninitialize.join();
  EXPECT_EQ(0, result.get());
  const size_t events_at_return = sink.events().size();
  ASSERT_EQ(0, host.Unload());
  EXPECT_EQ(events_at_return, sink.events().size());
}

TEST_F(GimbrelPlugin, WithoutReportAndApiDelegatesNothingFails) {
  BareHost host;
  ASSERT_EQ(zarn_testing::FakeExtensionHost::kLoaded, host.Load(library()));
  ASSERT_EQ(0, host.Initialize());
  EXPECT_EQ(0, Code(host, "Init", R"({"appID": "app1", "appKey": "key1"})"));
  EXPECT_EQ(0, Code(host, "SetSDKProperty", kClosedServers));
  EXPECT_EQ(0, Code(host, "SetLiveInfo", kLiveInfo));
  EXPECT_EQ(0, Code(host, "Login", R"({"userId": "u1", "password": "pw"})"));
  ASSERT_TRUE(
      zarn_testing::WaitUntil([&] { return CountEvents(host.events(), "onLoginResponse") > 0; }));
  EXPECT_TRUE(host.reports().reports().empty());
  EXPECT_TRUE(host.api().log_lines().empty());
  EXPECT_TRUE(host.api().third_log_dirs().empty());
  EXPECT_EQ(0, host.Unload());
}

// The SDK outlives the plug-in, so the plug-in must take its listener back
// before its code goes: a callback after the unload would otherwise jump
// into unmapped code.
TEST_F(GimbrelPlugin, NoCallbackReachesAnUnloadedPlugin) {
  zarn_testing::FakeExtensionHost host;
  ASSERT_EQ(zarn_testing::FakeExtensionHost::kLoaded, host.Load(library()));
  ASSERT_EQ(0, host.Initialize());
  ASSERT_EQ(0, Code(host, "Init", R"({"appID": "app1", "appKey": "key1"})"));
  ASSERT_EQ(0, host.Unload());
  ASSERT_FALSE(MapsHold(folder_.Path("libGimbrel.so")));

  // A login that fails at once makes the SDK call its listener.
  jw_chat::PMChatClient* client = LoadedClient();
  ASSERT_NE(nullptr, client);
  ASSERT_EQ(0, client->Init("app1", "key1", folder_.path()));
  jw_chat::PMSDKProperty property;
  for (jw_chat::PMServerInfo* server : {&property.logServer, &property.configServer}) {
    server->protocol = "http";
    server->hostname = "127.0.0.1";
    server->backupIp = "127.0.0.1";
    server->port = 9;
    // Refused by the HTTP library: the login fails at once.
    server->url = "/bad url";
  }
  ASSERT_EQ(0, client->SetSDKProperty(property));
  jw_chat::PMLiveInfo live;
  live.nickname = "Ann";
  live.liveId = "live1";
  ASSERT_EQ(0, client->SetLiveInfo(live));
  ASSERT_EQ(0, client->Login("u1", "pw"));
  // 18 while the login runs; its answer is queued as it ends.
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return client->SetSDKProperty(property) != 18; }));

  // A new load's login answer comes after that one on the same delivery
  // thread, so the process has survived it.
  zarn_testing::FakeExtensionHost second;
  ASSERT_EQ(zarn_testing::FakeExtensionHost::kLoaded, second.Load(library()));
  ASSERT_EQ(0, second.Initialize());
  EXPECT_EQ(19, Code(second, "Init", R"({"appID": "app1", "appKey": "key1"})"));
  ASSERT_EQ(0, Code(second, "Login", R"({"userId": "u1", "password": "pw"})"));
  ASSERT_TRUE(
      zarn_testing::WaitUntil([&] { return CountEvents(second.events(), "onLoginResponse") > 0; }));
  EXPECT_EQ(0, second.Unload());
}

}  // namespace
