#include "ZariWrapperNetwork.h"

#include "longlink/kit_log.h"

namespace jw_chat {
namespace net {

// The network service and its tasks land beside this code; until they do,
// these calls do nothing.
std::shared_ptr<ChatDevice> MakeDevice() {
  return nullptr;
}
void StartLogHandle() {}
void StopLogHandle() {}
void SetPushObserver(JWTaskCallBack*) {}
void AddPushCmd(uint32_t, JWTaskCallBack*) {}
void SetEnvironment(int32_t) {}
void SetForeGround(bool) {}
void InitNetwork() {}
void ResetNetwork() {}
void SetLongLinkParam1(int32_t) {}
void SetLongLinkParam2(int32_t) {}
void SetLongLinkAddress(const std::string&, uint16_t, const std::string&) {}
void MakeSureLongLinkConnected() {}
void StartLoginTask(const JWLiveInfo&, const std::string&, bool, int32_t, bool, int32_t,
                    int32_t) {}
void StartLogoutTask(int32_t) {}
void StartTaskWithFreshId(std::shared_ptr<CGITask>) {}
void PushReport(const std::string&) {}
void MakeLogRecord(ZariWrapper&, const Json::Value&, int32_t) {}
void ApplyLogConfig() {}
void ReleaseCollectors() {}
void SetLogLevel(int32_t level) {
  base_chat::log::SetLevel(level);
}
bool OpenFileLog(const std::string& folder, const std::string& prefix) {
  return base_chat::log::OpenFileLog(folder, prefix);
}
void CloseFileLog() {
  base_chat::log::CloseFileLog();
}

}  // namespace net
}  // namespace jw_chat
