/*
 * Defines the numeric result codes and declares the lookup from a number to its name.
 */
#ifndef QUILLET_PROTO_CHAT_V2_PRO_RESULT_CODE_H_
#define QUILLET_PROTO_CHAT_V2_PRO_RESULT_CODE_H_

#include <cstdint>
#include <string>

namespace ChatV2Pro {

// The server's result codes (the names keep the server's spelling).
enum ResultCode : int32_t {
  // Zero is also the default of the code fields in the answer structs, so an object nobody filled
  // in reads as success.
  CodeSuccess = 0,
  CodeErrUnknown = 100,
  CodeErrInvalidParam = 106,
  CodeErrBodyTooLarge = 108,
  CodeErrJwIdNotExsit = 200,
  CodeErrInvalidPassword = 201,
  CodeErrEmptyNickname = 202,
  CodeErrInvalidNickname = 203,
  CodeErrExistNickname = 204,
  CodeErrTokenExpire = 205,
  CodeErrInvalidDeviceType = 206,
  CodeErrKickoutScedule = 300,
  CodeErrKickoutRepeat = 301,
  CodeErrKickoutRequest = 302,
  CodeErrKickoutPingTimeout = 303,
  // The values are written out because they have gaps and are shared with the server. An
  // enumerator added after this one without a value would become 400 and coincide with
  // CodeErrRoomNotExsit.
  CodeErrKickoutException = 399,
  CodeErrRoomNotExsit = 400,
  CodeErrRoomTooMany = 401,
  CodeErrRoomNoPermission = 402,
  CodeErrRoomUpperLimit = 403,
  CodeErrRoomInvalidRoomId = 404,
  CodeErrRoomAreadyJoin = 405,
  CodeErrEmptyRecv = 500,
  CodeErrRecvJwIdNotExsit = 501,
  CodeErrRecvNicknameNotExist = 502,
  CodeErrEmptyContent = 503,
  CodeErrRoomSendNoPermission = 504,
  CodeErrNotInRoom = 505,
  CodeErrRecvNotInRoom = 506,
  CodeErrSensitiveWord = 507,
  CodeErrInvalidPriority = 508,
  CodeErrSendUpLimit = 509,
  CodeErrMuteOpen = 510,
};

// The enumerator name of a result code, "" for any value without one.
std::string ResultCodeName(const int32_t& code);

}  // namespace ChatV2Pro

#endif  // QUILLET_PROTO_CHAT_V2_PRO_RESULT_CODE_H_
