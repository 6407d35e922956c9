/*
 * Converts between IPCMessage and the 56-byte queue header, and decides which received frames are
 * accepted. The writer and the parser each spell out the same offsets, so a field that moves must
 * move in both. The caller of WriteIpcHeader supplies both sizes, while the parser takes the bytes
 * after the header as the payload or, when large_size is not 0, as a block name.
 */
#include "src/vorla_extension_system/ipc/ipc_message.h"

#include <string.h>
#include <unistd.h>

#include "src/vorla_extension_system/ipc/shared_memory.h"

namespace vorla_extension {
namespace ipc {

namespace {

// memcpy lets a field sit at any address, as the buffer need not be aligned for T.
template <typename T>
void Put(uint8_t* out, size_t offset, T value) {
  memcpy(out + offset, &value, sizeof(T));
}

template <typename T>
T Get(const uint8_t* in, size_t offset) {
  T value;
  memcpy(&value, in + offset, sizeof(T));
  return value;
}

}  // namespace

// The object owns the descriptor, so whoever passed it in must not close it.
ReceivedBlock::~ReceivedBlock() {
  close(fd_);
}

std::string BuildQueueName(int64_t queue_id) {
  return "IPC_MESSAGE_NAME_" + std::to_string(static_cast<long long>(queue_id));
}

void WriteIpcHeader(const IPCMessage& message,
                    uint32_t large_size,
                    uint32_t inline_size,
                    uint8_t* out) {
  // Clears bytes 4 to 7 and 20 to 23, which no Put below covers.
  memset(out, 0, kIpcHeaderSize);
  Put<int32_t>(out, 0, message.source_channel_id);
  Put<int64_t>(out, 8, message.source_queue_id);
  Put<int32_t>(out, 16, message.destination_channel_id);
  Put<int64_t>(out, 24, message.destination_queue_id);
  Put<int64_t>(out, 32, message.sequence_number);
  Put<int32_t>(out, 40, message.message_class);
  Put<uint32_t>(out, 44, large_size);
  Put<int32_t>(out, 48, message.message_id);
  Put<uint32_t>(out, 52, inline_size);
}

// A known id with the other class is refused: kPing with class 1001 gives false.
bool IsKnownMessage(int32_t message_class, int32_t message_id) {
  switch (message_id) {
    case kSyn: case kLoadExtension: case kRecoverLoadExtension: case kUnLoadExtension:
    case kGetExtensionStatus: case kCallMethod: case kPing: case kExtensionCrashTest:
    case kRelaseLargeMessage: case kSynAck: case kFin: case kQuitProcess:
      return message_class == kMessageClassRequest;
    case kVideoFrameFree: case kVideoFrameAvailable: case kMethodCallBack: case kOnEvent:
    case kPong: case kHeartBeatException: case kExtensionInitFinish:
      return message_class == kMessageClassAnswer;
    default:
      return false;
  }
}

bool ParseQueueMessage(const uint8_t* data, size_t size, IPCMessage* message, std::string* error) {
  if (size < kIpcHeaderSize) {
    *error = "message shorter than its header: " + std::to_string(size);
    return false;
  }
  const uint32_t inline_size = Get<uint32_t>(data, 52);
  // A 60-byte frame must announce 4. The limit is tested first, so the sum cannot wrap even with a
  // 32-bit size_t.
  if (inline_size > kMaxInlinePayloadSize || kIpcHeaderSize + inline_size != size) {
    *error = "inline size " + std::to_string(inline_size) + " does not fit message size " +
             std::to_string(size);
    return false;
  }
  message->source_channel_id = Get<int32_t>(data, 0);
  message->source_queue_id = Get<int64_t>(data, 8);
  message->destination_channel_id = Get<int32_t>(data, 16);
  message->destination_queue_id = Get<int64_t>(data, 24);
  message->sequence_number = Get<int64_t>(data, 32);
  message->message_class = Get<int32_t>(data, 40);
  message->large_size = Get<uint32_t>(data, 44);
  message->message_id = Get<int32_t>(data, 48);
  // The header carries no priority, so a reused message is reset here; callback_id and the block
  // pointers stay as they were.
  message->priority = 0;
  message->payload.assign(reinterpret_cast<const char*>(data) + kIpcHeaderSize, inline_size);
  if (!IsKnownMessage(message->message_class, message->message_id)) {
    *error = "unknown message class " + std::to_string(message->message_class) + " id " +
             std::to_string(message->message_id);
    return false;
  }
  if (message->large_size != 0 && !IsUuidBlockName(message->payload)) {
    *error = "large message without a valid block name";
    return false;
  }
  // Exactly 256 MiB still passes.
  if (message->large_size > kMaxLargeMessageSize) {
    *error = "large message of " + std::to_string(message->large_size) + " bytes";
    return false;
  }
  return true;
}

}  // namespace ipc
}  // namespace vorla_extension
