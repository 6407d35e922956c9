/*
 * Takes one queue frame through parsing, lets its message id pick a body type, then reads the
 * payload, builds it again and rereads the result. Input that the parser or the reader refuses is
 * an ordinary outcome and ends the run quietly. Only a body that was accepted once and then fails
 * to build or reread aborts the process, which is how a fuzzer learns of a failure.
 */
#include "src/vorla_extension_system/ipc/fuzz/ipc_message_fuzz_target.h"

#include <cstdlib>
#include <string>

#include "src/vorla_extension_system/ipc/ipc_content_io.h"
#include "src/vorla_extension_system/ipc/ipc_message.h"

namespace vorla_extension {
namespace ipc {
namespace fuzz {

namespace {

// The builder passed in must take the same body type that the payload is read as. Of the rebuilt
// message only the payload is looked at, not its class or id.
template <class Body>
void ReadBuildRead(const std::string& payload,
                   bool (*build)(const Body&, IPCMessage*)) {
  Body body;
  if (!ReadBody(payload, &body))
    return;
  IPCMessage rebuilt;
  Body again;
  // The builder runs first, so the reread sees the payload it has just written. abort() also fires
  // in builds without assertions.
  if (!build(body, &rebuilt) || !ReadBody(rebuilt.payload, &again))
    std::abort();
}

}  // namespace

int FuzzIpcMessage(const uint8_t* data, size_t size) {
  IPCMessage message;
  std::string error;
  if (!ParseQueueMessage(data, size, &message, &error))
    return 0;
  // A block's payload is its name; the block itself is read elsewhere.
  if (message.large_size != 0)
    return 0;
  const std::string& p = message.payload;
  switch (message.message_id) {
    case kSyn: ReadBuildRead<content::ContentSYN>(p, BuildSYN); break;
    case kLoadExtension: ReadBuildRead<content::ContentLoadExtension>(p, BuildLoadExtension); break;
    // The same body type as kLoadExtension, but the builder stamps another id.
    case kRecoverLoadExtension:
      ReadBuildRead<content::ContentLoadExtension>(p, BuildRecoverLoadExtension);
      break;
    case kUnLoadExtension:
      ReadBuildRead<content::ContentUnLoadExtension>(p, BuildUnLoadExtension);
      break;
    case kGetExtensionStatus:
      ReadBuildRead<content::ContentGetExtensionStatus>(p, BuildGetExtensionStatus);
      break;
    case kCallMethod: ReadBuildRead<content::ContentCallMethod>(p, BuildCallMethod); break;
    case kVideoFrameFree:
      ReadBuildRead<content::ContentVideoFrameFree>(p, BuildVideoFrameFree);
      break;
    case kVideoFrameAvailable:
      ReadBuildRead<content::ContentVideoFrameAvailable>(p, BuildVideoFrameAvailable);
      break;
    case kMethodCallBack:
      ReadBuildRead<content::ContentMethodCallBack>(p, BuildMethodCallBack);
      break;
    case kOnEvent:
      ReadBuildRead<content::Msg_BrowserEventNotifyClientHost_OnEvent_Content>(p, BuildOnEvent);
      break;
    case kPing: ReadBuildRead<content::ContentPingPong>(p, BuildPing); break;
    case kPong: ReadBuildRead<content::ContentPingPong>(p, BuildPong); break;
    case kHeartBeatException:
      ReadBuildRead<content::ContentHeartBeatException>(p, BuildHeartBeatException);
      break;
    case kExtensionCrashTest:
      ReadBuildRead<content::ContentExtensionCrashTest>(p, BuildExtensionCrashTest);
      break;
    case kExtensionInitFinish:
      ReadBuildRead<content::ContentExtensionInitFinish>(p, BuildExtensionInitFinish);
      break;
    case kRelaseLargeMessage:
      ReadBuildRead<content::ContentRelaseLargeMessage>(p, BuildRelaseLargeMessage);
      break;
    case kSynAck: ReadBuildRead<content::ContentSYN_ACK>(p, BuildSYN_ACK); break;
    case kFin: ReadBuildRead<content::ContentFIN>(p, BuildFIN); break;
    case kQuitProcess: ReadBuildRead<content::ContentQuitProcess>(p, BuildQuitProcess); break;
    // The parser has already refused unlisted ids, so a new id needs its own case here or its body
    // is never read.
    default: break;
  }
  return 0;
}

}  // namespace fuzz
}  // namespace ipc
}  // namespace vorla_extension
