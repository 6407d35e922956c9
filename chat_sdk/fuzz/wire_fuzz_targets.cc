#include "wire_fuzz_targets.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "component/longlink_packer.h"
#include "longlink/auto_buffer.h"
#include "longlink/kit_log.h"
#include "proto/ChatV2Pro.h"
#include "tars/tars_stream.h"
#include "task/GetRoomHistoryMessagesTask.h"
#include "task/TaskBase.h"

namespace jw_chat {
namespace fuzz {

namespace {

void Quiet() {
  static const bool quiet = [] {
    base_chat::log::EnableConsole(false);
    return true;
  }();
  (void)quiet;
}

template <typename T>
int DecodeAndRecode(const uint8_t* data, size_t size) {
  Quiet();
  base_chat::AutoBuffer in;
  in.Append(data, size);
  T value;
  if (Buf2Tars(value, in) != 0)
    return 0;
  // Whatever decodes must encode and decode again to the same display form.
  base_chat::AutoBuffer again;
  if (!Tars2Buf(value, again))
    std::abort();
  T second;
  if (Buf2Tars(second, again) != 0 || Tars2String(second) != Tars2String(value))
    std::abort();
  return 0;
}

}  // namespace

int FuzzLoginResp(const uint8_t* data, size_t size) {
  return DecodeAndRecode<ChatV2Pro::LoginResp>(data, size);
}

int FuzzRecvRoomBinMessage(const uint8_t* data, size_t size) {
  return DecodeAndRecode<ChatV2Pro::RecvRoomBinMessage>(data, size);
}

int FuzzTarsSkipAll(const uint8_t* data, size_t size) {
  std::string error;
  platform::tars::SkipAll(data, size, &error);
  return 0;
}

int FuzzFrameUnpack(const uint8_t* data, size_t size) {
  Quiet();
  if (size == 0)
    return 0;
  const size_t chunk = 1 + data[0] % 64;
  ++data;
  --size;
  // Feed the stream as the kit does: append what arrived, take whole frames.
  base_chat::AutoBuffer stream;
  for (size_t at = 0; at < size; at += chunk) {
    stream.Append(data + at, std::min(chunk, size - at));
    for (;;) {
      uint32_t cmdId = 0, seq = 0;
      size_t packageLen = 0;
      base_chat::AutoBuffer body, extension;
      int result = longlink_unpack(stream, cmdId, seq, packageLen, body, extension, nullptr);
      if (result != 0)
        break;
      if (packageLen < sizeof(JWMsgHeader) || packageLen > stream.Length() ||
          body.Length() != packageLen - sizeof(JWMsgHeader))
        std::abort();
      base_chat::AutoBuffer rest;
      rest.Append(stream.Data() + packageLen, stream.Length() - packageLen);
      stream = std::move(rest);
    }
  }
  return 0;
}

int FuzzHistoryEntry(const uint8_t* data, size_t size) {
  Quiet();
  JWCallBack::JWRoomChatMessage message;
  const HistoryEntryRead read =
      ReadHistoryEntry(std::string(reinterpret_cast<const char*>(data), size), message);
  // Only an empty text reads as empty.
  if ((read == HistoryEntryRead::kEmpty) != (size == 0))
    std::abort();
  return 0;
}

}  // namespace fuzz
}  // namespace jw_chat
