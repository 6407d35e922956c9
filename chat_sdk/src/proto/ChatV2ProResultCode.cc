/*
 * Turns a numeric result code into the text of its enumerator, for places that need a readable
 * form. The switch has one case for each enumerator of ResultCode and keeps no state, so it can be
 * called from any thread.
 */
#include "proto/ChatV2ProResultCode.h"

namespace ChatV2Pro {

// Takes a plain int32_t and not the enum, so a number received from the server can be passed
// without a cast, even one that ResultCode does not list.
std::string ResultCodeName(const int32_t& code) {
  switch (code) {
    case CodeSuccess:
      return "CodeSuccess";
    case CodeErrUnknown:
      return "CodeErrUnknown";
    case CodeErrInvalidParam:
      return "CodeErrInvalidParam";
    case CodeErrBodyTooLarge:
      return "CodeErrBodyTooLarge";
    // The returned text repeats the enumerator letter for letter, odd spelling included; a search
    // for the string then also finds the constant.
    case CodeErrJwIdNotExsit:
      return "CodeErrJwIdNotExsit";
    case CodeErrInvalidPassword:
      return "CodeErrInvalidPassword";
    case CodeErrEmptyNickname:
      return "CodeErrEmptyNickname";
    case CodeErrInvalidNickname:
      return "CodeErrInvalidNickname";
    case CodeErrExistNickname:
      return "CodeErrExistNickname";
    case CodeErrTokenExpire:
      return "CodeErrTokenExpire";
    case CodeErrInvalidDeviceType:
      return "CodeErrInvalidDeviceType";
    case CodeErrKickoutScedule:
      return "CodeErrKickoutScedule";
    case CodeErrKickoutRepeat:
      return "CodeErrKickoutRepeat";
    case CodeErrKickoutRequest:
      return "CodeErrKickoutRequest";
    case CodeErrKickoutPingTimeout:
      return "CodeErrKickoutPingTimeout";
    case CodeErrKickoutException:
      return "CodeErrKickoutException";
    case CodeErrRoomNotExsit:
      return "CodeErrRoomNotExsit";
    case CodeErrRoomTooMany:
      return "CodeErrRoomTooMany";
    case CodeErrRoomNoPermission:
      return "CodeErrRoomNoPermission";
    case CodeErrRoomUpperLimit:
      return "CodeErrRoomUpperLimit";
    case CodeErrRoomInvalidRoomId:
      return "CodeErrRoomInvalidRoomId";
    case CodeErrRoomAreadyJoin:
      return "CodeErrRoomAreadyJoin";
    case CodeErrEmptyRecv:
      return "CodeErrEmptyRecv";
    case CodeErrRecvJwIdNotExsit:
      return "CodeErrRecvJwIdNotExsit";
    case CodeErrRecvNicknameNotExist:
      return "CodeErrRecvNicknameNotExist";
    case CodeErrEmptyContent:
      return "CodeErrEmptyContent";
    case CodeErrRoomSendNoPermission:
      return "CodeErrRoomSendNoPermission";
    case CodeErrNotInRoom:
      return "CodeErrNotInRoom";
    case CodeErrRecvNotInRoom:
      return "CodeErrRecvNotInRoom";
    case CodeErrSensitiveWord:
      return "CodeErrSensitiveWord";
    case CodeErrInvalidPriority:
      return "CodeErrInvalidPriority";
    case CodeErrSendUpLimit:
      return "CodeErrSendUpLimit";
    case CodeErrMuteOpen:
      return "CodeErrMuteOpen";
    // Reached by values in the gaps as well: 106 gives "CodeErrInvalidParam", but 107 gives "".
    // Since the switch is on an integer, compilers don't warn about an enumerator without a case,
    // so a new code needs its case added by hand.
    default:
      return "";
  }
}

}  // namespace ChatV2Pro
