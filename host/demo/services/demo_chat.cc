/*
 * Scripts the fake chat server for the demo: a handler decodes the incoming frame and returns a
 * reaction holding the direct answer plus pushes that carry their own delays. Start brings up both
 * servers, installs the login answer and the handlers, and then hands the chat server's port to
 * the configuration services, which is why the chat server has to be running by then.
 */
#include "host/demo/services/demo_chat.h"

#include <atomic>
#include <vector>

#include "proto/ChatV2Pro.h"

namespace demo {
namespace {

using Server = testing_chat::FakeChatServer;

constexpr uint32_t kJoinRoom = 31;
constexpr uint32_t kJoinRoomAnswer = 32;
constexpr uint32_t kJoinRoomNotice = 33;
constexpr uint32_t kRoomUserList = 35;
constexpr uint32_t kSendRoomMessage = 50;
constexpr uint32_t kSendRoomMessageAnswer = 51;
constexpr uint32_t kRecvRoomMessage = 52;

ChatV2Pro::IdEntity User(const char* id, const char* nickname) {
  ChatV2Pro::IdEntity user;
  user.jwId = id;
  user.nickname = nickname;
  return user;
}

Server::ReactionPush Push(uint32_t cmd, std::string plain_body, int delay_ms) {
  Server::ReactionPush push;
  push.cmd = cmd;
  push.plainBody = std::move(plain_body);
  push.delayMs = delay_ms;
  return push;
}

// A join answered for every room, then the member list and a latecomer.
Server::Reaction AnswerJoin(const Server::Frame& frame) {
  ChatV2Pro::JoinRoom request;
  ChatV2Pro::JoinRoomResp answer;
  Server::DecodeBody(frame.plainBody, &request);
  Server::Reaction reaction;
  reaction.answerCmd = kJoinRoomAnswer;
  for (const std::string& room : request.roomIds) {
    ChatV2Pro::RoomResult result;
    result.roomId = room;
    answer.body.results.push_back(result);
    ChatV2Pro::JoinRoomUserListNotice members;
    members.roomId = room;
    members.users = {User("bob-id", "Bob"), User("cleo-id", "Cleo")};
    // The delays are the same for every room and do not add up: with two rooms, both member lists
    // are set to 100 ms and both join notices to 200 ms, so a room's list is due before its
    // latecomer.
    reaction.pushes.push_back(Push(kRoomUserList, Server::EncodeBody(members), 100));
    ChatV2Pro::JoinRoomNotice joined;
    joined.roomId = room;
    joined.user = User("dev-id", "Dev");
    reaction.pushes.push_back(Push(kJoinRoomNotice, Server::EncodeBody(joined), 200));
  }
  // Encoded after the loop, because one answer carries the results of all the requested rooms.
  reaction.plainBody = Server::EncodeBody(answer);
  return reaction;
}

}  // namespace

DemoChat::DemoChat() = default;

bool DemoChat::Start() {
  if (!chat_.Start() || services_.Start() != zarn_testing::HttpTestServer::kOk)
    return false;
  chat_.SetPassword(kPassword);
  chat_.SetLoginAnswer(0, "ok", 1);
  chat_.UseDefaultReactions();
  chat_.SetReaction(kJoinRoom, AnswerJoin);
  // Each message is acknowledged, and a classmate answers it in the room.
  auto send = chat_.SendReaction<ChatV2Pro::SendRoomMessage, ChatV2Pro::SendRoomMessageResp>(
      kSendRoomMessageAnswer, [](const ChatV2Pro::SendRoomMessage& request, auto& results) {
        for (const std::string& room : request.roomIds) {
          results.emplace_back();
          results.back().roomId = room;
        }
      });
  // The handler outlives Start, so it holds its own copy of send; it also uses this for the
  // message ids, so the object must stay in place while the server runs.
  chat_.SetReaction(kSendRoomMessage, [this, send](const Server::Frame& frame) {
    Server::Reaction reaction = send(frame);
    ChatV2Pro::SendRoomMessage request;
    // Without a readable room there is nowhere to send a reply, so only the reaction made by send
    // goes back.
    if (!Server::DecodeBody(frame.plainBody, &request) || request.roomIds.empty())
      return reaction;
    static const char* const kReplies[][3] = {
        {"bob-id", "Bob", "Got it, thanks!"},
        {"cleo-id", "Cleo", "Can you say that once more?"},
    };
    int delay = 150;
    for (const auto& reply : kReplies) {
      ChatV2Pro::RecvRoomMessage message;
      // Each reply takes its own id from the server. Both go to the first requested room only,
      // Bob's at 150 ms and Cleo's at 250 ms.
      message.msgId = chat_.NextServerMsgId();
      message.roomId = request.roomIds[0];
      message.from = User(reply[0], reply[1]);
      message.content = reply[2];
      reaction.pushes.push_back(Push(kRecvRoomMessage, Server::EncodeBody(message), delay));
      delay = 250;
    }
    return reaction;
  });
  services_.SetAccessEndpoints({{"127.0.0.1", chat_.port()}});
  services_.SetSdkConfig(
      R"({"connect_timeout": 3000, "connect_interval": 200, "msg_send_retry": 2,)"
      R"( "msg_send_timeout": 3000, "msg_pull_waittime": 50, "msg_pull_timeout": 1000})");
  return true;
}

void DemoChat::Stop() {
  services_.Stop();
  chat_.Stop();
}

}  // namespace demo
