// The echo plug-in's methods that act as a plug-in that has taken its child
// over: they write to the browser's channel queue past the host's servant.
#include "testing/plugins/echo/echo_extension_engine.h"

#include "testing/plugins/echo/echo_extension_members.h"

#include <json/json.h>

#include <stddef.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/json.h"
#include "plugins/scaffold/method_answer.h"
#include "src/vorla_extension_system/ipc/ipc_content_io.h"
#include "src/vorla_extension_system/ipc/ipc_messager_impl.h"

namespace ems {

using echo_internal::IntMember;
using echo_internal::StringMember;

namespace {

// The value of a "--name=value" switch of this process.
std::string OwnSwitch(const std::string& name) {
  std::ifstream file("/proc/self/cmdline");
  std::string argument;
  const std::string prefix = "--" + name + "=";
  while (std::getline(file, argument, '\0')) {
    if (argument.compare(0, prefix.size(), prefix) == 0)
      return argument.substr(prefix.size());
  }
  return std::string();
}

// The queue id this process's messager is bound under, read from the
// kernel's list of socket names.
int64_t OwnQueueId() {
  std::ifstream file("/proc/net/unix");
  std::string line;
  const std::string marker = "IPC_MESSAGE_NAME_";
  while (std::getline(file, line)) {
    const size_t at = line.find(marker);
    if (at == std::string::npos)
      continue;
    const int64_t id = std::strtoll(line.c_str() + at + marker.size(), nullptr, 10);
    if ((id >> 32) == getpid())
      return id;
  }
  return -1;
}

int64_t BrowserQueueId() {
  return std::strtoll(OwnSwitch("vorla-ipc-mq-id").c_str(), nullptr, 10);
}

int32_t BrowserChannelId() {
  return static_cast<int32_t>(std::strtol(OwnSwitch("vorla-ipc-channel-id").c_str(), nullptr, 10));
}

// Writes |message| (its ids set) to the browser's channel queue as the
// messager would: a one-byte priority envelope, the header, the body.
bool SendToBrowser(const vorla_extension::ipc::IPCMessage& message) {
  std::vector<uint8_t> datagram(1 + vorla_extension::ipc::kIpcHeaderSize + message.payload.size());
  vorla_extension::ipc::WriteIpcHeader(message, 0, static_cast<uint32_t>(message.payload.size()),
                                       datagram.data() + 1);
  memcpy(datagram.data() + 1 + vorla_extension::ipc::kIpcHeaderSize, message.payload.data(),
         message.payload.size());
  const std::string name =
      vorla_extension::ipc::IPCMessagerImpl::SocketNameFor(message.destination_queue_id);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path + 1, name.data(), std::min(name.size(), sizeof(address.sun_path) - 1));
  const socklen_t length = static_cast<socklen_t>(
      offsetof(sockaddr_un, sun_path) + 1 + std::min(name.size(), sizeof(address.sun_path) - 1));
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const bool sent = fd >= 0 && sendto(fd, datagram.data(), datagram.size(), 0,
                                      reinterpret_cast<sockaddr*>(&address),
                                      length) == static_cast<ssize_t>(datagram.size());
  if (fd >= 0)
    close(fd);
  return sent;
}

}  // namespace

void EchoExtensionEngine::OnCallMethod_ForgeEvent(const std::string& params,
                                                  zarn::extension::IExtensionMethodCallback* cb) {
  Json::Value args;
  if (!platform::base::ParseJsonObject(params, &args)) {
    scaffold::AnswerFailure(cb, scaffold::kBadParameters, params);
    return;
  }
  vorla_extension::ipc::content::Msg_BrowserEventNotifyClientHost_OnEvent_Content body;
  body.extension_id = StringMember(args, "extension_id");
  body.event_name = StringMember(args, "event");
  body.event_data = "{}";
  vorla_extension::ipc::IPCMessage message;
  const int64_t browser_queue = std::strtoll(OwnSwitch("vorla-ipc-mq-id").c_str(), nullptr, 10);
  message.source_queue_id = OwnQueueId();
  message.source_channel_id = 1;
  message.destination_queue_id = browser_queue;
  message.destination_channel_id =
      static_cast<int32_t>(std::strtol(OwnSwitch("vorla-ipc-channel-id").c_str(), nullptr, 10));
  if (message.source_queue_id == -1 || !vorla_extension::ipc::BuildOnEvent(body, &message)) {
    scaffold::AnswerFailure(cb, scaffold::kBadParameters, "no queue");
    return;
  }
  const bool sent = SendToBrowser(message);
  if (sent)
    scaffold::AnswerSuccess(cb, "{\"ret\":true}");
  else
    scaffold::AnswerFailure(cb, scaffold::kBadParameters, "not sent");
}

void EchoExtensionEngine::OnCallMethod_HandshakeFlood(
    const std::string& params,
    zarn::extension::IExtensionMethodCallback* cb) {
  Json::Value args;
  const bool parsed = platform::base::ParseJsonObject(params, &args);
  const int count = IntMember(args, "count", -1);
  const int open_at_once = IntMember(args, "open_at_once", 1);
  const bool distinct = args["distinct"].isBool() && args["distinct"].asBool();
  const int64_t own_queue = OwnQueueId();
  if (!parsed || count < 0 || count > 100000 || open_at_once < 1 || open_at_once > 512 ||
      own_queue == -1) {
    scaffold::AnswerFailure(cb, scaffold::kBadParameters, params);
    return;
  }
  // Each queue stays bound while the next |open_at_once| SYNs go, long enough
  // for the browser to open it, then it is closed.
  std::deque<int> bound;
  int sent = 0;
  for (int i = 0; i < count; ++i) {
    int64_t queue = own_queue;
    if (distinct) {
      queue = (static_cast<int64_t>(getpid()) << 32) + 0x300000 + i;
      std::string error;
      const int fd = vorla_extension::ipc::IPCMessagerImpl::BindQueueSocket(queue, true, &error);
      if (fd >= 0)
        bound.push_back(fd);
      while (bound.size() > static_cast<size_t>(open_at_once)) {
        close(bound.front());
        bound.pop_front();
      }
    }
    vorla_extension::ipc::content::ContentSYN body;
    body.message_queue_id = queue;
    body.channel_id = 1;
    vorla_extension::ipc::IPCMessage syn;
    if (!vorla_extension::ipc::BuildSYN(body, &syn))
      break;
    syn.source_queue_id = queue;
    syn.source_channel_id = 1;
    syn.destination_queue_id = BrowserQueueId();
    syn.destination_channel_id = BrowserChannelId();
    // A full browser queue waits here as the messager's sends do.
    for (int tries = 0; tries < 1000 && !SendToBrowser(syn); ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ++sent;
  }
  for (int fd : bound)
    close(fd);
  scaffold::AnswerSuccess(cb, "{\"sent\":" + std::to_string(sent) + "}");
}

void EchoExtensionEngine::OnCallMethod_AnswerThenHoldWorker(
    const std::string& params,
    zarn::extension::IExtensionMethodCallback* cb) {
  scaffold::AnswerSuccess(cb, params);
  // The calling thread is the child's worker: nothing after this call is
  // taken until the process ends.
  for (;;)
    std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace ems
