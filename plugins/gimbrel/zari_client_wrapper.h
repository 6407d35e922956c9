// One wrapper per chat client operation that the page methods use. Each
// fetches the process's one client, builds the SDK's argument records, calls
// the operation and answers its result. None holds a lock of the plug-in.
#ifndef PLUGINS_GIMBREL_ZARI_CLIENT_WRAPPER_H_
#define PLUGINS_GIMBREL_ZARI_CLIENT_WRAPPER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "jw_chat/PMChatClient.h"

namespace gimbrel {

// What a page method answers: the client's result and, for "Init" only, a text.
struct ZariAnswer {
  int32_t code = 0;
  std::string content;
};

struct ServerEntry {
  std::string protocol;
  std::string hostname;
  std::string backup_ip;
  std::string url;
  uint16_t port = 0;
};

struct HistoryQuery {
  std::string db_key;
  int64_t msg_id = 0;
  bool order = false;
  int32_t count = 0;
};

ZariAnswer ClientSetListener(jw_chat::PMChatClientListener* listener);
ZariAnswer ClientRemoveListener();
ZariAnswer ClientInit(const std::string& app_id,
                      const std::string& app_key,
                      const std::string& work_path);
ZariAnswer ClientUnInit();
ZariAnswer ClientSetLiveInfo(const jw_chat::PMLiveInfo& info);
ZariAnswer ClientSetSDKProperty(const ServerEntry& log_server, const ServerEntry& config_server);
ZariAnswer ClientLogin(const std::string& user_id, const std::string& password);
ZariAnswer ClientLogout(const std::string& text);
ZariAnswer ClientJoinChatRooms(const std::vector<std::string>& room_ids);
ZariAnswer ClientLeaveChatRooms(const std::vector<std::string>& room_ids);
ZariAnswer ClientSendRoomMessage(const std::vector<std::string>& room_ids,
                                 const std::string& content,
                                 int32_t priority);
ZariAnswer ClientSendRoomBinaryMessage(const std::vector<std::string>& room_ids,
                                       const std::string& db_key,
                                       int64_t key_msg_id,
                                       const std::vector<char>& content);
// count 0 takes the operation's form without a count.
ZariAnswer ClientGetRoomHistoryBinaryMessage(const std::string& db_key,
                                             int64_t last_key_msg_id,
                                             bool order,
                                             int32_t count);
ZariAnswer ClientGetRoomBatchHistoryBinaryMessages(const std::vector<HistoryQuery>& queries);

}  // namespace gimbrel

#endif  // PLUGINS_GIMBREL_ZARI_CLIENT_WRAPPER_H_
