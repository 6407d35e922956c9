#ifndef SRC_VORLA_EXTENSION_SYSTEM_IPC_IPC_CONTENT_IO_H_
#define SRC_VORLA_EXTENSION_SYSTEM_IPC_IPC_CONTENT_IO_H_

#include <string>

#include "src/vorla_extension_system/ipc/ipc_content.h"
#include "src/vorla_extension_system/ipc/ipc_message.h"

namespace vorla_extension {
namespace ipc {

// Builders: each sets the class and id of its message, serialises the body
// into the payload (the bytes of one struct saved by value in a binary
// archive without header or code conversion) and answers true. Bodies that
// carry a callback id also put it into the message, for the log of a failed
// send.
bool BuildSYN(const content::ContentSYN& body, IPCMessage* message);                  // 2001
bool BuildLoadExtension(const content::ContentLoadExtension& body, IPCMessage* message);  // 2002
bool BuildRecoverLoadExtension(const content::ContentLoadExtension& body,
                               IPCMessage* message);                                // 2003
bool BuildUnLoadExtension(const content::ContentUnLoadExtension& body, IPCMessage* message);
bool BuildGetExtensionStatus(const content::ContentGetExtensionStatus& body, IPCMessage* message);
bool BuildCallMethod(const content::ContentCallMethod& body, IPCMessage* message);
bool BuildVideoFrameFree(const content::ContentVideoFrameFree& body, IPCMessage* message);
bool BuildVideoFrameAvailable(const content::ContentVideoFrameAvailable& body,
                              IPCMessage* message);
bool BuildMethodCallBack(const content::ContentMethodCallBack& body, IPCMessage* message);
bool BuildOnEvent(const content::Msg_BrowserEventNotifyClientHost_OnEvent_Content& body,
                  IPCMessage* message);
bool BuildPing(const content::ContentPingPong& body, IPCMessage* message);   // 2012
bool BuildPong(const content::ContentPingPong& body, IPCMessage* message);   // 2013
bool BuildHeartBeatException(const content::ContentHeartBeatException& body, IPCMessage* message);
bool BuildExtensionCrashTest(const content::ContentExtensionCrashTest& body, IPCMessage* message);
bool BuildExtensionInitFinish(const content::ContentExtensionInitFinish& body,
                              IPCMessage* message);
bool BuildRelaseLargeMessage(const content::ContentRelaseLargeMessage& body, IPCMessage* message);
bool BuildSYN_ACK(const content::ContentSYN_ACK& body, IPCMessage* message);
bool BuildFIN(const content::ContentFIN& body, IPCMessage* message);
bool BuildQuitProcess(const content::ContentQuitProcess& body, IPCMessage* message);

// Readers: fill the body and answer true, or answer false for an empty
// payload or a payload that does not hold exactly the body (every length is
// checked against the bytes left before anything is allocated). Nothing
// throws out of a reader.
bool ReadBody(const std::string& payload, content::ContentSYN* body);
bool ReadBody(const std::string& payload, content::ContentSYN_ACK* body);
bool ReadBody(const std::string& payload, content::ContentFIN* body);
bool ReadBody(const std::string& payload, content::ContentQuitProcess* body);
bool ReadBody(const std::string& payload, content::ContentLoadExtension* body);
bool ReadBody(const std::string& payload, content::ContentUnLoadExtension* body);
bool ReadBody(const std::string& payload, content::ContentGetExtensionStatus* body);
bool ReadBody(const std::string& payload, content::ContentCallMethod* body);
bool ReadBody(const std::string& payload, content::ContentMethodCallBack* body);
bool ReadBody(const std::string& payload,
              content::Msg_BrowserEventNotifyClientHost_OnEvent_Content* body);
bool ReadBody(const std::string& payload, content::ContentPingPong* body);
bool ReadBody(const std::string& payload, content::ContentVideoFrameAvailable* body);
bool ReadBody(const std::string& payload, content::ContentVideoFrameFree* body);
bool ReadBody(const std::string& payload, content::ContentRelaseLargeMessage* body);
bool ReadBody(const std::string& payload, content::ContentHeartBeatException* body);
bool ReadBody(const std::string& payload, content::ContentExtensionCrashTest* body);
bool ReadBody(const std::string& payload, content::ContentExtensionInitFinish* body);

}  // namespace ipc
}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_IPC_IPC_CONTENT_IO_H_
