// Recovery through the real pieces: the host program as the extension child
// with the recovery plug-in, a channel host with its watch host, a SIGKILL,
// the channel cut and a new child that gets the saved records back.
#include <json/json.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/cef/task_runner.h"
#include "platform/cef/task_thread.h"
#include "platform/os/process_control.h"
#include "platform/os/process_spawn.h"
#include "src/vorla_extension_system/ipc/ipc_content_io.h"
#include "src/vorla_extension_system/ipc/ipc_messager_impl.h"
#include "src/vorla_extension_system/ipc/vorla_ipc_channel_host.h"
#include "src/vorla_extension_system/watch/vorla_extension_child_process_watch_host.h"
#include "testing/support/temp_folder.h"
#include "testing/support/client_install.h"
#include "platform/base/json.h"

namespace vorla_extension {
namespace {

using platform::cef::RefPtr;

// One name in three roles: the host's process name, the child's type and process-name switches,
// and the watch id that the report of a gone child carries.
constexpr char kProcessName[] = "vorla_recovery";

// Answers (2009) by callback id and the watch ids of the watch's reports, as
// the UI thread received them.
class Inbox {
 public:
  // Keeps a 2009 only when its body parses, yet wakes the waiters for every message; they test
  // their own condition again, so an unrelated message costs one rescan.
  void Add(const ipc::IPCMessage& message) {
    std::lock_guard<std::mutex> guard(lock_);
    ipc::content::ContentMethodCallBack answer;
    if (message.message_id == 2009 && ipc::ReadBody(message.payload, &answer))
      answers_.push_back(answer);
    changed_.notify_all();
  }
  void AddGone(const std::string& watch_id) {
    std::lock_guard<std::mutex> guard(lock_);
    gone_.push_back(watch_id);
    changed_.notify_all();
  }
  // The first answer for |callback_id| after |skip| earlier ones (bounded).
  bool Answer(int32_t callback_id, ipc::content::ContentMethodCallBack* out, size_t skip = 0) {
    std::unique_lock<std::mutex> guard(lock_);
    // The condition is tested before the first wait, so an answer that arrived earlier is found at
    // once; after 20 s without a match the result is false and |out| is untouched.
    return changed_.wait_for(guard, std::chrono::seconds(20), [&]() {
      size_t seen = 0;
      for (const auto& a : answers_) {
        // The count moves only on a matching id. With skip 1 the first match compares 0 with 1 and
        // moves on, the second compares 1 with 1 and is taken.
        if (a.callback_id == callback_id && seen++ == skip) {
          *out = a;
          return true;
        }
      }
      return false;
    });
  }
  std::vector<std::string> Gone(size_t count) {
    std::unique_lock<std::mutex> guard(lock_);
    // A timeout is not reported here: the caller gets the shorter list and its own comparison
    // fails.
    changed_.wait_for(guard, std::chrono::seconds(20), [&]() { return gone_.size() >= count; });
    return gone_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<ipc::content::ContentMethodCallBack> answers_;
  std::vector<std::string> gone_;
};

class RecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zarn_testing::CopyExecutableFile(ZARNCLIENT_PATH, program_.Path("zarnclient"));
    zarn_testing::CopyExecutableFile(CORVANE_PATH, program_.Path("libCorvane.so"));
    // Every service the client might reach is a closed loopback port.
    program_.WriteFile("app.json", zarn_testing::LoopbackAppJson("ed", "test"));
    ASSERT_TRUE(zarn_testing::InstallExtension(data_, "edu", "recovery", "1.0.0", RECOVERY_EXTENSION_PATH));

    ui_ = platform::cef::TaskThread::Create("ui");
    // UI tasks run on a thread of their own, so the test thread can block in the inbox without
    // holding up the messages it waits for.
    platform::cef::SetThreadTaskRunner(platform::cef::TID_UI, ui_->GetTaskRunner());
    messager_ = ipc::IPCMessagerImpl::GetInstance();
    ASSERT_TRUE(messager_->Start(nullptr));
    host_ = new ipc::VorlaIpcChannelHost(messager_, kProcessName,
                                         [this](const ipc::IPCMessage& m) { inbox_.Add(m); });
    host_->SetWatchReportHandler(
        [this](const std::string& watch_id, pid_t) { inbox_.AddGone(watch_id); });
    // Has to come before StartChild, since a watcher takes its period when it is registered; 50 ms
    // replaces the default of 2000 ms.
    host_->watch_host()->set_period_ms(50);
  }

  // Goes from the users to what they use: the host first, then the children, then the messager and
  // the UI thread.
  void TearDown() override {
    host_ = nullptr;  // the quit ends a connected child in order
    for (pid_t child : children_) {
      // Only a child that still runs after 10 s is killed, and then waited for again so that it is
      // reaped. One that its watcher already reaped answers with another code and is passed over.
      if (platform::os::WaitForProcessExit(child, 10000, nullptr) == ETIMEDOUT) {
        platform::os::KillProcess(child);
        platform::os::WaitForProcessExit(child, 10000, nullptr);
      }
    }
    messager_->Stop();
    platform::cef::SetThreadTaskRunner(platform::cef::TID_UI, nullptr);
    ui_->Stop();
  }

  // Started as the process host starts its children, and watched from launch.
  pid_t StartChild(bool recover) {
    // The queue and channel ids on the command line come from the host, so the host must exist
    // before any child is started.
    platform::os::SpawnOptions options;
    options.argv = {program_.Path("zarnclient"),
                    std::string("--type=") + kProcessName,
                    "--vorla-extension-process-tn=edu",
                    "--vorla-ipc-mq-id=" + std::to_string(host_->own_queue_id()),
                    "--vorla-ipc-channel-id=" + std::to_string(host_->own_channel_id()),
                    "--vorla-trace-id=trace",
                    std::string("--vorla-recover=") + (recover ? "true" : "false"),
                    "--vorla-log-file=" + data_.Path("child.log"),
                    std::string("--vorla-extension-process-name=") + kProcessName};
    options.environment_additions = {{"LOCALAPPDATA", data_.path()}};
    options.die_with_parent = true;
    pid_t pid = -1;
    EXPECT_EQ(0, platform::os::SpawnProcess(options, &pid));
    children_.push_back(pid);
    host_->AcceptChildProcess(pid);
    // Polling starts here and not at the FIN, so a child that dies during its start is found too.
    host_->RegisterWatcher(kProcessName, pid, /*start_polling=*/true);
    return pid;
  }

  // The test calls this before StartChild, so Send must accept a message while no child is
  // connected. A failed assertion leaves only this helper; the test goes on and fails later at the
  // answer that never comes.
  void Load(int32_t callback_id, bool recovering) {
    ipc::content::ContentLoadExtension body;
    body.extension_id = "recovery";
    body.version = "1.0.0";
    body.callback_id = callback_id;
    body.recover = recovering;
    ipc::IPCMessage message;
    ASSERT_TRUE(recovering ? ipc::BuildRecoverLoadExtension(body, &message)
                           : ipc::BuildLoadExtension(body, &message));
    ASSERT_TRUE(host_->Send(message));
  }

  // Does not wait: the result is fetched later with Answer and the same |callback_id|, so calls
  // can be sent in a row.
  void Call(const std::string& method, const std::string& params, int32_t callback_id) {
    ipc::content::ContentCallMethod body;
    body.extension_id = "recovery";
    body.method = method;
    body.params = params;
    body.callback_id = callback_id;
    ipc::IPCMessage message;
    ASSERT_TRUE(ipc::BuildCallMethod(body, &message));
    ASSERT_TRUE(host_->Send(message));
  }

  Json::Value Answer(int32_t callback_id) {
    ipc::content::ContentMethodCallBack answer;
    // Takes the oldest answer for the id, so an id used twice needs Inbox::Answer with a skip. The
    // failures here are not fatal, because a function that returns a value cannot use ASSERT.
    EXPECT_TRUE(inbox_.Answer(callback_id, &answer)) << callback_id;
    EXPECT_EQ(0, answer.code) << answer.result;
    Json::Value value;
    platform::base::ParseJson(answer.result, &value);
    return value;
  }

  zarn_testing::TempFolder program_;
  zarn_testing::TempFolder data_;
  RefPtr<platform::cef::TaskThread> ui_;
  std::shared_ptr<ipc::IPCMessagerImpl> messager_;
  // Declared before |host_| so that it is destroyed after the fixture's reference to the host,
  // whose handlers write into it.
  Inbox inbox_;
  RefPtr<ipc::VorlaIpcChannelHost> host_;
  std::vector<pid_t> children_;
};

TEST_F(RecoveryTest, AKilledChildIsFoundAndTheNextChildGetsTheSavedRecords) {
  Load(1, /*recovering=*/false);
  const pid_t first = StartChild(/*recover=*/false);
  ASSERT_TRUE(Answer(1)["recovery"].asBool());
  Call("Recovered", "{}", 2);
  EXPECT_FALSE(Answer(2)["recover"].asBool());
  // Both records use the same key on purpose: the check at the end expects both, in this order, so
  // a second save must add to the first and not replace it.
  Call("SaveRecord", R"({"key":"state","data":"one"})", 3);
  Call("SaveRecord", R"({"key":"state","data":"{\"two\":2}"})", 4);
  // Both saves must be confirmed before the kill, or the records could be lost with the child and
  // the test would depend on timing.
  ASSERT_TRUE(Answer(3)["ret"].asBool());
  ASSERT_TRUE(Answer(4)["ret"].asBool());

  kill(first, SIGKILL);
  // Waits for the first report, then compares the whole list, so a second report that is already
  // there fails the test as well.
  EXPECT_EQ((std::vector<std::string>{kProcessName}), inbox_.Gone(1));

  // What the process host does with the report.
  EXPECT_TRUE(host_->UnRegisterWatcher(kProcessName));
  host_->CutChannel();
  // Sent after the cut and before the new child starts, so these two messages are meant for the
  // second child and wait for it.
  Load(1, /*recovering=*/true);
  Call("Recovered", "{}", 5);
  StartChild(/*recover=*/true);

  ipc::content::ContentMethodCallBack reload;
  // Callback id 1 was used for the first load too and that answer is still in the inbox, so the
  // one from the second child is found by skipping one.
  ASSERT_TRUE(inbox_.Answer(1, &reload, /*skip=*/1));
  EXPECT_EQ(0, reload.code) << reload.result;
  const Json::Value recovered = Answer(5);
  const std::string records =
      "<extensiion_recovery>state:one</extensiion_recovery>"
      "<extensiion_recovery>state:{\"two\":2}</extensiion_recovery>";
  EXPECT_EQ(1, recovered["calls"].asInt());
  EXPECT_TRUE(recovered["recover"].asBool());
  EXPECT_EQ(records, recovered["records"].asString());
  // The length counts the tags too: 21 + 9 + 22 = 52 for the first record and 21 + 15 + 22 = 58
  // for the second, 110 in all.
  EXPECT_EQ(static_cast<int>(records.size()), recovered["length"].asInt());
  // The first child was reaped by its watcher, not left as a zombie.
  EXPECT_EQ(ECHILD, platform::os::WaitForProcessExit(first, 0, nullptr));
}

}  // namespace
}  // namespace vorla_extension
