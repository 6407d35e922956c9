/*
 * Converts standard containers and plain structs into the chat SDK's own types for the length of
 * one call. Control runs straight through: a wrapper builds its PMArray or record, passes it to
 * the client and wraps the returned code with Result. Nothing is kept between calls, so the order
 * of operations is up to the callers.
 */
#include "plugins/gimbrel/zari_client_wrapper.h"

#include <memory>

namespace gimbrel {
namespace {

using jw_chat::PMArray;
using jw_chat::PMChatClient;
using jw_chat::PMChatClientFactory;

// Leaves the answer's text empty. ClientInit goes through here too, so a text for "Init" has to be
// added by its caller.
ZariAnswer Result(int32_t code) {
  ZariAnswer answer;
  answer.code = code;
  return answer;
}

// Filled in page order; PMArray grows from 16 to twice its count plus one.
PMArray<std::string> RoomIdArray(const std::vector<std::string>& room_ids) {
  // Ids are passed on unfiltered, duplicates and empty ones included; an empty vector gives an
  // array with nothing in it, and the SDK is still called.
  PMArray<std::string> array;
  for (const std::string& id : room_ids)
    array.append(id);
  return array;
}

jw_chat::PMServerInfo ToServerInfo(const ServerEntry& entry) {
  jw_chat::PMServerInfo info;
  info.protocol = entry.protocol;
  info.hostname = entry.hostname;
  info.backupIp = entry.backup_ip;
  info.url = entry.url;
  info.port = entry.port;
  return info;
}

PMChatClient* Client() {
  return PMChatClientFactory::GetInstance();
}

}  // namespace

ZariAnswer ClientSetListener(jw_chat::PMChatClientListener* listener) {
  return Result(Client()->SetListener(listener));
}

ZariAnswer ClientRemoveListener() {
  return Result(Client()->RemoveListener());
}

ZariAnswer ClientInit(const std::string& app_id,
                      const std::string& app_key,
                      const std::string& work_path) {
  return Result(Client()->Init(app_id, app_key, work_path));
}

ZariAnswer ClientUnInit() {
  return Result(Client()->UnInit());
}

ZariAnswer ClientSetLiveInfo(const jw_chat::PMLiveInfo& info) {
  return Result(Client()->SetLiveInfo(info));
}

// Both parameters have the same type, so the compiler does not notice if a caller swaps the log
// server and the configuration server.
ZariAnswer ClientSetSDKProperty(const ServerEntry& log_server, const ServerEntry& config_server) {
  jw_chat::PMSDKProperty property;
  property.logServer = ToServerInfo(log_server);
  property.configServer = ToServerInfo(config_server);
  return Result(Client()->SetSDKProperty(property));
}

ZariAnswer ClientLogin(const std::string& user_id, const std::string& password) {
  return Result(Client()->Login(user_id, password));
}

ZariAnswer ClientLogout(const std::string& text) {
  return Result(Client()->Logout(text));
}

ZariAnswer ClientJoinChatRooms(const std::vector<std::string>& room_ids) {
  // The array is a temporary that lives until this statement ends, so it outlasts the call itself
  // but nothing beyond it. The second argument is fixed at 1; callers cannot choose another.
  return Result(Client()->JoinChatRooms(RoomIdArray(room_ids), 1));
}

ZariAnswer ClientLeaveChatRooms(const std::vector<std::string>& room_ids) {
  return Result(Client()->LeaveChatRooms(RoomIdArray(room_ids)));
}

ZariAnswer ClientSendRoomMessage(const std::vector<std::string>& room_ids,
                                 const std::string& content,
                                 int32_t priority) {
  return Result(Client()->SendRoomMessage(RoomIdArray(room_ids), content, priority));
}

ZariAnswer ClientSendRoomBinaryMessage(const std::vector<std::string>& room_ids,
                                       const std::string& db_key,
                                       int64_t key_msg_id,
                                       const std::vector<char>& content) {
  // The SDK reads the bytes during the call only; a buffer of exactly the
  // content's size, freed when the call has returned.
  const uint32_t length = static_cast<uint32_t>(content.size());
  // Empty content still gets a buffer of one byte, while the length passed to the SDK stays 0, so
  // that unset byte is not part of the message.
  std::unique_ptr<char[]> bytes(new char[length > 0 ? length : 1]);
  for (uint32_t i = 0; i < length; ++i)
    bytes[i] = content[i];
  // Needed as an argument only: the answer carries the code, and the value left in msg_id is not
  // handed on.
  int64_t msg_id = 0;
  return Result(Client()->SendRoomBinaryMessage(RoomIdArray(room_ids), db_key, key_msg_id,
                                                bytes.get(), length, msg_id));
}

ZariAnswer ClientGetRoomHistoryBinaryMessage(const std::string& db_key,
                                             int64_t last_key_msg_id,
                                             bool order,
                                             int32_t count) {
  // Only 0 selects the shorter form; a negative count is passed on as it is.
  if (count != 0)
    return Result(Client()->GetRoomHistoryBinaryMessage(db_key, last_key_msg_id, order, count));
  return Result(Client()->GetRoomHistoryBinaryMessage(db_key, last_key_msg_id, order));
}

ZariAnswer ClientGetRoomBatchHistoryBinaryMessages(const std::vector<HistoryQuery>& queries) {
  PMArray<jw_chat::PMBatchRoomHistoryBinaryMsgInfo> entries;
  for (const HistoryQuery& query : queries) {
    jw_chat::PMBatchRoomHistoryBinaryMsgInfo entry;
    // The SDK names the key field roomId; the page's dbKey goes there.
    entry.roomId = query.db_key;
    entry.msgId = query.msg_id;
    entry.order = query.order;
    // Unlike in the single query above, a count of 0 is not treated specially here but reaches the
    // SDK as 0.
    entry.count = query.count;
    entries.append(entry);
  }
  return Result(Client()->GetRoomBatchHistoryBinaryMessages(entries));
}

}  // namespace gimbrel
