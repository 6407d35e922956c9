// The exported client's implementation: converts the public argument types and
// forwards to the call layer; holds the listener, called under one lock.
#ifndef QUILLET_IMCORE_PMCLIENTCONCRETE_H_
#define QUILLET_IMCORE_PMCLIENTCONCRETE_H_

#include <memory>
#include <mutex>

#include "jw_chat/PMChatClient.h"

namespace jw_chat {

class JWCall;

class PMClientConcrete : public PMChatClient {
 public:
  PMClientConcrete();
  ~PMClientConcrete() override;

  // The current client without taking the factory lock; null when none.
  static PMClientConcrete* Current();

  // How many RemoveListener calls wait for a callback that holds the listener
  // lock.
  static int ListenerRemovalsWaiting();

  // Test seam: operations go to `call` instead of the call layer while set.
  static void SetCallForTesting(JWCall* call);

  // Runs `call` with the listener under the listener lock; nothing when no
  // listener is set.
  template <typename Call>
  void WithListener(Call&& call) {
    // A listener may release the client from this call, which frees the
    // client while its lock is held: the copy keeps the lock for the unlock.
    const std::shared_ptr<std::recursive_mutex> lock = lock_;
    std::lock_guard<std::recursive_mutex> guard(*lock);
    if (listener_)
      call(*listener_);
  }

  int32_t SetListener(PMChatClientListener* listener) override;
  int32_t RemoveListener() override;
  int32_t Init(const std::string& appId,
               const std::string& appKey,
               const std::string& workPath,
               const int32_t& role) override;
  int32_t Init(const std::string& appId,
               const std::string& appKey,
               const std::string& workPath) override;
  int32_t UnInit() override;
  int32_t SetLiveInfo(const PMLiveInfo& info) override;
  int32_t SetSDKProperty(const PMSDKProperty& property) override;
  int32_t Login(const std::string& userId,
                const std::string& password,
                const bool& kickout,
                const int32_t& mode) override;
  int32_t Login(const std::string& userId,
                const std::string& password,
                const bool& kickout) override;
  int32_t Login(const std::string& userId, const std::string& password) override;
  int32_t Logout(const std::string& text) override;
  int32_t LimitSendRate(const int32_t& count) override;
  int32_t JoinChatRooms(const PMArray<std::string>& roomIds, int32_t joinType) override;
  int32_t JoinChatRooms(const PMArray<std::string>& roomIds) override;
  int32_t LeaveChatRooms(const PMArray<std::string>& roomIds) override;
  int32_t SendRoomMessage(const PMArray<std::string>& roomIds,
                          const std::string& content,
                          int32_t priority,
                          int64_t& msgId) override;
  int32_t SendRoomMessage(const PMArray<std::string>& roomIds,
                          const std::string& content,
                          int32_t priority) override;
  int32_t SendPeerMessage(const PMArray<PMIdEntity>& peers,
                          const std::string& content,
                          int32_t priority,
                          int64_t& msgId) override;
  int32_t SendPeerMessage(const PMArray<PMIdEntity>& peers,
                          const std::string& content,
                          int32_t priority) override;
  int32_t GetRoomHistoryMessages(const std::string& roomId, int64_t msgId) override;
  int32_t MuteRoom(const PMArray<std::string>& roomIds, int32_t mute) override;
  int32_t GetRoomMuteStaus(const PMArray<std::string>& roomIds) override;
  int32_t SetRoomData(const std::string& roomId,
                      const std::map<std::string, std::string>& data,
                      int64_t& requestId) override;
  int32_t SetRoomsData(const PMArray<std::string>& roomIds,
                       const std::map<std::string, PMRoomData>& data,
                       int64_t& requestId) override;
  int32_t GetRoomData(const std::string& roomId,
                      const PMArray<std::string>& keys,
                      int64_t& requestId) override;
  int32_t GetRoomData(const std::string& roomId, int64_t& requestId) override;
  int32_t SendRoomBinaryMessage(const std::string& dbKey,
                                const int64_t& keyMsgId,
                                const char* content,
                                const uint32_t& length,
                                int64_t& msgId) override;
  int32_t SendRoomBinaryMessage(const PMArray<std::string>& roomIds,
                                const std::string& dbKey,
                                const int64_t& keyMsgId,
                                const char* content,
                                const uint32_t& length,
                                int64_t& msgId) override;
  int32_t GetRoomBatchHistoryBinaryMessages(
      const PMArray<PMBatchRoomHistoryBinaryMsgInfo>& rooms) override;
  int32_t GetRoomHistoryBinaryMessage(const std::string& dbKey,
                                      const int64_t& lastKeyMsgId,
                                      const bool& order,
                                      const int32_t& count) override;
  int32_t GetRoomHistoryBinaryMessage(const std::string& dbKey,
                                      const int64_t& lastKeyMsgId,
                                      const bool& order) override;
  int32_t GetLiveStatistics(const std::string& liveId,
                            const std::map<std::string, std::string>& params,
                            int64_t& requestId) override;
  int32_t GetRoomUserList(const PMArray<std::string>& roomIds,
                          const int32_t& listParam,
                          int64_t& requestId) override;
  int32_t StartCDNQulityTest(const PMArray<std::string>& urls,
                             const uint32_t& times,
                             const int32_t& timeoutMs) override;

 private:
  JWCall* Call();
  // Held around every listener call; the client's own, so that a callback
  // still running on the thread of a client released from it never holds up
  // the next client's. Shared, so that it outlives such a release.
  const std::shared_ptr<std::recursive_mutex> lock_ = std::make_shared<std::recursive_mutex>();

  PMChatClientListener* listener_ = nullptr;
};

}  // namespace jw_chat

#endif  // QUILLET_IMCORE_PMCLIENTCONCRETE_H_
