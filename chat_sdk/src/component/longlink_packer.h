#ifndef QUILLET_COMPONENT_LONGLINK_PACKER_H_
#define QUILLET_COMPONENT_LONGLINK_PACKER_H_

// The long-link frame: a 12-byte JWMsgHeader, then the body. Multi-byte
// fields travel in network byte order.

#include <cstddef>
#include <cstdint>

#include "longlink/frame_limits.h"
#include "longlink/stn.h"

namespace jw_chat {

#pragma pack(push, 1)
struct JWMsgHeader {
  uint8_t version;
  uint8_t reserved;
  uint16_t cmdId;
  uint32_t seq;
  uint32_t bodyLen;
};
#pragma pack(pop)
static_assert(sizeof(JWMsgHeader) == 12, "JWMsgHeader is 12 bytes on the wire");

constexpr uint8_t kJWMsgHeaderVersion = 4;
using base_chat::kMaxFrameBodyLength;

constexpr uint32_t kHeartbeatCmdId = 20;
constexpr uint32_t kPongCmdId = 21;
constexpr uint32_t kSignallingCmdId = 243;

// Heartbeat interval and heartbeat answer time-out, in milliseconds.
void SetLongLinkParam1(int intervalMs);
void SetLongLinkParam2(int timeoutMs);
int GetLongLinkParam1();
int GetLongLinkParam2();

// Parses one header from `count` bytes: 0 with the fields set, -2 when more
// bytes are needed, -1 for a broken stream (wrong version, body too large).
// A received command 21 is read back as command 20 with sequence 0.
int __unpack_header(const uint8_t* bytes,
                    size_t count,
                    uint32_t& cmdId,
                    uint32_t& seq,
                    size_t& packageLen,
                    size_t& bodyLen);

// The hooks, as the kit calls them.
void longlink_pack(uint32_t cmdId,
                   uint32_t seq,
                   const base_chat::AutoBuffer& body,
                   const base_chat::AutoBuffer& extension,
                   base_chat::AutoBuffer& packed,
                   base_chat::stn::longlink_tracker* tracker);
int longlink_unpack(const base_chat::AutoBuffer& packed,
                    uint32_t& cmdId,
                    uint32_t& seq,
                    size_t& packageLen,
                    base_chat::AutoBuffer& body,
                    base_chat::AutoBuffer& extension,
                    base_chat::stn::longlink_tracker* tracker);

// The whole hook table; the reason and push hooks reach the engine and the
// network service.
base_chat::stn::PackerHooks MakeLongLinkPackerHooks();
// Installs the hook table in the kit. Runs at load and again from
// NetworkService::InitNetwork; installing twice is harmless.
void InstallLongLinkPacker();

}  // namespace jw_chat

#endif  // QUILLET_COMPONENT_LONGLINK_PACKER_H_
