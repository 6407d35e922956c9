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
    SilenceKitLog();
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
  // A struct whose fields are all optional and at their defaults encodes to
  // nothing, which reads as no body at all.
  if (again.Empty()) {
    if (Tars2String(value) != Tars2String(T()))
      std::abort();
    return 0;
  }
  T second;
  if (Buf2Tars(second, again) != 0 || Tars2String(second) != Tars2String(value))
    std::abort();
  return 0;
}

}  // namespace

void SilenceKitLog() {
  base_chat::log::EnableConsole(false);
  base_chat::log::CloseFileLog();
  // Above every level: no line is formatted at all. The readers log a line
  // for each partial frame and each refused field, and building those lines
  // under the address sanitizer cost four fifths of every input's time; what
  // the readers decide does not depend on them.
  base_chat::log::SetLevel(base_chat::log::kError + 1);
}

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

int FuzzNotice(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  using Decoder = int (*)(const uint8_t*, size_t);
  static const Decoder kNotices[] = {
      DecodeAndRecode<ChatV2Pro::JoinRoomNotice>,
      DecodeAndRecode<ChatV2Pro::JoinRoomInfoNotice>,
      DecodeAndRecode<ChatV2Pro::JoinRoomUserListNotice>,
      DecodeAndRecode<ChatV2Pro::RecoverRoomMessageNotice>,
      DecodeAndRecode<ChatV2Pro::RecoverPeerMessageNotice>,
      DecodeAndRecode<ChatV2Pro::LeaveRoomNotice>,
      DecodeAndRecode<ChatV2Pro::RecvRoomMessage>,
      DecodeAndRecode<ChatV2Pro::RecvPeerMessage>,
      DecodeAndRecode<ChatV2Pro::GetRoomMissingMessageNotice>,
      DecodeAndRecode<ChatV2Pro::GetPeerMissingMessageNotice>,
      DecodeAndRecode<ChatV2Pro::MuteRoomNotice>,
      DecodeAndRecode<ChatV2Pro::RoomDataNotice>,
      DecodeAndRecode<ChatV2Pro::RecvRoomBinMessage>,
      DecodeAndRecode<ChatV2Pro::GetRoomHistoryBinMessageNotice>,
      DecodeAndRecode<ChatV2Pro::GetRoomBatchHistoryBinMessageNotice>,
      DecodeAndRecode<ChatV2Pro::Kickout>,
      DecodeAndRecode<ChatV2Pro::LogoutNotice>,
      DecodeAndRecode<ChatV2Pro::GetStatisticsNotice>,
      DecodeAndRecode<ChatV2Pro::RoomUserCountNotice>,
      DecodeAndRecode<ChatV2Pro::RecoverRoomBinMessageNotice>,
      DecodeAndRecode<ChatV2Pro::GetRoomMissingBinMessageNotice>,
  };
  constexpr size_t kCount = sizeof(kNotices) / sizeof(kNotices[0]);
  return kNotices[data[0] % kCount](data + 1, size - 1);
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
