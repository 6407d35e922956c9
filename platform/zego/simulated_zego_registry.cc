// The simulated SDK's side of the registry link: its connection, what it
// announces (logins, streams, subscriptions, side information) and what the
// registry tells it (counts, frames, withdrawals, refusals).

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/base/base64.h"
#include "platform/zego/callback_firing.h"
#include "platform/zego/registry_server.h"
#include "platform/zego/registry_wire.h"
#include "platform/zego/simulated_zego.h"

namespace platform {
namespace zego {
namespace {

// The state of a play or publish the registry refused (it holds as many
// streams as it serves, or another client publishes the stream).
constexpr int kStateRefusedByRegistry = 7;

// Reconnect settings from the environment stay within what a lesson would
// wait for: at most 100 tries, each at most 10 s apart.
constexpr int kMaxReconnectAttempts = 100;
constexpr int kMinReconnectMs = 10;
constexpr int kMaxReconnectMs = 10000;

}  // namespace

void SimulatedZego::StartRegistryLink() {
  std::string host = "127.0.0.1";
  int port = 0;
  const char* address = getenv("ZEGOSIM_REGISTRY");
  if (address && *address) {
    // An address that is refused leaves port 0: the link reaches no registry
    // and logins answer an error, as with a registry that is down.
    std::string named_host;
    uint16_t named_port = 0;
    if (ParseLoopbackRegistryAddress(address, &named_host, &named_port)) {
      host = named_host;
      port = named_port;
    }
  } else {
    // Alone, the SDK meets only itself: its own registry on a free port.
    auto server = std::make_unique<RegistryServer>();
    port = server->Start(0);
    std::lock_guard<std::mutex> lock(mutex_);
    own_registry_ = std::move(server);
  }
  const char* attempts = getenv("ZEGOSIM_RECONNECT_ATTEMPTS");
  const char* period = getenv("ZEGOSIM_RECONNECT_MS");
  auto link = std::make_shared<RegistryLink>(host, static_cast<uint16_t>(port > 0 && port < 65536 ? port : 0), this);
  link->Start(attempts ? std::clamp(atoi(attempts), 0, kMaxReconnectAttempts) : 5,
              std::chrono::milliseconds(
                  period ? std::clamp(atoi(period), kMinReconnectMs, kMaxReconnectMs) : 500));
  std::lock_guard<std::mutex> lock(mutex_);
  link_ = link;
}

void SimulatedZego::SendToRegistry(Json::Value message) {
  std::shared_ptr<RegistryLink> link;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!initialized_)
      return;
    link = link_;
    message["app"] = app_;
  }
  if (link)
    link->Send(message);
}

Json::Value SimulatedZego::DescriptorMessage(const char* op,
                                             const std::string& stream,
                                             const FrameDescriptor& frame) {
  Json::Value message;
  message["op"] = op;
  message["stream"] = stream;
  message["n"] = static_cast<int>(frame.frame_number & 0x7fffffff);
  message["w"] = frame.width;
  message["h"] = frame.height;
  message["fps"] = frame.fps;
  message["lvl"] = frame.level;
  message["tone"] = frame.tone;
  return message;
}

void SimulatedZego::SendDescriptor(const char* op,
                                   const std::string& stream,
                                   const FrameDescriptor& frame) {
  SendToRegistry(DescriptorMessage(op, stream, frame));
}

void SimulatedZego::SendFrameOfPublishedStream(int idx,
                                               const std::string& stream,
                                               const FrameDescriptor& frame) {
  Json::Value message = DescriptorMessage("frame", stream, frame);
  // Queued under the lock that StopPublish clears the channel's stream
  // under, before it queues the withdrawal: a frame made just before the
  // stop goes out before the withdrawal, never after it, where the registry
  // would take it for the stream published again.
  std::lock_guard<std::mutex> lock(mutex_);
  auto channel = publish_.find(idx);
  if (!initialized_ || !link_ || channel == publish_.end() || channel->second.stream != stream)
    return;
  message["app"] = app_;
  link_->Send(message);
}

void SimulatedZego::OnLinkMessage(const Json::Value& message) {
  const std::string op = message["op"].asString();
  std::string stream;
  if (op == "login") {
    Json::Value args;
    args["pszUserID"] = user_id();
    args["pszChannelID"] = channel_id();
    args["uiErrorCode"] = message["error"].isInt() ? message["error"].asInt() : 1;
    FireCallback("OnLoginChannel", args);
  } else if (op == "counts" && message["count"].isInt()) {
    Json::Value args;
    args["pszUserID"] = user_id();
    args["pszChannelID"] = channel_id();
    args["uiOnlineNums"] = message["count"].asInt();
    args["uiOnlineCount"] = message["count"].asInt();
    FireCallback("OnCountsUpdate", args);
  } else if (op == "frame" && ReadText(message, "stream", &stream)) {
    FrameDescriptor frame;
    int number = 0;
    if (ReadInt(message, "n", &number) && ReadInt(message, "w", &frame.width) &&
        ReadInt(message, "h", &frame.height) && ReadInt(message, "fps", &frame.fps) &&
        frame.width > 0 && frame.height > 0 && frame.width <= 4096 && frame.height <= 4096 &&
        frame.fps > 0 && frame.fps <= 60) {
      frame.frame_number = static_cast<uint32_t>(number);
      int level = 0;
      if (ReadInt(message, "lvl", &level) && level >= 0 && level <= 100)
        frame.level = level;
      int tone = 0;
      if (ReadInt(message, "tone", &tone) && tone > 0 && tone <= 20000)
        frame.tone = tone;
      // Kept only for a stream a channel plays: a frame still on its way
      // after the stop makes no entry.
      std::lock_guard<std::mutex> lock(mutex_);
      for (const auto& entry : play_) {
        if (entry.second.stream == stream) {
          directory_.UpdateRemote(stream, frame);
          break;
        }
      }
    }
  } else if ((op == "publish" || op == "subscribe") && ReadText(message, "stream", &stream) &&
             message["error"].isInt() && message["error"].asInt() != 0) {
    OnRegistryRefused(op, stream);
  } else if (op == "withdrawn" && ReadText(message, "stream", &stream)) {
    directory_.WithdrawRemote(stream);
  } else if (op == "side" && ReadText(message, "stream", &stream)) {
    std::string packet;
    if (!message["data"].isString() ||
        !platform::base::Base64Decode(message["data"].asString(), &packet) ||
        packet.size() > 4 + ZEGO::MEDIASIDEINFO::kMaxSideInfoBytes)
      return;
    PostCallback([this, stream, packet] {
      slots_.Invoke<ZEGO::MEDIASIDEINFO::IZegoMediaSideCallback>(
          CallbackSlots::kMediaSide, [&](ZEGO::MEDIASIDEINFO::IZegoMediaSideCallback* callback) {
            callback->onRecvMediaSideInfo(stream.c_str(),
                                          reinterpret_cast<const unsigned char*>(packet.data()),
                                          static_cast<int>(packet.size()));
          });
    });
  }
}

void SimulatedZego::OnRegistryRefused(const std::string& op, const std::string& stream) {
  Json::Value args;
  args["eState"] = kStateRefusedByRegistry;
  args["pszStreamID"] = stream;
  if (op == "subscribe") {
    args["pszUserID"] = "";
    args["pszChannelID"] = "";
    FireCallback("OnPlayStateUpdate", args);
    return;
  }
  int idx = -1;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : publish_)
      if (entry.second.stream == stream)
        idx = entry.first;
  }
  if (idx < 0)
    return;  // no longer published here
  args["seq"] = 0;
  args["oStreamInfo"] = Json::Value(Json::objectValue);
  args["idx"] = idx;
  FireCallback("OnPublishStateUpdate2", args);
}

void SimulatedZego::OnLinkLost() {
  Json::Value args;
  args["pszUserID"] = user_id();
  args["pszChannelID"] = channel_id();
  args["uiErr"] = 1;
  FireCallback("OnDisconnected", args);
}

void SimulatedZego::OnLinkUp(bool again) {
  bool logged_in = false;
  std::vector<std::string> played;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    logged_in = logged_in_;
    for (const auto& entry : play_)
      if (!entry.second.stream.empty())
        played.push_back(entry.second.stream);
  }
  if (logged_in && again) {
    Json::Value login;
    login["op"] = "login";
    login["channel"] = channel_id();
    login["user"] = user_id();
    SendToRegistry(login);
  }
  // Streams announced again, subscriptions renewed.
  for (const auto& local : directory_.Local())
    SendDescriptor("publish", local.first, local.second);
  for (const auto& stream : played) {
    Json::Value subscribe;
    subscribe["op"] = "subscribe";
    subscribe["stream"] = stream;
    SendToRegistry(subscribe);
  }
  if (!again)
    return;
  Json::Value args;
  args["pszUserID"] = user_id();
  args["pszChannelID"] = channel_id();
  FireCallback("OnReconnected", args);
}

}  // namespace zego
}  // namespace platform
