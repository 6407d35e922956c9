// The chat engine: the one process-wide object that turns client operations
// into tasks on the long link. It composes the parts that hold the chat state,
// each behind its own lock (see README.md, "Inside the engine"), and holds
// only the delivery object, the device description, the timer and the send
// queue itself.
#ifndef QUILLET_ZARIWRAPPER_H_
#define QUILLET_ZARIWRAPPER_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ChatTypes.h"
#include "engine/AccessQueries.h"
#include "engine/AccessTable.h"
#include "engine/AccessWorker.h"
#include "engine/ChatProfile.h"
#include "engine/LoginSession.h"
#include "engine/MessageSync.h"
#include "engine/ReportLog.h"
#include "engine/RequestStarter.h"
#include "engine/RoomTable.h"
#include "engine/SendRateLimits.h"

namespace Json {
class Value;
}

namespace jw_chat {

class CGITask;
class ChatDevice;
class JWTaskCallBack;
class JWTaskRespBase;
class JWTimer;
class MsgSender;

class ZariWrapper {
 public:
  // Login states (see LoginSession).
  static constexpr int32_t kLoginRunning = LoginSession::kLoginRunning;
  static constexpr int32_t kLoggedIn = LoginSession::kLoggedIn;
  static constexpr int32_t kLoggingOut = LoginSession::kLoggingOut;
  static constexpr int32_t kIdle = LoginSession::kIdle;
  static constexpr int32_t kLost = LoginSession::kLost;

  static ZariWrapper* GetInstance();
  // The engine when one exists, else null; never builds one (for threads
  // that may run while the engine is released).
  static ZariWrapper* GetExistingInstance();
  static void ReleaseInstance();
  // Whether a release is waiting for a query's transfer handle to go.
  static bool ReleaseWaitsForHandles();

  virtual ~ZariWrapper();

  // The parts.
  ChatProfile& Profile() { return profile_; }
  LoginSession& Session() { return session_; }
  RoomTable& Rooms() { return rooms_; }
  MessageSync& Sync() { return sync_; }
  AccessTable& Access() { return access_; }
  AccessQueries& Queries() { return queries_; }
  ReportLog& Reports() { return reports_; }

  // Configuration setters.
  // Installs the delivery object (null uninstalls it). The engine shares it
  // with every poster: long-link, collector, probe and access threads post
  // answers under no lock of the client's, and may still hold a replaced
  // object, so its owner shuts it down (JWTaskCallBack::Shutdown) to have
  // their late posts dropped.
  void SetCallBack(std::shared_ptr<JWTaskCallBack> callBack);
  // The delivery object of the moment, or null.
  std::shared_ptr<JWTaskCallBack> GetCallBack() const;
  // Posts an item to the delivery object installed by SetCallBack; dropped
  // when none is installed. Never touches the engine, so threads that may run
  // while it is released (task ends, collectors, the CDN probe) post here.
  static void PostToDelivery(const std::shared_ptr<JWTaskRespBase>& item);
  void SetEnvironment(const int32_t& env);
  int32_t SetForeGround(const bool& foreground);
  void SetLiveInfo(const JWLiveInfo& info);
  int32_t SetSDKProperty(const JWSDKProperty& property);
  int32_t SetProxyInfo(const JWProxyInfo& proxy);
  bool TestProxy(const JWProxyInfo& proxy);
  // A query to run in place of the configuration and dispatch queries.
  void SetAccessQuery(std::shared_ptr<AccessQuery> query);
  // Closes the long link and ends every running task.
  void ResetNetwork();
  // After ResetNetwork: waits until every task has returned from its end
  // (see NetworkService::WaitForTaskEnds); false when `bound` passed first.
  bool WaitForTaskEnds(std::chrono::milliseconds bound);
  // Takes the settings record of a configuration answer.
  void parseSdkConfig(const Json::Value& sdkconfig);

  // Life cycle and login.
  int32_t Init(const std::string& appId,
               const std::string& appKey,
               const std::string& workPath,
               const DAZuzaRole& role);
  int32_t UnInit();
  int32_t SetLogPath(const std::string& path);
  int32_t GetToken(const std::string& jwId,
                   const std::string& password,
                   bool unused,
                   bool kickout,
                   int32_t mode);
  void Login(bool reConnect);
  void Relogin();
  int32_t Logout(const std::string& text);
  int32_t StartTask(std::shared_ptr<CGITask> task);
  bool IsInited() const { return inited_.load(); }

  // Access switching after link trouble (see AccessWorker).
  int32_t chooseAnotherAccess(bool force);
  void gslbLoopStop();
  int32_t GslbRefreshCount() const { return worker_.RefreshCount(); }

  // Rejoins after a lost link.
  void RejoinRooms();
  void OnRoomJoined(const std::string& roomId);
  void StopRejoinWait();

  // Rooms and messages.
  int32_t JoinChatRooms(const std::vector<std::string>& roomIds, int32_t joinType);
  int32_t LeaveChatRooms(const std::vector<std::string>& roomIds);
  bool CheckSendFrequency(const int32_t& priority);
  int32_t SendRoomMessage(const std::vector<std::string>& roomIds,
                          const std::string& content,
                          const int32_t& priority,
                          int64_t& msgId);
  int32_t SendPeerMessage(const std::vector<JwIdEntity>& peers,
                          const std::string& content,
                          const int32_t& priority,
                          int64_t& msgId);
  int32_t SendRoomBinaryMessage(const std::vector<std::string>& roomIds,
                                const std::string& dbKey,
                                const int64_t& keyMsgId,
                                const char* content,
                                const uint32_t& length,
                                int64_t& msgId);
  int32_t GetRoomHistoryMessages(const std::string& roomId, const int64_t& msgId);
  int32_t GetRoomHistoryBinaryMessage(const std::string& dbKey,
                                      const int64_t& lastKeyMsgId,
                                      const bool& order,
                                      const int32_t& count);
  int32_t GetRoomBatchHistoryBinaryMessages(
      const std::vector<JWBatchRoomHistoryBinaryMsgInfo>& rooms);
  int32_t MuteRoom(const std::vector<std::string>& roomIds, int32_t mute);
  int32_t GetRoomMuteStaus(const std::vector<std::string>& roomIds);
  int32_t SetRoomData(const std::string& roomId,
                      const std::map<std::string, JWRoomData>& data,
                      int64_t& requestId);
  int32_t SetRoomsData(const std::vector<std::string>& roomIds,
                       const std::map<std::string, JWRoomData>& data,
                       int64_t& requestId);
  int32_t GetRoomData(const std::string& roomId,
                      const std::vector<std::string>& keys,
                      int64_t& requestId);
  int32_t GetLiveStatistics(const std::string& liveId,
                            const std::map<std::string, std::string>& params,
                            int64_t& requestId);
  int32_t GetRoomUserList(const std::vector<std::string>& roomIds,
                          const int32_t& listParam,
                          int64_t& requestId);
  int32_t StartCDNQulityTest(const std::vector<std::string>& urls,
                             const uint32_t& times,
                             const int32_t& timeoutMs);
  int32_t AddMsgTimer(const int64_t& msgId);

  // Acknowledgements of pushes, each sent under the push's own sequence.
  void SendPong(uint32_t taskId);
  void SendRecvRoomMessageResp(uint32_t taskId,
                               const int64_t& msgId,
                               const int64_t& msgSeqId,
                               const int64_t& preMsgSeqId);
  void SendRecvPeerMessageResp(uint32_t taskId,
                               const int64_t& msgId,
                               const int64_t& msgSeqId,
                               const int64_t& preMsgSeqId);
  void SendRecvRoomBinaryMessageResp(uint32_t taskId,
                                     const std::string& msgId,
                                     const int64_t& msgSeqId,
                                     const int64_t& preMsgSeqId);
  void SendRoomDataNoticeResp(uint32_t taskId, const int64_t& msgId);

  JWTimer* GetTimer() const { return timer_.get(); }
  MsgSender* GetMsgSender() const { return sender_.get(); }
  ChatDevice* GetDevice() const { return device_.get(); }
  int32_t GetChannel() const { return RequestStarter::kChannel; }

 private:
  ZariWrapper();

  // Stops the timer first, then fails every pending message, each once.
  void StopTimerAndFailPending();
  // Starts a send task on the direct path or hands it to the send queue.
  template <typename Task, typename Build>
  int32_t StartSend(int32_t cmdId, int32_t priority, int64_t& msgId, Build build);

  const std::shared_ptr<ChatDevice> device_;
  std::atomic<bool> inited_{false};
  std::atomic<bool> fileLogEnabled_{true};

  ChatProfile profile_;
  AccessTable access_;
  RoomTable rooms_;
  LoginSession session_{rooms_};
  ReportLog reports_;
  RequestStarter requests_{reports_};
  SendRateLimits rateLimits_;
  // The one timer thread of the engine, and the send queue on it.
  std::unique_ptr<JWTimer> timer_;
  std::shared_ptr<MsgSender> sender_;
  MessageSync sync_;
  AccessQueries queries_;
  AccessWorker worker_;
};

}  // namespace jw_chat

#endif  // QUILLET_ZARIWRAPPER_H_
