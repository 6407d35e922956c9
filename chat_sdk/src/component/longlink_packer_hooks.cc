/*
 * Fills the kit's hook table with the frame functions of longlink_packer.cc and with small lambdas
 * over the engine and the network service. The heartbeat hooks read the stored interval and
 * time-out at each call, so a later SetLongLinkParam1 or SetLongLinkParam2 needs no new
 * installation.
 */
#include <memory>
#include <string>

#include "NetworkService.h"
#include "ZariWrapper.h"
#include "component/longlink_packer.h"

namespace jw_chat {

base_chat::stn::PackerHooks MakeLongLinkPackerHooks() {
  using base_chat::AutoBuffer;
  base_chat::stn::PackerHooks hooks;
  // StnCallBack::ReportConnectStatus takes the last error as "msg" when it reports a lost link.
  hooks.link_end_reason = [](const std::string& reason) {
    ZariWrapper::GetInstance()->Reports().SetLastError(reason);
  };
  // With an empty body, longlink_pack makes the heartbeat a bare 12-byte header.
  hooks.heartbeat_request_body = [](AutoBuffer& body, AutoBuffer& extension) {
    body.Clear();
    extension.Clear();
  };
  hooks.heartbeat_response_body = [](const AutoBuffer&, const AutoBuffer&) {};
  hooks.pack = longlink_pack;
  hooks.create_tracker = [] { return std::make_unique<base_chat::stn::longlink_tracker>(); };
  hooks.is_push = [](uint32_t cmdId, uint32_t, const AutoBuffer&, const AutoBuffer&) {
    return NetworkService::GetInstance()->IsPushCmd(cmdId);
  };
  hooks.heartbeat_timeout_ms = [] { return static_cast<unsigned>(GetLongLinkParam2()); };
  hooks.signalling_cmdid = [] { return kSignallingCmdId; };
  hooks.heartbeat_interval_ms = [] { return static_cast<unsigned>(GetLongLinkParam1()); };
  hooks.unpack = longlink_unpack;
  hooks.need_connection_check = [] { return true; };
  hooks.is_identify_response = [](uint32_t, uint32_t, uint32_t, const AutoBuffer&,
                                  const AutoBuffer&) { return false; };
  hooks.is_heartbeat_response = [](uint32_t heartbeatTaskId, uint32_t cmdId, uint32_t,
                                   const AutoBuffer&, const AutoBuffer&) {
    // A received 21 passes too, since __unpack_header has already turned it into 20.
    return heartbeatTaskId == 0 && cmdId == kHeartbeatCmdId;
  };
  hooks.heartbeat_cmdid = [] { return kHeartbeatCmdId; };
  return hooks;
}

void InstallLongLinkPacker() {
  base_chat::stn::SetPackerHooks(MakeLongLinkPackerHooks());
}

}  // namespace jw_chat
