// The engine's calls into the network service, the report queue, the device
// description and the kit's file log, gathered in one place.
#ifndef QUILLET_ZARIWRAPPERNETWORK_H_
#define QUILLET_ZARIWRAPPERNETWORK_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "ChatTypes.h"

namespace jw_chat {

// Declarations are enough here, since the functions below use these types only through pointers
// and shared_ptr; callers need not include the task headers.
class CGITask;
class ChatDevice;
class JWTaskCallBack;

namespace net {

std::shared_ptr<ChatDevice> MakeDevice();
void StartLogHandle();
void StopLogHandle();
void SetPushObserver(JWTaskCallBack* observer);
void AddPushCmd(uint32_t cmdId, JWTaskCallBack* handler);
void SetEnvironment(int32_t env);
void SetForeGround(bool foreground);
void InitNetwork();
void ResetNetwork();
bool WaitForTaskEnds(std::chrono::milliseconds bound);
void SetLongLinkParam1(int32_t value);
void SetLongLinkParam2(int32_t value);
// The port has 16 bits; parseAccessAddr admits only 1 to 65535, so an address it accepted fits.
void SetLongLinkAddress(const std::string& host, uint16_t port, const std::string& debugIp);
void MakeSureLongLinkConnected();
void StartLoginTask(const JWLiveInfo& info,
                    const std::string& jwId,
                    bool kickout,
                    int32_t roleCode,
                    bool reConnect,
                    int32_t mode,
                    int32_t channel);
void StartLogoutTask(int32_t channel);
// Overwrites any taskId already set on the task, so an id chosen beforehand does not survive.
void StartTaskWithFreshId(std::shared_ptr<CGITask> task);
void PushReport(const std::string& record);
void ApplyLogConfig();
// Blocks until the collector threads have been joined, so it must not be called from one of them.
void ReleaseCollectors();
void SetLogLevel(int32_t level);
bool OpenFileLog(const std::string& folder, const std::string& prefix);
void CloseFileLog();

}  // namespace net
}  // namespace jw_chat

#endif  // QUILLET_ZARIWRAPPERNETWORK_H_
