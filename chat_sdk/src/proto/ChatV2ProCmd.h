/*
 * Numbers the commands that requests, answers, notices and acknowledgements travel under, and
 * offers a lookup from number to name. The values are the wire contract with the server, so each
 * is written out and must not shift when an entry is added. An answer usually has its request's
 * number plus one, but code can't rely on that.
 */
#ifndef QUILLET_PROTO_CHAT_V2_PRO_CMD_H_
#define QUILLET_PROTO_CHAT_V2_PRO_CMD_H_

#include <cstdint>
#include <string>

namespace ChatV2Pro {

// Command ids: 32-bit in memory, the low 16 bits in the frame header.
enum Cmd : int32_t {
  // The common pairing: request 10, answer 11.
  CmdLogin = 10,
  CmdLoginResp = 11,
  CmdPing = 20,
  CmdPong = 21,
  CmdJoinRoom = 31,
  CmdJoinRoomResp = 32,
  CmdJoinRoomNotice = 33,
  CmdJoinRoomInfoNotice = 34,
  CmdJoinRoomUserListNotice = 35,
  CmdRecoverRoomMessageNotice = 36,
  CmdRecoverPeer = 37,
  CmdRecoverPeerResp = 38,
  CmdRecoverPeerMessageNotice = 39,
  CmdLeaveRoom = 40,
  CmdLeaveRoomResp = 41,
  CmdLeaveRoomNotice = 42,
  CmdSendRoomMessage = 50,
  CmdSendRoomMessageResp = 51,
  // For pushes the roles turn round: the message arrives under this id, and the Resp after it is
  // the client's acknowledgement.
  CmdRecvRoomMessage = 52,
  CmdRecvRoomMessageResp = 53,
  CmdSendPeerMessage = 60,
  CmdSendPeerMessageResp = 61,
  CmdRecvPeerMessage = 62,
  CmdRecvPeerMessageResp = 63,
  CmdGetRoomHistoryMessage = 70,
  CmdGetRoomHistoryMessageResp = 71,
  CmdGetRoomMissingMessage = 72,
  CmdGetRoomMissingMessageResp = 73,
  CmdGetRoomMissingMessageNotice = 74,
  CmdGetPeerMissingMessage = 75,
  CmdGetPeerMissingMessageResp = 76,
  CmdGetPeerMissingMessageNotice = 77,
  CmdMuteRoom = 80,
  CmdMuteRoomResp = 81,
  CmdRoomMuteStatus = 82,
  CmdRoomMuteStatusResp = 83,
  // Not next to its request: the mute status pair, 82 and 83, lies between 80 and this notice.
  CmdMuteRoomNotice = 84,
  CmdSetRoomData = 85,
  CmdSetRoomDataResp = 86,
  CmdGetRoomData = 87,
  CmdGetRoomDataResp = 88,
  CmdRoomDataNotice = 89,
  CmdSendRoomBinMessage = 90,
  CmdSendRoomBinMessageResp = 91,
  CmdRecvRoomBinMessage = 92,
  CmdRecvRoomBinMessageResp = 93,
  CmdGetRoomHistoryBinMessage = 94,
  CmdGetRoomHistoryBinMessageResp = 95,
  CmdGetRoomHistoryBinMessageNotice = 96,
  CmdGetRoomBatchHistoryBinMessage = 97,
  CmdGetRoomBatchHistoryBinMessageResp = 98,
  CmdGetRoomBatchHistoryBinMessageNotice = 99,
  CmdKickout = 100,
  CmdLogout = 101,
  CmdLogoutNotice = 102,
  CmdGetStatistics = 110,
  CmdGetStatisticsResp = 111,
  CmdGetStatisticsNotice = 112,
  CmdGetRoomUserList = 113,
  CmdGetRoomUserListResp = 114,
  CmdRoomUserCountNotice = 115,
  CmdRecoverRoomBinMessageNotice = 120,
  CmdGetRoomMissingBinMessage = 121,
  CmdGetRoomMissingBinMessageResp = 122,
  CmdGetRoomMissingBinMessageNotice = 123,
  // Acknowledges CmdRoomDataNotice, 89. The number after that one, 90, belongs to
  // CmdSendRoomBinMessage, so adding one to the notice's id would name the wrong command.
  CmdRoomDataNoticeResp = 300,
  CmdSetBatchRoomData = 301,
  CmdSetBatchRoomDataResp = 302,
  CmdUnkown = 999,
};

// The enumerator name of a command id, "" for any other value.
std::string CmdName(int32_t cmd);

}  // namespace ChatV2Pro

#endif  // QUILLET_PROTO_CHAT_V2_PRO_CMD_H_
