// The child end of a channel for the channel tests. It runs two workers and a
// channel to the browser queue and channel of its arguments, and answers each
// message its worker 0 gets with an event 2010 named after the message id
// (the method for a 2006). It ends in order when the browser says quit or is
// found gone, with status 0.
//   ipc_channel_test_child <browser queue> <browser channel> <check period ms>
#include <stdlib.h>

#include <string>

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
    ipc::IPCMessage answer;
    if (ipc::BuildOnEvent(event, &answer) && channel)
      channel->Send(answer);
  }
  void OnChannelClosing() override { closed = true; }

  ipc::VorlaIpcChannel* channel = nullptr;
  bool closed = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4)
    return 2;
  thread::ThreadManager threads;
  threads.Start(2);
  std::shared_ptr<ipc::IPCMessagerImpl> messager = ipc::IPCMessagerImpl::GetInstance();
  if (!messager->Start(nullptr))
    return 3;
  EchoDelegate delegate;
  platform::cef::RefPtr<ipc::VorlaIpcChannel> channel(new ipc::VorlaIpcChannel(
      messager, &threads, &delegate, strtoll(argv[1], nullptr, 10),
      static_cast<int32_t>(strtol(argv[2], nullptr, 10)), "vorla_test",
      strtoll(argv[3], nullptr, 10)));
  threads.PostTask(0, [&delegate, &channel]() { delegate.channel = channel.get(); });
  threads.Wait();
  threads.Stop();
  channel = nullptr;
  messager->Stop();
  return delegate.closed ? 0 : 4;
}
