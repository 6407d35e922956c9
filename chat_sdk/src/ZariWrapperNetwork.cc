/*
 * Forwards the engine's network calls to the NetworkService singleton and keeps no state of its
 * own. Login and logout are built here as tasks with their command number and flags before they
 * are started, while other tasks arrive ready made and only receive a new id. Reports and their
 * configuration go through the service's log handle. The file log and the collectors are reached
 * directly, without the service.
 */
#include "ZariWrapperNetwork.h"

#include "ChatDevice.h"
#include "ChatUtils.h"
#include "JWTaskCallBack.h"
#include "NetworkService.h"
#include "ZariWrapper.h"
#include "task/GetLiveStatisticsTask.h"
#include "task/GetRoomHistoryBinaryMessageTask.h"
#include "task/TraceWaiterHandler.h"
#include "longlink/kit_log.h"
#include "task/LoginTask.h"
#include "task/LogoutTask.h"

namespace jw_chat {
namespace net {
namespace {

NetworkService* Service() {
  return NetworkService::GetInstance();
}

}  // namespace

std::shared_ptr<ChatDevice> MakeDevice() {
  return std::make_shared<ChatWindowsDevice>();
}

void StartLogHandle() {
  Service()->StartLogHandle();
}

void StopLogHandle() {
  Service()->StopLogHandle();
}

// Passes a raw pointer on and takes no ownership of the observer.
void SetPushObserver(JWTaskCallBack* observer) {
  Service()->SetPushObserver(observer);
}

void AddPushCmd(uint32_t cmdId, JWTaskCallBack* handler) {
  Service()->AddPushCmd(cmdId, handler);
}

void SetEnvironment(int32_t env) {
  Service()->SetEnvironment(env);
}

void SetForeGround(bool foreground) {
  Service()->SetForeGround(foreground);
}

void InitNetwork() {
  Service()->InitNetwork();
}

void ResetNetwork() {
  Service()->ResetNetwork();
}

bool WaitForTaskEnds(std::chrono::milliseconds bound) {
  return Service()->WaitForTaskEnds(bound);
}

void SetLongLinkParam1(int32_t value) {
  Service()->SetLongLinkParam1(value);
}

void SetLongLinkParam2(int32_t value) {
  Service()->SetLongLinkParam2(value);
}

void SetLongLinkAddress(const std::string& host, uint16_t port, const std::string& debugIp) {
  Service()->SetLongLinkAddress(host, port, debugIp);
}

void MakeSureLongLinkConnected() {
  Service()->MakeSureLongLinkConnected();
}

void StartLoginTask(const JWLiveInfo& info,
                    const std::string& jwId,
                    bool kickout,
                    int32_t roleCode,
                    bool reConnect,
                    int32_t mode,
                    int32_t channel) {
  // The role number is cast unchecked, so the caller must pass a value of ChatV2Pro::Role.
  auto task = std::make_shared<LoginTask>(info.liveId, jwId, info.nickname, info.businessId,
                                          info.subBusinessId, kickout,
                                          static_cast<ChatV2Pro::Role>(roleCode), reConnect, mode);
  // The fields are set before StartTask, because from then on the service shares the task. No task
  // id is assigned here, unlike in StartTaskWithFreshId.
  task->needAuth = false;
  task->cmdId = 10;
  task->sendOnly = false;
  task->channelSelect = channel;
  Service()->StartTask(task);
}

void StartLogoutTask(int32_t channel) {
  auto task = std::make_shared<LogoutTask>();
  task->cmdId = 101;
  task->needAuth = false;
  // Logout is marked send-only, where login is not.
  task->sendOnly = true;
  task->channelSelect = channel;
  Service()->StartTask(task);
}

void StartTaskWithFreshId(std::shared_ptr<CGITask> task) {
  // A null task gets no id but is still handed to the service. The id must be written first, as
  // the move below gives the pointer away.
  if (task)
    task->taskId = GenTaskId();
  Service()->StartTask(std::move(task));
}

void PushReport(const std::string& record) {
  Service()->GetLogHandle().PushMsg(record);
}

void ApplyLogConfig() {
  Service()->GetLogHandle().ApplyConfig();
}

void ReleaseCollectors() {
  // Each release ends the collector's pending requests with their
  // termination result and joins its thread.
  HistoryBinaryMessageHandler::ReleaseInstance();
  GetLiveStatisticsHandler::ReleaseInstance();
  TraceWaiterHandler::ReleaseInstance();
}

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
