// The chat engine: one process-wide object holding the chat state (identity,
// live information, login state, joined rooms) that turns client operations
// into tasks on the long link.
#ifndef QUILLET_ZARIWRAPPER_H_
#define QUILLET_ZARIWRAPPER_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ChatTypes.h"
#include "JWCallBack.h"
#include "JWMsgFrequencyLimit.h"
#include "JWSynchronizerRecver.h"
#include "proto/ChatV2ProNotice.h"

namespace Json {
class Value;
}

namespace jw_chat {

class CGITask;
class CURLMHandle;
class JWTimer;
class MsgSender;
class SendMessageTaskBase;
class ChatDevice;
class JWTaskCallBack;
class JWTaskRespBase;
class LogReport;

// One access endpoint of the long link.
struct AccessAddr {
  std::string host;
  int32_t port = 0;
};

// One dispatch server from the configuration answer.
struct GslbServerInfo {
  std::string hostname;
  std::string ipaddr;
  int32_t port = 0;
  std::string protocol;
  std::string url;
};

// The configuration and dispatch queries that yield the access addresses. The
// engine's access thread asks it once per login attempt.
class AccessQuery {
 public:
  static constexpr int32_t kStopped = -999;
  static constexpr int32_t kFailed = -9999;

  virtual ~AccessQuery() {}
  // Answers 0 with the normal access list and the access token, kStopped when
  // `stop` was raised, kFailed with `errText` set; any other value asks for
  // another attempt. Must return soon after `stop` is raised.
  virtual int32_t Query(const std::atomic<bool>& stop,
                        std::vector<AccessAddr>& normalList,
                        std::string& accessToken,
                        std::string& errText) = 0;
};

class ZariWrapper {
 public:
  // Login states.
  static constexpr int32_t kLoginRunning = 0;
  static constexpr int32_t kLoggedIn = 1;
  static constexpr int32_t kLoggingOut = 2;
  static constexpr int32_t kIdle = 3;
  static constexpr int32_t kLost = 4;

  static ZariWrapper* GetInstance();
  // The engine when one exists, else null; never builds one (for threads
  // that may run while the engine is released).
  static ZariWrapper* GetExistingInstance();
  static void ReleaseInstance();

  virtual ~ZariWrapper();

  // Configuration setters.
  void SetCallBack(JWTaskCallBack* callBack);
  JWTaskCallBack* GetCallBack() const { return callback.load(); }
  // Posts an item to the delivery object installed by SetCallBack, for
  // threads that may outlive the engine (the CDN probe); dropped when none is
  // installed. Once SetCallBack has replaced an object, no post is inside it.
  static void PostToDelivery(const std::shared_ptr<JWTaskRespBase>& item);
  void SetEnvironment(const int32_t& env);
  int32_t SetForeGround(const bool& foreground);
  void SetLiveInfo(const JWLiveInfo& info);
  int32_t SetSDKProperty(const JWSDKProperty& property);
  int32_t SetProxyInfo(const JWProxyInfo& proxy);
  bool TestProxy(const JWProxyInfo& proxy);
  void SetAccessQuery(std::shared_ptr<AccessQuery> query);
  // Closes the long link and ends every running task.
  void ResetNetwork();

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
  int32_t Logout(const std::string& text);
  int32_t StartTask(std::shared_ptr<CGITask> task);

  // Relogin and access switching.
  void SetAccessAddr();
  int32_t chooseAnotherAccess(bool force);
  void Relogin();
  void RejoinRooms();
  void OnRoomJoined(const std::string& roomId);
  void StopRejoinWait();
  // A logged-in link dropped: pending messages wait for the rejoin.
  void BeginRejoinWait();
  void RecordConnectFailure();
  int32_t CountRecentConnectFailures(bool clear);

  // Dispatch and configuration queries.
  int32_t updateConfig(std::string& errMsg);
  int32_t getAccessAddrs(std::string& errMsg);
  int32_t parseDispatchData(const std::string& jsonStr, std::string& errMsg);
  int32_t parseConfigData(const std::string& jsonStr, std::string& errMsg);
  int32_t parseGslbServer(const Json::Value& item, GslbServerInfo& out);
  int32_t parseAccessAddr(const Json::Value& item, AccessAddr& out);
  void FillDispatchHeaders(std::map<std::string, std::string>& headers);
  void FillAuthHeaders(std::map<std::string, std::string>& headers);
  int32_t GetGslbServerCount();
  void GetGslbUrl(std::string& url, unsigned& index, bool& useIp, std::string& host);
  void GetConfigUrl(std::string& url, const bool& useIp, std::string& host);
  int32_t HttpGet(const std::string& url,
                  const std::map<std::string, std::string>& headers,
                  double& lookupSeconds,
                  std::string& body);
  void ReportQueryResult(int kind,
                         const int64_t& attemptStart,
                         const int64_t& queryStart,
                         const int& dns,
                         const std::string& url,
                         const int& curlCode,
                         const std::string& body);
  void ReportQueryError(int kind,
                        const int64_t& attemptStart,
                        const int64_t& queryStart,
                        const int& code,
                        const std::string& msg,
                        const std::string& url,
                        const std::string& body);
  void OnAccessAddrFailed(const std::string& errText);
  void StartGslbLoop();
  void gslbLoopStop();
  void updateServIpInfo(bool force);
  bool CheckSendFrequency(const int32_t& priority);

  // Query timings; the defaults are the shipped values, tests shorten them.
  static std::atomic<int64_t> queryAttemptSpacingMs;  // 10000
  static std::atomic<int64_t> queryWaitStepMs;        // 100

  // Settings record.
  void parseSdkConfig(const Json::Value& sdkconfig);
  // Rebuilds the send-rate limiters from the settings' frequency table; the
  // recorded send times start over.
  void RebuildFrequencyLimits();

  // The access lists and the selection state, for the access switching.
  void SetAccessLists(const std::vector<AccessAddr>& normal, const std::vector<AccessAddr>& tcpAcc);
  void GetAccessSelection(bool& isTcpAcc, int32_t& switches);
  // How many background dispatch refreshes have run to their end.
  int32_t GslbRefreshCount() const { return gslbRefreshes_.load(); }

  // Rooms and messages.
  int32_t JoinChatRooms(const std::vector<std::string>& roomIds, int32_t joinType);
  int32_t LeaveChatRooms(const std::vector<std::string>& roomIds);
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
  void RecoverPeerMessages();
  int32_t AddMsgTimer(const int64_t& msgId);

  // The common building steps of a request: under the task lock the task's
  // channel, command and flags are set, the task is started under the task id
  // it was built with, that id is written to `requestId` (when given) and the
  // action report (when `action` is not empty) is pushed.
  struct ActionReport {
    std::string action;
    std::string to;
    const Json::Value* extra = nullptr;
  };
  int32_t StartRequest(const std::shared_ptr<CGITask>& task,
                       int32_t cmdId,
                       bool sendOnly,
                       int64_t* requestId = nullptr,
                       const ActionReport* report = nullptr);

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

  // Message synchronizers: the entries of received messages, the deliveries
  // behind their listeners and the requests for missing ranges.
  void OnRecvRoomMessage(const ChatV2Pro::RecvRoomMessage& msg);
  void OnRecvRoomBinaryMessage(const ChatV2Pro::RecvRoomBinMessage& msg);
  void OnRecvPeerMessage(const ChatV2Pro::RecvPeerMessage& msg);
  void DeliverRoomMessages(const std::string& key);
  void DeliverRoomBinaryMessages(const std::string& key);
  void DeliverPeerMessages(const std::string& key);
  void GetRoomMissingMessages(const std::string& roomId,
                              const int64_t& seqIdBegin,
                              const int64_t& seqIdEnd);
  void GetRoomMissingBinaryMessages(const std::string& roomId,
                                    const int64_t& seqIdBegin,
                                    const int64_t& seqIdEnd);
  void GetPeerMissingMessages(const std::string& key,
                              const int64_t& seqIdBegin,
                              const int64_t& seqIdEnd);
  int64_t GetRoomLastMsgSeqId(const std::string& roomId);
  int64_t GetRoomLastBinaryMsgSeqId(const std::string& roomId);
  // The number of synchronizers in the three maps.
  size_t SynchronizerCount();

  JWTimer* GetTimer() const { return timer_.get(); }
  MsgSender* GetMsgSender() const { return sender_.get(); }

  // Joined-room table.
  // Adds `count` to the room (absolute: sets it); a room not in the table
  // enters with join type 1.
  void UpdateRoomUserCount(const std::string& roomId, int32_t count, bool absolute);
  // Takes `count` from a joined room's count, never below 0.
  void DecreaseRoomUserCount(const std::string& roomId, int32_t count);
  bool IsRoomJoined(const std::string& roomId);
  void GetJoinedRooms(std::vector<std::string>& rooms);
  std::string GetJoinedRoomsText();
  bool HasNoJoinedRooms();
  int32_t GetRoomUserCount(const std::string& roomId);
  void ResetRoomUserCounts();
  void RemoveJoinedRoom(const std::string& roomId);
  void RemoveRoomSynchronizers(const std::string& roomId);
  void ClearSynchronizers();

  // Readers used by the tasks and the network callbacks.
  std::string GetAccessToken();
  int64_t GetLoginElapsedMs();
  std::string GetAccessHost();
  uint16_t GetAccessPort();
  void FillUpLog(LogReport& report);
  std::string GetAppId();
  std::string GetJwId();
  std::string GetPassword();
  JWLiveInfo GetLiveInfo();
  JWSDKProperty GetSDKProperty();
  // The log server entry, read under the SDK property lock.
  JWServerInfo GetLogServerInfo();
  JWProxyInfo GetProxyInfo();
  DAZuzaRole GetRole() const { return role.load(); }
  bool GetKickout() const { return kickout.load(); }
  int32_t GetMode() const { return mode.load(); }
  int32_t GetChannel() const { return channel; }
  ChatDevice* GetDevice() const { return device.get(); }
  std::string GetWorkFolder();
  bool IsInited() const { return inited.load(); }

  // The long-link glue's link-end reason; the disconnect report takes it and
  // clears it.
  void SetLastError(const std::string& text);
  std::string TakeLastError();

  // State words, written from the kit's callback threads, the access thread
  // and the caller's thread.
  std::atomic<int32_t> loginState{kIdle};
  std::atomic<int32_t> netStatus{0};
  std::atomic<bool> connectionActive{true};
  std::atomic<bool> rejoinNeeded{false};
  std::atomic<bool> waitingRejoin{false};
  // Set by the client's login, cleared by Logout and UnInit: a "connected"
  // starts a login only while it is set.
  std::atomic<bool> loginWanted{false};
  std::atomic<int64_t> loginTime{0};
  std::atomic<int64_t> disconnectTime{0};
  std::atomic<int64_t> loginStartTime{0};

 private:
  ZariWrapper();

  void StopAccessThread();
  // The access thread's two ways to the access lists: the configuration and
  // dispatch queries, or a test query installed with SetAccessQuery. Each
  // answers 0, -999 (stopped) or -9999 (failed, with `err`).
  int32_t RunAccessQueries(std::string& err);
  int32_t RunInstalledQuery(AccessQuery& query, std::string& err);
  void JoinThread(std::thread& thread);

  std::atomic<JWTaskCallBack*> callback{nullptr};

  mutable std::mutex identityLock_;  // guards the texts below
  std::string appId;
  std::string appKey;
  std::string workFolder;
  std::string jwId;
  std::string password;
  std::string reportName;
  JWLiveInfo liveInfo;
  JWProxyInfo proxyInfo;
  std::string lastError;

  std::shared_ptr<ChatDevice> device;
  std::atomic<bool> inited{false};
  std::atomic<bool> fileLogEnabled{true};
  std::atomic<DAZuzaRole> role{kDAZuzaRoleStudent};
  std::atomic<bool> kickout{false};
  std::atomic<int32_t> mode{0};
  const int32_t channel = 2;

  // Access state.
  std::mutex accessAddrLock_;
  AccessAddr currentAccess;
  // The current address comes from the accelerated list.
  bool currentIsTcpAcc = false;
  // Switch decisions since the last dispatch refresh.
  int32_t switchCount = 0;
  std::vector<AccessAddr> normalAccessList;
  std::vector<AccessAddr> tcpAccAccessList;
  std::vector<int64_t> connectFailureTimes;
  std::mutex gslbLock_;
  std::vector<GslbServerInfo> gslbServers;
  std::mutex tokenLock_;
  std::string accessToken;
  std::mutex frequencyLimitLock_;
  std::map<int64_t, JWMsgFrequencyLimit> frequencyLimits_;

  // With accessAddrLock_ held.
  int32_t CountRecentFailuresLocked(bool clear);

  // The background dispatch refresh: one thread at a time, asked to stop by
  // gslbStop_ and joined by gslbLoopStop and the destructor.
  void RefreshAccessLists();
  std::mutex gslbThreadLock_;
  std::thread gslbThread_;
  std::atomic<bool> gslbStop_{false};
  std::atomic<bool> gslbRunning_{false};
  std::atomic<int32_t> gslbRefreshes_{0};

  // Waits until the attempt spacing has passed since `attemptStart`, in wait
  // steps; -999 as soon as the query handle is stopped, else 0.
  int32_t WaitForNextAttempt(int64_t attemptStart);
  // The engine's query handle: one GET at a time under transferLock_; its
  // stop flag and accessStop act as one.
  std::unique_ptr<CURLMHandle> queryMulti_;
  std::mutex transferLock_;

  std::mutex accessQueryLock_;
  std::shared_ptr<AccessQuery> accessQuery;
  std::atomic<bool> accessStop{false};
  std::mutex accessThreadLock_;
  std::thread accessThread;

  std::mutex taskLock_;

  std::mutex joinedRoomLock_;
  struct JoinedRoom {
    int32_t userCount = 0;
    int32_t joinType = 0;
  };
  std::map<std::string, JoinedRoom> joinedRooms;
  std::vector<std::string> joinedRoomCache;
  std::string joinedRoomText;

  // Guards waitingRejoin's changes and rejoinAnswered; the joined-room lock
  // may be taken under it, never the other way round.
  std::mutex rejoinWaitLock_;
  std::set<std::string> rejoinAnswered;

  std::mutex sdkPropertyLock_;
  JWSDKProperty sdkProperty;

  // With the task lock held: sets the send task's fields, hands the message
  // id back and starts the task on the direct path; true when the send queue
  // is to take it instead (after the task lock is released).
  bool StartSendLocked(const std::shared_ptr<SendMessageTaskBase>& task,
                       int32_t cmdId,
                       int32_t priority,
                       int64_t& msgId);
  void StartAcknowledgement(const std::shared_ptr<CGITask>& task, uint32_t taskId, int32_t cmdId);

  // Stops the timer first, then fails every pending message, each once.
  void StopTimerAndFailPending();
  void ClearJoinedRooms();

  // The one timer thread of the engine, and the send queue on it.
  std::unique_ptr<JWTimer> timer_;
  std::shared_ptr<MsgSender> sender_;

  // The synchronizer maps, under one lock that is never held while calling
  // into a synchronizer.
  template <typename T>
  using SynchronizerMap = std::map<std::string, std::shared_ptr<JWSynchronizerRecver<T>>>;
  class RoomMsgSynchronizerCallback : public JWSynchronizerRecverListener {
   public:
    void onMsgReady(const std::string& key) override;
    void onMsgMissing(const std::string& key, const int64_t& begin, const int64_t& end) override;
  };
  class RoomBinaryMsgSynchronizerCallback : public JWSynchronizerRecverListener {
   public:
    void onMsgReady(const std::string& key) override;
    void onMsgMissing(const std::string& key, const int64_t& begin, const int64_t& end) override;
  };
  class PeerMsgSynchronizerCallback : public JWSynchronizerRecverListener {
   public:
    void onMsgReady(const std::string& key) override;
    void onMsgMissing(const std::string& key, const int64_t& begin, const int64_t& end) override;
  };
  RoomMsgSynchronizerCallback roomMsgSynchronizerCallback_;
  RoomBinaryMsgSynchronizerCallback roomBinaryMsgSynchronizerCallback_;
  PeerMsgSynchronizerCallback peerMsgSynchronizerCallback_;
  std::mutex synchronizerLock_;
  SynchronizerMap<ChatV2Pro::RecvRoomMessage> roomSynchronizers_;
  SynchronizerMap<ChatV2Pro::RecvRoomBinMessage> roomBinarySynchronizers_;
  SynchronizerMap<ChatV2Pro::RecvPeerMessage> peerSynchronizers_;
};

}  // namespace jw_chat

#endif  // QUILLET_ZARIWRAPPER_H_
