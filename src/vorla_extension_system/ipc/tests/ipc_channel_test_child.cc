// The child end of a channel for the channel tests. It runs two workers and a
// channel to the browser queue and channel of its arguments, and answers each
// message its worker 0 gets with an event 2010 named after the message id
// (the method for a 2006); for the method "requests" it first sends
// request-class messages the browser end ignores; for "release:<block>" it
// first sends the release of that block, as a hostile child would name a
// block that went to another. It ends in order when the browser says quit or is
// found gone, with status 0.
//   ipc_channel_test_child <browser queue> <browser channel> <check period ms>
// As a stand-in browser it hosts a channel, starts itself as the child with a
// 200 ms browser check, sends one request, writes the child's pid to the file
// once the child has answered it, and waits to be killed:
//   ipc_channel_test_child browser <pid file>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>

#include "platform/cef/task_runner.h"
#include "platform/cef/task_thread.h"
#include "platform/os/process_spawn.h"
#include "src/vorla_extension_system/ipc/vorla_ipc_channel_host.h"

#include "src/vorla_extension_system/ipc/ipc_content_io.h"
#include "src/vorla_extension_system/ipc/ipc_messager_impl.h"
#include "src/vorla_extension_system/ipc/vorla_ipc_channel.h"
#include "src/vorla_extension_system/thread/thread_manager.h"

using namespace vorla_extension;

namespace {

class EchoDelegate : public ipc::VorlaIpcChannel::Delegate {
 public:
  void OnChannelMessage(const ipc::IPCMessage& message) override {
    ipc::content::Msg_BrowserEventNotifyClientHost_OnEvent_Content event;
    event.event_name = std::to_string(message.message_id);
    ipc::content::ContentCallMethod call;
    if (message.message_id == 2006 && ipc::ReadBody(message.payload, &call))
      event.event_data = call.method;
    // "freeze": a large answer, then the child stops before the release of its
    // block can reach it, as a child that dies right after sending would.
    const bool freeze = event.event_data == "freeze";
    if (freeze)
      event.event_data.append(20000, 'x');
    // "requests": request-class messages the browser end does not handle,
    // sent from this child's own queue before the answer.
    if (event.event_data == "requests" && channel) {
      for (int id : {2002, 2006, 2012, 2021}) {
        ipc::IPCMessage odd;
        odd.message_class = ipc::kMessageClassRequest;
        odd.message_id = id;
        channel->Send(odd);
      }
    }
    const std::string release = "release:";
    if (event.event_data.compare(0, release.size(), release) == 0 && channel)
      channel->SendReleaseLargeMessage(event.event_data.substr(release.size()));
    ipc::IPCMessage answer;
    if (ipc::BuildOnEvent(event, &answer) && channel)
      channel->Send(answer);
    if (freeze)
      raise(SIGSTOP);
  }
  void OnChannelClosing() override { closed = true; }

  ipc::VorlaIpcChannel* channel = nullptr;
  bool closed = false;
};

int RunBrowser(const char* self, const std::string& pid_file) {
  platform::cef::RefPtr<platform::cef::TaskThread> ui = platform::cef::TaskThread::Create("ui");
  platform::cef::SetThreadTaskRunner(platform::cef::TID_UI, ui->GetTaskRunner());
  std::shared_ptr<ipc::IPCMessagerImpl> messager = ipc::IPCMessagerImpl::GetInstance();
  if (!messager->Start(nullptr))
    return 3;
  // The child watches its browser from its first request on; its answer says
  // the watch runs, so the pid is written only then.
  std::atomic<bool> answered{false};
  platform::cef::RefPtr<ipc::VorlaIpcChannelHost> host(
      new ipc::VorlaIpcChannelHost(messager, "vorla_test", [&answered](const ipc::IPCMessage&) {
        answered = true;
      }));
  ipc::content::ContentCallMethod call;
  call.method = "start the watch";
  ipc::IPCMessage request;
  ipc::BuildCallMethod(call, &request);
  host->Send(request);
  platform::os::SpawnOptions options;
  options.argv = {self, std::to_string(host->own_queue_id()),
                  std::to_string(host->own_channel_id()), "200"};
  pid_t child = 0;
  if (platform::os::SpawnProcess(options, &child) != 0)
    return 5;
  host->AcceptChildProcess(child);
  for (int waited = 0; waited < 10000 && !answered; waited += 10)
    usleep(10 * 1000);
  std::ofstream(pid_file + ".tmp") << child;
  if (rename((pid_file + ".tmp").c_str(), pid_file.c_str()) != 0)
    return 6;
  for (;;)
    pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "browser")
    return RunBrowser(argv[0], argv[2]);
  if (argc < 4)
    return 2;
  thread::ThreadManager threads;
  threads.Start(2);
  std::shared_ptr<ipc::IPCMessagerImpl> messager = ipc::IPCMessagerImpl::GetInstance();
  if (!messager->Start(nullptr))
    return 3;
  EchoDelegate delegate;
  // Made on worker 0, as the extension process makes it: the channel's SYN
  // goes out in its constructor, and the browser's first request must not
  // reach the delegate before the delegate knows the channel.
  platform::cef::RefPtr<ipc::VorlaIpcChannel> channel;
  threads.PostTask(0, [&]() {
    channel = new ipc::VorlaIpcChannel(messager, &threads, &delegate,
                                       strtoll(argv[1], nullptr, 10),
                                       static_cast<int32_t>(strtol(argv[2], nullptr, 10)),
                                       "vorla_test", strtoll(argv[3], nullptr, 10));
    delegate.channel = channel.get();
  });
  threads.Wait();
  threads.Stop();
  channel = nullptr;
  messager->Stop();
  return delegate.closed ? 0 : 4;
}
