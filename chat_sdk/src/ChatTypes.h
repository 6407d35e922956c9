// Internal twins of the public argument records, and the engine's own records.
#ifndef QUILLET_CHATTYPES_H_
#define QUILLET_CHATTYPES_H_

#include <cstdint>
#include <string>
#include <utility>

namespace jw_chat {

struct JwIdEntity {
  std::string nickname;
  std::string jwId;
};

struct JWLiveInfo {
  std::string nickname;
  std::string liveId;
  std::string businessId;
  std::string classId;
  std::string location;
  std::string subBusinessId;
};

struct JWServerInfo {
  std::string protocol;
  std::string hostname;
  std::string backupIp;
  std::string url;
  uint16_t port = 0;  // 0: no explicit port
};

struct JWSDKProperty {
  JWServerInfo logServer;
  JWServerInfo configServer;
};

// Holds the value before the flag, unlike the public PMRoomData.
struct JWRoomData {
  JWRoomData() = default;
  JWRoomData(bool flag, std::string value) : value(std::move(value)), flag(flag) {}

  std::string value;
  bool flag = true;
};

struct JWBatchRoomHistoryBinaryMsgInfo {
  std::string roomId;
  int64_t msgId = 0;
  bool order = false;
  int32_t count = 0;
};

// Carried as int32; the exported client passes 1 or 2.
enum DAZuzaRole : int32_t {
  kDAZuzaRoleUnknown = 0,
  kDAZuzaRoleTeacher = 1,
  kDAZuzaRoleStudent = 2,
};

struct JWProxyInfo {
  int32_t type = 0;  // 1 http, 2 socks5, anything else: no proxy
  std::string host;
  int32_t port = 0;
  std::string user;
  std::string password;
};

}  // namespace jw_chat

#endif  // QUILLET_CHATTYPES_H_
