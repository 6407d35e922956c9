#ifndef SRC_VORLA_EXTENSION_SYSTEM_IPC_IPC_MESSAGE_H_
#define SRC_VORLA_EXTENSION_SYSTEM_IPC_IPC_MESSAGE_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

namespace vorla_extension {

class SharedMemory;

namespace ipc {

// The fixed frame of every queue message: a 56-byte little-endian header, then
// |inline_size| bytes that are the payload itself or, for payloads of 10240
// bytes and more, the name of the block that holds it.
constexpr size_t kIpcHeaderSize = 56;
constexpr size_t kMaxInlinePayloadSize = 10239;
constexpr size_t kLargePayloadThreshold = 10240;
constexpr size_t kMaxQueueMessageSize = 10296;
constexpr size_t kMaxQueueMessages = 1024;
// The largest payload a block may carry. The reader allocates the size the
// header announces, so a peer must not be able to ask for gigabytes.
constexpr uint32_t kMaxLargeMessageSize = 256u * 1024 * 1024;
constexpr int kSendDeadlineMs = 1000;

constexpr int32_t kMessageClassRequest = 1000;
constexpr int32_t kMessageClassAnswer = 1001;

// The message ids the browser and an extension child exchange (each belongs to one class).
enum MessageId : int32_t {
  kSyn = 2001,
  kLoadExtension = 2002,
  kRecoverLoadExtension = 2003,
  kUnLoadExtension = 2004,
  kGetExtensionStatus = 2005,
  kCallMethod = 2006,
  kVideoFrameFree = 2007,
  kVideoFrameAvailable = 2008,
  kMethodCallBack = 2009,
  kOnEvent = 2010,
  kPing = 2012,
  kPong = 2013,
  kHeartBeatException = 2014,
  kExtensionCrashTest = 2015,
  kExtensionInitFinish = 2016,
  kRelaseLargeMessage = 2017,
  kSynAck = 2019,
  kFin = 2020,
  kQuitProcess = 2021,
};

// The descriptor of a large message's block that travelled beside its name;
// closed with the last copy of the message that holds it.
class ReceivedBlock {
 public:
  explicit ReceivedBlock(int fd) : fd_(fd) {}
  ~ReceivedBlock();
  ReceivedBlock(const ReceivedBlock&) = delete;
  ReceivedBlock& operator=(const ReceivedBlock&) = delete;
  int fd() const { return fd_; }

 private:
  const int fd_;
};

// One message between the browser and an extension child. |priority| and
// |callback_id| are not carried in the header: the first is the queue priority
// of the send, the second only names the request in the log of a failed send.
struct IPCMessage {
  int32_t source_channel_id = -1;
  int64_t source_queue_id = -1;
  int32_t destination_channel_id = -1;
  int64_t destination_queue_id = -1;
  uint32_t priority = 0;
  int32_t message_class = -1;
  int64_t sequence_number = 0;
  int32_t message_id = 0;
  uint32_t large_size = 0;
  std::string payload;
  int32_t callback_id = -1;
  // On receipt of a large message or a frame's announcement, the block the
  // sender handed over beside its name; none for any other message.
  std::shared_ptr<const ReceivedBlock> block;
  // To send: a sealed block whose read-only descriptor travels beside this
  // message, which names it in its body (a frame's block). On receipt it
  // comes as |block|, for a frame's announcement only.
  std::shared_ptr<const SharedMemory> handed_block;
};

// "IPC_MESSAGE_NAME_" + the id in decimal.
std::string BuildQueueName(int64_t queue_id);

// Writes the 56-byte header of |message| (padding zeroed) into |out|.
void WriteIpcHeader(const IPCMessage& message,
                    uint32_t large_size,
                    uint32_t inline_size,
                    uint8_t* out);

// Reads one received queue message. Sizes from the wire are checked before
// anything is used: at least a header, the header's inline size equal to what
// follows it and at most 10239, a known class and id, and for a block a name
// in the UUID form and a size of at most kMaxLargeMessageSize. On failure |error| says why and |message| is unusable.
bool ParseQueueMessage(const uint8_t* data, size_t size, IPCMessage* message, std::string* error);

// Whether |message_id| is one of the assigned ids of |message_class|.
bool IsKnownMessage(int32_t message_class, int32_t message_id);

}  // namespace ipc
}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_IPC_IPC_MESSAGE_H_
