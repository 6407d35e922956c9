// Delivery of everything the SDK tells its host after a call has returned:
// one bounded queue and one thread that calls the listener, plus the dispatch
// of pushed frames by command id.
#ifndef QUILLET_JWTASKCALLBACK_H_
#define QUILLET_JWTASKCALLBACK_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "BlockingQueue.h"
#include "JWCallBack.h"

namespace base_chat {
class AutoBuffer;
}

namespace ChatV2Pro {
struct RecvRoomMessage;
struct RecvPeerMessage;
struct RecvRoomBinMessage;
}  // namespace ChatV2Pro

namespace jw_chat {

using base_chat::AutoBuffer;

class PushObserver {
 public:
  virtual void OnPush(uint64_t channelId,
                      uint32_t cmdId,
                      uint32_t taskId,
                      const AutoBuffer& body,
                      const AutoBuffer& extend) = 0;

 protected:
  virtual ~PushObserver() {}
};

// One queued callback item. The base does nothing when run.
class JWTaskRespBase {
 public:
  virtual ~JWTaskRespBase() {}
  virtual void OnCallback(JWCallBack& callBack) { (void)callBack; }
};

class JWTaskLoginResp : public JWTaskRespBase {
 public:
  JWTaskLoginResp() { resp.code = 0; }
  void OnCallback(JWCallBack& callBack) override { callBack.OnLoginResp(resp); }

  JWCallBack::JWLoginResp resp;
};

class JWTaskCallBack : public PushObserver {
 public:
  static constexpr int32_t kQueueCapacity = 10000;
  // The most bytes the queued items may hold together. A pushed notice may
  // hold up to 128 MiB (kMaxNoticeBytes), so a count alone would let a server
  // that pushes faster than the listener takes its callbacks fill gigabytes:
  // two notices at that bound wait at most, besides the one being delivered,
  // and the network thread then waits as it does on a full queue.
  static constexpr size_t kQueueMaxBytes = 256u << 20;

  // Starts the delivery thread "::JWTaskCallBack".
  explicit JWTaskCallBack(JWCallBack* callBack);
  // Shuts down, when the owner has not already done so.
  ~JWTaskCallBack() override;

  // Finishes the callback in progress, releases queued items without calling
  // them, and joins the delivery thread. Posts from then on, and posts waiting
  // on a full queue, return -1 at once and drop their items: a poster that
  // took the object before its owner shut it down may still hold it (see
  // ZariWrapper::GetCallBack). Called again, it does nothing. Called from one
  // of its own callbacks, it lets the thread go instead of joining it; the
  // thread ends when that callback returns and never touches the object
  // again, so the owner may free it at once.
  void Shutdown();

  // True on the delivery thread of an object that has not been shut down:
  // the caller runs inside a callback.
  static bool OnDeliveryThread();

  JWTaskCallBack(const JWTaskCallBack&) = delete;
  JWTaskCallBack& operator=(const JWTaskCallBack&) = delete;

  void OnPush(uint64_t channelId,
              uint32_t cmdId,
              uint32_t taskId,
              const AutoBuffer& body,
              const AutoBuffer& extend) override;

  // Queues the item, which holds `bytes` (what a notice measured; 0 for
  // the small items of calls and answers); waits while the queue is full,
  // in count or in bytes (kQueueMaxBytes). 0 when queued, -1 once
  // the object is shutting down. It never waits on the delivery thread, nor
  // while the delivery thread is inside a client operation: a listener that
  // calls Logout from a callback would otherwise wait for threads that wait
  // for it. Such an item is queued past the bound.
  int32_t PostTask(const std::shared_ptr<JWTaskRespBase>& item, size_t bytes = 0);

  // The number of items waiting for the delivery thread.
  int32_t QueuedCount() const { return queue_.Size(); }
  // Posts waiting inside PostTask for a place on the full queue.
  int32_t WaitingPosts() const { return queue_.WaitingProducers(); }
  // The bytes the waiting items hold.
  size_t QueuedBytes() const { return queue_.Weight(); }

  // Marks, for its scope, that the delivery thread is inside a client
  // operation; on any other thread it does nothing. The call layer opens one
  // on entry, before it takes its own lock.
  class ScopedClientOperation {
   public:
    ScopedClientOperation();
    ~ScopedClientOperation();
    ScopedClientOperation(const ScopedClientOperation&) = delete;
    ScopedClientOperation& operator=(const ScopedClientOperation&) = delete;

   private:
    JWTaskCallBack* delivering_;
  };

  // Handler of one pushed command; the notice handlers plug in by id.
  using PushHandler = void (JWTaskCallBack::*)(uint64_t channelId,
                                               uint32_t cmdId,
                                               uint32_t taskId,
                                               const AutoBuffer& body,
                                               const AutoBuffer& extend);
  struct PushRoute {
    uint32_t cmdId;
    PushHandler handler;
  };
  // The dispatch table: one row per pushed command that has a notice handler.
  static const PushRoute kPushRoutes[22];

  // The three ways a received message reaches the listener, straight from a
  // push or out of a synchronizer. The user's own messages stop here.
  void PostRecvRoomMessage(const ChatV2Pro::RecvRoomMessage& msg);
  void PostRecvPeerMessage(const ChatV2Pro::RecvPeerMessage& msg);
  void PostRecvRoomBinaryMessage(const ChatV2Pro::RecvRoomBinMessage& msg);

  void ReportRecvMessage(int32_t priority,
                         const std::string& from,
                         const std::string& to,
                         const std::string& callback,
                         const int64_t& msgId);
  // "msg_id" is left out when `msgId` is -1.
  void ReportNotice(const std::string& from,
                    const std::string& to,
                    const std::string& callback,
                    const std::string& recvMsg,
                    const int64_t& msgId);

  // The notice handlers, one per pushed command.
#define QUILLET_NOTICE_HANDLER(name)                                              \
  void name(uint64_t channelId, uint32_t cmdId, uint32_t taskId, const AutoBuffer& body, \
            const AutoBuffer& extend)
  QUILLET_NOTICE_HANDLER(OnPing);
  QUILLET_NOTICE_HANDLER(OnJoinRoomNotice);
  QUILLET_NOTICE_HANDLER(OnJoinRoomInfoNotice);
  QUILLET_NOTICE_HANDLER(OnJoinRoomUserListNotice);
  QUILLET_NOTICE_HANDLER(OnRecoverRoomMessageNotice);
  QUILLET_NOTICE_HANDLER(OnRecoverPeerMessageNotice);
  QUILLET_NOTICE_HANDLER(OnLeaveRoomNotice);
  QUILLET_NOTICE_HANDLER(OnRecvRoomMessage);
  QUILLET_NOTICE_HANDLER(OnRecvPeerMessage);
  QUILLET_NOTICE_HANDLER(OnGetRoomMissingMessageNotice);
  QUILLET_NOTICE_HANDLER(OnGetPeerMissingMessageNotice);
  QUILLET_NOTICE_HANDLER(OnMuteRoomNotice);
  QUILLET_NOTICE_HANDLER(OnRoomDataUpdateNotice);
  QUILLET_NOTICE_HANDLER(OnRecvRoomBinaryMessage);
  QUILLET_NOTICE_HANDLER(OnGetRoomHistoryBinaryMessageNotice);
  QUILLET_NOTICE_HANDLER(OnGetRoomBatchHistoryBinaryMessageNotice);
  QUILLET_NOTICE_HANDLER(OnKickout);
  QUILLET_NOTICE_HANDLER(OnLogoutNotice);
  QUILLET_NOTICE_HANDLER(OnGetStatisticsNotice);
  QUILLET_NOTICE_HANDLER(OnRoomUserCountNotice);
  QUILLET_NOTICE_HANDLER(OnRecoverRoomBinaryMessageNotice);
  QUILLET_NOTICE_HANDLER(OnGetRoomMissingBinaryMessageNotice);
#undef QUILLET_NOTICE_HANDLER

 private:
  void DeliveryLoop();
  PushHandler HandlerFor(uint32_t cmdId) const;

  JWCallBack* const callBack_;
  std::atomic<bool> running_{true};
  std::atomic<int32_t> clientOperations_{0};
  std::atomic<std::thread::id> deliveryThreadId_{};
  BlockingQueue<std::shared_ptr<JWTaskRespBase>> queue_;
  std::mutex threadLock_;
  std::thread thread_;
};

}  // namespace jw_chat

#endif  // QUILLET_JWTASKCALLBACK_H_
