/*
 * Plays the browser for one real zarnclient child, so that tests can drive the frame pusher over
 * real IPC. Start brings up the task threads, messager, channel and frame host, spawns the child
 * and loads the extension; Call works only after that. Each request carries a fresh callback id,
 * under which OnChildMessage files the answer that WaitForAnswer sleeps on. channel_lock_ guards
 * the channel pointer and lock_ the answers.
 */
#include "src/vorla_extension_system/frame/tests/frame_child_harness.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <utility>

#include "platform/cef/task_runner.h"
#include "platform/cef/task_thread.h"
#include "src/vorla_extension_system/frame/vorla_ems_player_client_host.h"
#include "src/vorla_extension_system/ipc/ipc_content_io.h"
#include "src/vorla_extension_system/ipc/ipc_messager_impl.h"
#include "src/vorla_extension_system/ipc/vorla_ipc_channel_host.h"
#include "testing/support/client_install.h"

namespace vorla_extension {
namespace {

// Bounds the wait for each answer and, in Quit, the wait for the child's exit.
constexpr int kAnswerWaitMs = 20000;

}  // namespace

FrameChildHarness::FrameChildHarness() {
  zarn_testing::CopyExecutableFile(ZARNCLIENT_PATH, program_.Path("zarnclient"));
  zarn_testing::CopyExecutableFile(CORVANE_PATH, program_.Path("libCorvane.so"));
  // Every service the client might reach is a closed loopback port.
  program_.WriteFile("app.json", zarn_testing::LoopbackAppJson("ed", "test"));
  // Tenant folder, id and version must match the process-tn switch and the load message in Start.
  zarn_testing::InstallExtension(data_, "edu", "frame_pusher", "1.0.0", FRAME_PUSHER_EXTENSION_PATH);
}

// Also runs after a failed Start or none at all, hence the null checks. The channel goes first, so
// a late send from the frame host finds none and returns false.
FrameChildHarness::~FrameChildHarness() {
  DropChannel();
  child_.Kill();
  if (messager_)
    messager_->Stop();
  if (ui_) {
    // Unregistered before the threads stop, so no new task is directed to a stopped runner.
    platform::cef::SetThreadTaskRunner(platform::cef::TID_UI, nullptr);
    platform::cef::SetThreadTaskRunner(platform::cef::TID_IO, nullptr);
    ui_->Stop();
    io_->Stop();
  }
  // Its send function uses channel_lock_ and channel_host_, which are declared after it and would
  // otherwise be destroyed before it.
  frame_host_ = nullptr;
}

void FrameChildHarness::DropChannel() {
  // Declared ahead of the guard and so destroyed after it: if this is the last reference, the
  // channel host is torn down with channel_lock_ free.
  platform::cef::RefPtr<ipc::VorlaIpcChannelHost> dropped;
  std::lock_guard<std::mutex> guard(channel_lock_);
  dropped = std::move(channel_host_);
}

bool FrameChildHarness::SendToChild(const ipc::IPCMessage& message) {
  platform::cef::RefPtr<ipc::VorlaIpcChannelHost> channel;
  {
    // Only the reference is taken under the lock; it keeps the channel alive through Send even if
    // DropChannel runs meanwhile.
    std::lock_guard<std::mutex> guard(channel_lock_);
    channel = channel_host_;
  }
  return channel && channel->Send(message);
}

bool FrameChildHarness::Start(std::string* error) {
  ui_ = platform::cef::TaskThread::Create("ui");
  io_ = platform::cef::TaskThread::Create("io");
  platform::cef::SetThreadTaskRunner(platform::cef::TID_UI, ui_->GetTaskRunner());
  platform::cef::SetThreadTaskRunner(platform::cef::TID_IO, io_->GetTaskRunner());
  messager_ = ipc::IPCMessagerImpl::GetInstance();
  if (!messager_->Start(nullptr)) {
    *error = "messager did not start";
    return false;
  }
  {
    std::lock_guard<std::mutex> guard(channel_lock_);
    channel_host_ = new ipc::VorlaIpcChannelHost(
        messager_, "vorla_frames", [this](const ipc::IPCMessage& m) { OnChildMessage(m); });
  }
  // One child here, so every 2007 goes to it whatever extension it names.
  frame_host_ = new VorlaEMSPlayerClientHost(
      [this](const std::string&, const ipc::IPCMessage& message) { return SendToChild(message); });

  // Read before the spawn because the child learns both ids from its command line.
  int32_t own_channel_id = -1;
  int64_t own_queue_id = -1;
  {
    std::lock_guard<std::mutex> guard(channel_lock_);
    own_channel_id = channel_host_->own_channel_id();
    own_queue_id = channel_host_->own_queue_id();
  }
  platform::os::SpawnOptions options;
  options.argv = {program_.Path("zarnclient"),
                  "--type=vorla_frames",
                  "--vorla-extension-process-tn=edu",
                  "--vorla-ipc-mq-id=" + std::to_string(own_queue_id),
                  "--vorla-ipc-channel-id=" + std::to_string(own_channel_id),
                  "--vorla-trace-id=trace",
                  "--vorla-recover=false",
                  "--vorla-log-file=" + data_.Path("child.log"),
                  "--vorla-extension-process-name=vorla_frames"};
  // Points the child at the folder where the constructor installed the extension.
  options.environment_additions = {{"LOCALAPPDATA", data_.path()}};
  if (child_.Start(options) != 0) {
    *error = "child did not start";
    return false;
  }
  channel_host_->AcceptChildProcess(child_.pid());
  ipc::content::ContentLoadExtension load;
  load.extension_id = "frame_pusher";
  load.version = "1.0.0";
  // Ids are not reused: the load takes 1, the first Call 2.
  load.callback_id = next_callback_id_++;
  ipc::IPCMessage message;
  if (!ipc::BuildLoadExtension(load, &message) || !SendToChild(message)) {
    *error = "load not sent";
    return false;
  }
  int32_t code = -1;
  std::string text;
  // On a time-out code is still -1 and text empty, so the error reads "load answered -1 ".
  if (!WaitForAnswer(load.callback_id, &code, &text) || code != 0) {
    *error = "load answered " + std::to_string(code) + " " + text;
    return false;
  }
  std::lock_guard<std::mutex> guard(channel_lock_);
  // Kept as a copy so that child_queue_id() still answers after Quit has dropped the channel.
  child_queue_id_ = channel_host_->child_queue_id();
  return true;
}

bool FrameChildHarness::Call(const std::string& method,
                             const std::string& params,
                             std::string* answer) {
  ipc::content::ContentCallMethod call;
  call.extension_id = "frame_pusher";
  call.method = method;
  call.params = params;
  call.callback_id = next_callback_id_++;
  ipc::IPCMessage message;
  if (!ipc::BuildCallMethod(call, &message) || !SendToChild(message))
    return false;
  int32_t code = -1;
  // An answer with a nonzero code also gives false, but its text is in |answer|; a time-out leaves
  // |answer| untouched.
  return WaitForAnswer(call.callback_id, &code, answer) && code == 0;
}

int FrameChildHarness::Quit() {
  // No quit message is sent here; dropping the channel is the child's signal. Later Calls return
  // false.
  DropChannel();
  int exit_code = -1;
  if (child_.Wait(kAnswerWaitMs, &exit_code) != 0)
    return -1;
  return exit_code;
}

void FrameChildHarness::KillChild() {
  // Unlike Quit, leaves the channel in place.
  child_.Kill();
}

int64_t FrameChildHarness::child_queue_id() const {
  return child_queue_id_;
}

void FrameChildHarness::OnChildMessage(const ipc::IPCMessage& message) {
  // The frame host has first pick, and Start creates it before the child is spawned, so it is set
  // by the time the child can send.
  if (frame_host_->OnMessageReceived(message))
    return;
  ipc::content::ContentMethodCallBack answer;
  if (message.message_id != 2009 || !ipc::ReadBody(message.payload, &answer))
    return;
  std::lock_guard<std::mutex> guard(lock_);
  answers_[answer.callback_id] = {answer.code, answer.result};
  changed_.notify_all();
}

bool FrameChildHarness::WaitForAnswer(int32_t callback_id, int32_t* code, std::string* text) {
  std::unique_lock<std::mutex> guard(lock_);
  // The predicate is checked before sleeping, so an answer that beat this call is found at once.
  if (!changed_.wait_for(guard, std::chrono::milliseconds(kAnswerWaitMs),
                         [&] { return answers_.count(callback_id) != 0; })) {
    return false;
  }
  *code = answers_[callback_id].first;
  *text = answers_[callback_id].second;
  return true;
}

}  // namespace vorla_extension
