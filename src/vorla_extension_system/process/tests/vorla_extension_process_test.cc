// The extension child as it really runs: the host program started with the
// extension switches, handshaking with a channel host in this test, loading
// the echo plug-in from its extensions folder and answering over the channel.
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/cef/task_runner.h"
#include "platform/cef/task_thread.h"
#include "src/vorla_extension_system/ipc/ipc_content_io.h"
#include "src/vorla_extension_system/ipc/ipc_messager_impl.h"
#include "src/vorla_extension_system/ipc/vorla_ipc_channel_host.h"
#include "testing/support/child_process_runner.h"
#include "testing/support/temp_folder.h"
#include "testing/support/client_install.h"
#include "platform/base/json.h"

namespace vorla_extension {
namespace {

using platform::cef::RefPtr;

// One answer (2009), event (2010) or pong (2013) of the child, as the UI
// thread received it.
struct Received {
  int32_t message_id = 0;
  int32_t callback_id = -1;
  int32_t code = 0;
  std::string text;
};

class Inbox {
 public:
  void Add(const ipc::IPCMessage& message) {
    Received received;
    received.message_id = message.message_id;
    ipc::content::ContentMethodCallBack answer;
    ipc::content::Msg_BrowserEventNotifyClientHost_OnEvent_Content event;
    if (message.message_id == 2009 && ipc::ReadBody(message.payload, &answer)) {
      received.callback_id = answer.callback_id;
      received.code = answer.code;
      received.text = answer.result;
    } else if (message.message_id == 2010 && ipc::ReadBody(message.payload, &event)) {
      received.text = event.event_name + ":" + event.event_data;
    }
    std::lock_guard<std::mutex> guard(lock_);
    all_.push_back(received);
    changed_.notify_all();
  }
  // The answers for |callback_id| once there are |count| of them (bounded wait).
  std::vector<Received> AnswersFor(int32_t callback_id, size_t count) {
    std::unique_lock<std::mutex> guard(lock_);
    std::vector<Received> answers;
    changed_.wait_for(guard, std::chrono::seconds(20), [&]() {
      answers.clear();
      for (const Received& r : all_)
        if (r.message_id == 2009 && r.callback_id == callback_id)
          answers.push_back(r);
      return answers.size() >= count;
    });
    return answers;
  }
  // The texts of the events received, once there are |count| (bounded wait).
  std::vector<std::string> Events(size_t count) {
    std::unique_lock<std::mutex> guard(lock_);
    std::vector<std::string> events;
    changed_.wait_for(guard, std::chrono::seconds(20), [&]() {
      events.clear();
      for (const Received& r : all_)
        if (r.message_id == 2010)
          events.push_back(r.text);
      return events.size() >= count;
    });
    return events;
  }
  // The callback ids in [first, last] in the order their answers arrived.
  std::vector<int32_t> CallbackOrder(int32_t first, int32_t last) {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<int32_t> order;
    for (const Received& r : all_)
      if (r.message_id == 2009 && r.callback_id >= first && r.callback_id <= last)
        order.push_back(r.callback_id);
    return order;
  }
  bool WaitForMessage(int32_t message_id, int timeout_ms = 10000) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeout_ms), [&]() {
      for (const Received& r : all_)
        if (r.message_id == message_id)
          return true;
      return false;
    });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Received> all_;
};

class VorlaExtensionProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zarn_testing::CopyExecutableFile(ZARNCLIENT_PATH, program_.Path("zarnclient"));
    zarn_testing::CopyExecutableFile(CORVANE_PATH, program_.Path("libCorvane.so"));
    // Every service the client might reach is a closed loopback port.
    program_.WriteFile("app.json", zarn_testing::LoopbackAppJson("ed", "test"));
    ASSERT_TRUE(zarn_testing::InstallExtension(data_, "edu", "echo", "1.0.0", ECHO_EXTENSION_PATH));

    ui_ = platform::cef::TaskThread::Create("ui");
    platform::cef::SetThreadTaskRunner(platform::cef::TID_UI, ui_->GetTaskRunner());
    messager_ = ipc::IPCMessagerImpl::GetInstance();
    ASSERT_TRUE(messager_->Start(nullptr));
    host_ = new ipc::VorlaIpcChannelHost(messager_, "vorla_echo",
                                         [this](const ipc::IPCMessage& m) { inbox_.Add(m); });
    // The channel's watch host consumes pongs; the test looks at them first.
    host_->SetWatchFilter([this](const ipc::IPCMessage& m) {
      if (m.message_class == ipc::kMessageClassAnswer && m.message_id == 2013)
        inbox_.Add(m);
      return false;
    });
  }

  void TearDown() override {
    host_ = nullptr;
    child_.Kill();
    messager_->Stop();
    platform::cef::SetThreadTaskRunner(platform::cef::TID_UI, nullptr);
    ui_->Stop();
  }

  void StartChild() {
    platform::os::SpawnOptions options;
    options.argv = {program_.Path("zarnclient"),
                    "--type=vorla_echo",
                    "--vorla-extension-process-tn=edu",
                    "--vorla-ipc-mq-id=" + std::to_string(host_->own_queue_id()),
                    "--vorla-ipc-channel-id",
                    std::to_string(host_->own_channel_id()),
                    "--vorla-trace-id=trace",
                    "--vorla-recover=false",
                    "--vorla-log-file=" + data_.Path("log dir/child.log"),
                    "--vorla-extension-process-name=vorla_echo"};
    options.environment_additions = {{"LOCALAPPDATA", data_.path()}};
    ASSERT_EQ(0, child_.Start(options));
    host_->AcceptChildProcess(child_.pid());
  }

  void Load(const std::string& id,
            const std::string& version,
            int32_t callback_id,
            bool recovering = false) {
    ipc::content::ContentLoadExtension body;
    body.extension_id = id;
    body.version = version;
    body.callback_id = callback_id;
    // The body's flag says the opposite of the message: the message id decides.
    body.recover = !recovering;
    ipc::IPCMessage message;
    ASSERT_TRUE(recovering ? ipc::BuildRecoverLoadExtension(body, &message)
                           : ipc::BuildLoadExtension(body, &message));
    ASSERT_TRUE(host_->Send(message));
  }

  void Call(const std::string& id,
            const std::string& method,
            const std::string& params,
            int32_t callback_id) {
    ipc::content::ContentCallMethod body;
    body.extension_id = id;
    body.method = method;
    body.params = params;
    body.callback_id = callback_id;
    ipc::IPCMessage message;
    ASSERT_TRUE(ipc::BuildCallMethod(body, &message));
    ASSERT_TRUE(host_->Send(message));
  }

  void Ping(const std::string& id, bool process_ping) {
    ipc::content::ContentPingPong ping;
    ping.extension_id = id;
    ping.ping_id = 7;
    ping.process_ping = process_ping;
    ipc::IPCMessage message;
    ASSERT_TRUE(ipc::BuildPing(ping, &message));
    ASSERT_TRUE(host_->Send(message));
  }

  zarn_testing::TempFolder program_;
  zarn_testing::TempFolder data_;
  RefPtr<platform::cef::TaskThread> ui_;
  std::shared_ptr<ipc::IPCMessagerImpl> messager_;
  Inbox inbox_;
  RefPtr<ipc::VorlaIpcChannelHost> host_;
  zarn_testing::ScopedChildProcess child_;
};

TEST_F(VorlaExtensionProcessTest, LoadsEchoAnswersEveryAnswerAndEndsOnQuit) {
  // Sent before the child exists: it waits in the servant until the child
  // has connected.
  Load("echo", "1.0.0", 1);
  StartChild();
  std::vector<Received> load = inbox_.AnswersFor(1, 1);
  ASSERT_EQ(1u, load.size());
  EXPECT_EQ(0, load[0].code);
  EXPECT_EQ("{\n\t\"echo\" : true\n}\n", load[0].text);

  Call("echo", "Echo", "{\"a\":1}", 2);
  std::vector<Received> echo = inbox_.AnswersFor(2, 1);
  ASSERT_EQ(1u, echo.size());
  EXPECT_EQ("{\"a\":1}", echo[0].text);

  // Every answer on one callback reaches the browser, in order, and the
  // callback still works after its first answer.
  Call("echo", "AnswerMany", "{\"count\":3}", 3);
  std::vector<Received> many = inbox_.AnswersFor(3, 3);
  ASSERT_EQ(3u, many.size());
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ("{\"ret\":" + std::to_string(i + 1) + "}", many[i].text);

  Call("echo", "AnswerLater", "later", 4);
  ASSERT_EQ(1u, inbox_.AnswersFor(4, 1).size());

  // An answer is read up to its NUL, as in the browser process, although the
  // plug-in passes the full length.
  Call("echo", "Echo", std::string("ab\0cd", 5), 5);
  std::vector<Received> cut = inbox_.AnswersFor(5, 1);
  ASSERT_EQ(1u, cut.size());
  EXPECT_EQ("ab", cut[0].text);

  // Events raised on the plug-in's own thread reach the browser unchanged and
  // in order (the plug-in names its event in a small JSON object).
  Call("echo", "RaiseEvents", "{\"count\":2}", 6);
  const std::string name = "{\"event_name\":\"echo_event\"}";
  EXPECT_EQ((std::vector<std::string>{name + ":{\"index\":1}", name + ":{\"index\":2}"}),
            inbox_.Events(2));

  // The plug-in's own heartbeat answers the probe of its extension.
  Ping("echo", false);
  EXPECT_TRUE(inbox_.WaitForMessage(2013));

  // Releasing the host tells the child to quit: it unloads and ends in order.
  host_ = nullptr;
  int exit_code = -1;
  ASSERT_EQ(0, child_.Wait(20000, &exit_code));
  EXPECT_EQ(0, exit_code);
}

TEST_F(VorlaExtensionProcessTest, RequestsTheHostCannotServeGetItsCodes) {
  StartChild();
  struct Case {
    const char* name;
    bool load;
    const char* id;
    const char* version;
    int32_t code;
    const char* text;
  } const kCases[] = {
      {"missing version folder", true, "echo", "9.9.9", 1003, "{\n\t\"echo\" : false\n}\n"},
      {"id leaving the folder", true, "../echo", "1.0.0", 1003, "{\n\t\"../echo\" : false\n}\n"},
      {"call before load", false, "echo", "", 1006, nullptr},
  };
  int32_t callback_id = 100;
  for (const Case& c : kCases) {
    ++callback_id;
    if (c.load)
      Load(c.id, c.version, callback_id);
    else
      Call(c.id, "Echo", "{}", callback_id);
    std::vector<Received> answers = inbox_.AnswersFor(callback_id, 1);
    ASSERT_EQ(1u, answers.size()) << c.name;
    EXPECT_EQ(c.code, answers[0].code) << c.name;
    if (c.text) {
      EXPECT_EQ(c.text, answers[0].text) << c.name;
    }
  }
}

// Every request runs on the one thread that handles requests, in the order
// sent, whether that thread was idle and read the request itself or was busy
// in a long call while the requests came (they are then read for it). A quit
// that comes during a long call ends the child in order after that call.
TEST_F(VorlaExtensionProcessTest, RequestsRunOnOneThreadInOrderWhetherItWasIdleOrBusy) {
  Load("echo", "1.0.0", 1);
  StartChild();
  ASSERT_EQ(1u, inbox_.AnswersFor(1, 1).size());
  auto thread_of = [](const Received& answer, const std::string& params) {
    Json::Value value;
    if (!platform::base::ParseJson(answer.text, &value) || value["params"].asString() != params)
      return static_cast<Json::Int64>(-1);
    return value["tid"].asInt64();
  };
  int32_t callback_id = 1;
  Call("echo", "CallingThread", "idle", ++callback_id);
  std::vector<Received> first = inbox_.AnswersFor(callback_id, 1);
  ASSERT_EQ(1u, first.size());
  const Json::Int64 handler = thread_of(first[0], "idle");
  ASSERT_GT(handler, 0);

  // A burst is more than the kernel keeps queued for a socket, and the busy
  // call outlasts a sender's deadline: the burst is read while it runs.
  struct Case {
    const char* name;
    int block_ms;  // a call that holds the thread before the burst; 0: none
    int burst;
  } const kCases[] = {{"idle", 0, 40}, {"busy", 1500, 40}, {"idle again", 0, 40}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const int32_t first_id = callback_id + 1;
    if (c.block_ms > 0)
      Call("echo", "Block", "{\"ms\":" + std::to_string(c.block_ms) + "}", ++callback_id);
    for (int i = 0; i < c.burst; ++i)
      Call("echo", "CallingThread", std::to_string(i), ++callback_id);
    ASSERT_EQ(1u, inbox_.AnswersFor(callback_id, 1).size());
    std::vector<int32_t> order;
    for (int32_t id = first_id; id <= callback_id; ++id) {
      std::vector<Received> answer = inbox_.AnswersFor(id, 1);
      ASSERT_EQ(1u, answer.size()) << id;
      if (id - first_id >= (c.block_ms > 0 ? 1 : 0)) {
        const int index = id - first_id - (c.block_ms > 0 ? 1 : 0);
        EXPECT_EQ(handler, thread_of(answer[0], std::to_string(index))) << id;
      }
    }
    std::vector<int32_t> arrived = inbox_.CallbackOrder(first_id, callback_id);
    std::vector<int32_t> sent;
    for (int32_t id = first_id; id <= callback_id; ++id)
      sent.push_back(id);
    EXPECT_EQ(sent, arrived);
  }

  Call("echo", "Block", "{\"ms\":200}", ++callback_id);
  host_ = nullptr;  // the quit arrives while the call runs
  int exit_code = -1;
  ASSERT_EQ(0, child_.Wait(20000, &exit_code));
  EXPECT_EQ(0, exit_code);
}

// A request whose body does not decode is handled with empty fields, so its
// failure is answered (under no callback id the browser knows) rather than
// never.
TEST_F(VorlaExtensionProcessTest, UnreadableBodiesAreAnsweredAsEmptyRequests) {
  StartChild();
  struct Case {
    int32_t message_id;
    int32_t code;
  } const kCases[] = {{2002, 1003}, {2003, 1003}, {2004, 0}, {2005, 0}, {2006, 1006}};
  size_t answered = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message_id);
    ipc::IPCMessage broken;
    broken.message_class = ipc::kMessageClassRequest;
    broken.message_id = c.message_id;
    broken.payload = "not a body";
    ASSERT_TRUE(host_->Send(broken));
    std::vector<Received> answers = inbox_.AnswersFor(-1, ++answered);
    ASSERT_EQ(answered, answers.size());
    EXPECT_EQ(c.code, answers.back().code);
  }
}

// A process ping is answered with nothing loaded; a probe of an extension
// that is not loaded is not; the crash test ends the child abnormally.
TEST_F(VorlaExtensionProcessTest, PingsAndTheCrashTest) {
  StartChild();
  Ping("echo", false);
  EXPECT_FALSE(inbox_.WaitForMessage(2013, 500));
  Ping("", true);
  EXPECT_TRUE(inbox_.WaitForMessage(2013));

  ipc::content::ContentExtensionCrashTest crash;
  ipc::IPCMessage message;
  ASSERT_TRUE(ipc::BuildExtensionCrashTest(crash, &message));
  ASSERT_TRUE(host_->Send(message));
  int exit_code = -1;
  ASSERT_EQ(0, child_.Wait(20000, &exit_code));
  EXPECT_EQ(128 + SIGABRT, exit_code);
}

// A writer process saves a record for "echo" in the store of "vorla_echo" and
// is killed. A recovering load (2003) hands exactly that record to the plug-in;
// a plain load (2002) clears it and hands over nothing.
TEST_F(VorlaExtensionProcessTest, RecoveringLoadHandsOverTheSavedRecords) {
  const std::string data = "{\"say\":\"it's \\\"quoted\\\"\"}";
  struct Case {
    const char* name;
    bool recovering;
    std::string recovered;
  } const kCases[] = {
      {"recovering load", true, "<extensiion_recovery>state:" + data + "</extensiion_recovery>"},
      {"plain load", false, ""},
  };
  int32_t callback_id = 0;
  for (const Case& c : kCases) {
    std::string marker = data_.Path(std::string("written ") + c.name);
    platform::os::SpawnOptions options;
    options.argv = {RECOVERY_STORE_WRITER, "vorla_echo", "echo", marker, "state", data};
    options.environment_additions = {{"LOCALAPPDATA", data_.path()}};
    zarn_testing::ScopedChildProcess writer;
    ASSERT_EQ(0, writer.Start(options));
    struct stat info;
    for (int i = 0; i < 500 && stat(marker.c_str(), &info) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(0, stat(marker.c_str(), &info)) << c.name;
    writer.Kill();

    host_ = new ipc::VorlaIpcChannelHost(messager_, "vorla_echo",
                                         [this](const ipc::IPCMessage& m) { inbox_.Add(m); });
    Load("echo", "1.0.0", ++callback_id, c.recovering);
    StartChild();
    std::vector<Received> load = inbox_.AnswersFor(callback_id, 1);
    ASSERT_EQ(1u, load.size()) << c.name;
    ASSERT_EQ(0, load[0].code) << c.name;
    Call("echo", "SaveRecord", "{\"key\":\"k\",\"data\":\"v\"}", ++callback_id);
    std::vector<Received> saved = inbox_.AnswersFor(callback_id, 1);
    ASSERT_EQ(1u, saved.size()) << c.name;
    Json::Value answer;
    ASSERT_TRUE(platform::base::ParseJson(saved[0].text, &answer)) << saved[0].text;
    EXPECT_EQ(c.recovered, answer["recovered"].asString()) << c.name;

    host_ = nullptr;
    int exit_code = -1;
    ASSERT_EQ(0, child_.Wait(20000, &exit_code)) << c.name;
    EXPECT_EQ(0, exit_code) << c.name;
  }
}

}  // namespace
}  // namespace vorla_extension
