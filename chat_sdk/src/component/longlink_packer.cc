/*
 * Turns a command, a sequence number and a body into one long-link frame, and reads frames back
 * out of received bytes. longlink_pack writes the header in network byte order ahead of the body;
 * longlink_unpack leaves the header checks to __unpack_header and copies the body only once a
 * whole frame has arrived. The heartbeat interval and time-out are kept beside them as
 * process-wide atomics, so one thread can set them while another reads.
 */
#include "component/longlink_packer.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstring>

#include "longlink/kit_log.h"

namespace jw_chat {

namespace {

std::atomic<int> g_heartbeatIntervalMs{8000};
std::atomic<int> g_heartbeatTimeoutMs{20000};

constexpr size_t kHeaderSize = sizeof(JWMsgHeader);

}  // namespace

void SetLongLinkParam1(int intervalMs) {
  g_heartbeatIntervalMs = intervalMs;
}

void SetLongLinkParam2(int timeoutMs) {
  g_heartbeatTimeoutMs = timeoutMs;
}

int GetLongLinkParam1() {
  return g_heartbeatIntervalMs;
}

int GetLongLinkParam2() {
  return g_heartbeatTimeoutMs;
}

void longlink_pack(uint32_t cmdId,
                   uint32_t seq,
                   const base_chat::AutoBuffer& body,
                   const base_chat::AutoBuffer& /*extension*/,
                   base_chat::AutoBuffer& packed,
                   base_chat::stn::longlink_tracker* /*tracker*/) {
  ZLOG_INFO("cmdId: %d, bodyLen: %d seqId: %d\n", cmdId, body.Length(), seq);
  JWMsgHeader header;
  header.version = kJWMsgHeaderVersion;
  header.reserved = 0;
  // The field has 16 bits, so a command id must fit them: 0x10014 would travel as 0x0014, which is
  // 20, the heartbeat command.
  header.cmdId = htons(static_cast<uint16_t>(cmdId & 0xFFFF));
  header.seq = htonl(seq);
  // Counts the body alone: a 5-byte body gives 5 here and a frame of 17 bytes.
  header.bodyLen = htonl(static_cast<uint32_t>(body.Length()));
  packed.Reserve(body.Length() + kHeaderSize);
  packed.Append(&header, kHeaderSize);
  if (!body.Empty())
    packed.Append(body.Data(), body.Length());
  packed.Seek(0);
}

int __unpack_header(const uint8_t* bytes,
                    size_t count,
                    uint32_t& cmdId,
                    uint32_t& seq,
                    size_t& packageLen,
                    size_t& bodyLen) {
  if (count < kHeaderSize) {
    ZLOG_WARN("_packed_len < sizeof(JWMsgHeader)");
    packageLen = 0;
    bodyLen = 0;
    return -2;
  }
  JWMsgHeader header;
  std::memcpy(&header, bytes, kHeaderSize);
  if (header.version != kJWMsgHeaderVersion) {
    ZLOG_WARN("header version error, recv version is %_", static_cast<int>(header.version));
    packageLen = 0;
    bodyLen = 0;
    return -1;
  }
  // The length is taken in 64 bits and bounded, so a length near 2^32 can
  // neither wrap the package length nor make the kit wait for gigabytes.
  uint64_t length = ntohl(header.bodyLen);
  if (length > kMaxFrameBodyLength) {
    ZLOG_WARN("body length %_ above the maximum %_", length, kMaxFrameBodyLength);
    packageLen = 0;
    bodyLen = 0;
    return -1;
  }
  bodyLen = static_cast<size_t>(length);
  cmdId = ntohs(header.cmdId);
  seq = ntohl(header.seq);
  packageLen = bodyLen + kHeaderSize;
  // The is_heartbeat_response hook compares with command 20, so an answer sent as 21 matches only
  // after this renaming.
  if (cmdId == kPongCmdId) {
    cmdId = kHeartbeatCmdId;
    seq = 0;
  }
  ZLOG_INFO("bodyLen: %_, cmdId: %_, seq: %_, packageLen: %_", bodyLen, cmdId, seq, packageLen);
  // The fields are set by now, so this -2 still tells the full size: 50 bytes received of a frame
  // with a 100-byte body give packageLen 112. The -2 for a short header gives 0.
  if (packageLen > count) {
    ZLOG_WARN("_package_len[%_] > _packed_len[%_]", packageLen, count);
    return -2;
  }
  return 0;
}

int longlink_unpack(const base_chat::AutoBuffer& packed,
                    uint32_t& cmdId,
                    uint32_t& seq,
                    size_t& packageLen,
                    base_chat::AutoBuffer& body,
                    base_chat::AutoBuffer& /*extension*/,
                    base_chat::stn::longlink_tracker* /*tracker*/) {
  size_t bodyLen = 0;
  int result = __unpack_header(packed.Data(), packed.Length(), cmdId, seq, packageLen, bodyLen);
  if (result == 0) {
    // The offset packageLen - bodyLen is the header size, 12. Bytes past packageLen are not part
    // of this frame and are not copied.
    if (bodyLen > 0)
      body.Append(packed.Data() + (packageLen - bodyLen), bodyLen);
  } else {
    ZLOG_ERROR("__unpack_header is not ok.");
  }
  return result;
}

}  // namespace jw_chat
