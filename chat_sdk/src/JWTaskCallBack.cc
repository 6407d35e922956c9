#include "JWTaskCallBack.h"

#include <pthread.h>

#include <string>

#include "longlink/auto_buffer.h"
#include "longlink/kit_log.h"
#include "proto/ChatV2ProCmd.h"

namespace jw_chat {
namespace {

// Linux limits a thread name to 15 characters.
void NameThisThread(const std::string& name) {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

// The dispatcher whose delivery thread this is, if any.
thread_local JWTaskCallBack* t_deliveringFor = nullptr;

}  // namespace

JWTaskCallBack::ScopedClientOperation::ScopedClientOperation() : delivering_(t_deliveringFor) {
  if (delivering_) {
    ++delivering_->clientOperations_;
    delivering_->queue_.WakeProducers();
  }
}

JWTaskCallBack::ScopedClientOperation::~ScopedClientOperation() {
  // The operation may have released the client, and with it this object (see
  // Shutdown): then the thread no longer delivers for it.
  if (delivering_ && t_deliveringFor == delivering_)
    --delivering_->clientOperations_;
}

bool JWTaskCallBack::OnDeliveryThread() {
  return t_deliveringFor != nullptr;
}

const JWTaskCallBack::PushRoute JWTaskCallBack::kPushRoutes[22] = {
    {20, &JWTaskCallBack::OnPing},
    {33, &JWTaskCallBack::OnJoinRoomNotice},
    {34, &JWTaskCallBack::OnJoinRoomInfoNotice},
    {35, &JWTaskCallBack::OnJoinRoomUserListNotice},
    {36, &JWTaskCallBack::OnRecoverRoomMessageNotice},
    {39, &JWTaskCallBack::OnRecoverPeerMessageNotice},
    {42, &JWTaskCallBack::OnLeaveRoomNotice},
    {52, &JWTaskCallBack::OnRecvRoomMessage},
    {62, &JWTaskCallBack::OnRecvPeerMessage},
    {74, &JWTaskCallBack::OnGetRoomMissingMessageNotice},
    {77, &JWTaskCallBack::OnGetPeerMissingMessageNotice},
    {84, &JWTaskCallBack::OnMuteRoomNotice},
    {89, &JWTaskCallBack::OnRoomDataUpdateNotice},
    {92, &JWTaskCallBack::OnRecvRoomBinaryMessage},
    {96, &JWTaskCallBack::OnGetRoomHistoryBinaryMessageNotice},
    {99, &JWTaskCallBack::OnGetRoomBatchHistoryBinaryMessageNotice},
    {100, &JWTaskCallBack::OnKickout},
    {102, &JWTaskCallBack::OnLogoutNotice},
    {112, &JWTaskCallBack::OnGetStatisticsNotice},
    {115, &JWTaskCallBack::OnRoomUserCountNotice},
    {120, &JWTaskCallBack::OnRecoverRoomBinaryMessageNotice},
    {123, &JWTaskCallBack::OnGetRoomMissingBinaryMessageNotice},
};

JWTaskCallBack::JWTaskCallBack(JWCallBack* callBack)
    : callBack_(callBack), queue_(kQueueCapacity, kQueueMaxBytes) {
  thread_ = std::thread([this] { DeliveryLoop(); });
}

JWTaskCallBack::~JWTaskCallBack() {
  Shutdown();
}

void JWTaskCallBack::Shutdown() {
  running_ = false;
  // Closing wakes the thread even when the queue is full, where posting a
  // wake-up item would block for good; it also wakes every poster waiting
  // for a place.
  queue_.Close();
  // Taken out under the lock, joined outside it: a callback that shuts the
  // object down from the delivery thread must not wait for the joiner.
  std::thread thread;
  {
    std::lock_guard<std::mutex> guard(threadLock_);
    thread.swap(thread_);
  }
  if (thread.joinable()) {
    if (thread.get_id() == std::this_thread::get_id()) {
      // Shut down from one of its own callbacks (a listener that releases
      // the client): the owner may free the object as soon as this returns,
      // while the loop is still below the callback on this very stack. The
      // mark lives on the thread, so the loop can read it after the object
      // is gone and end without touching it.
      t_deliveringFor = nullptr;
      thread.detach();
    } else {
      thread.join();
    }
  }
}

int32_t JWTaskCallBack::PostTask(const std::shared_ptr<JWTaskRespBase>& item, size_t bytes) {
  return queue_.Push(item, bytes,
                     [this] {
                       return deliveryThreadId_.load() == std::this_thread::get_id() ||
                              clientOperations_.load() > 0;
                     })
             ? 0
             : -1;
}

void JWTaskCallBack::DeliveryLoop() {
  NameThisThread("::JWTaskCallBack");
  t_deliveringFor = this;
  deliveryThreadId_ = std::this_thread::get_id();
  while (running_) {
    std::shared_ptr<JWTaskRespBase> item = queue_.Pop();
    if (!item) {
      if (queue_.IsClosed())
        break;
      continue;
    }
    if (callBack_)
      item->OnCallback(*callBack_);
    if (t_deliveringFor != this)
      return;
  }
}

JWTaskCallBack::PushHandler JWTaskCallBack::HandlerFor(uint32_t cmdId) const {
  for (const PushRoute& route : kPushRoutes) {
    if (route.cmdId == cmdId)
      return route.handler;
  }
  return nullptr;
}

}  // namespace jw_chat

namespace jw_chat {

void JWTaskCallBack::OnPush(uint64_t channelId,
                            uint32_t cmdId,
                            uint32_t taskId,
                            const AutoBuffer& body,
                            const AutoBuffer& extend) {
  ZLOG_WARN("channelId: %_, cmdId: %_, taskId: %_ _body.Length() = %_, _extend.Length() = %_",
            channelId, ChatV2Pro::CmdName(static_cast<int32_t>(cmdId)), taskId, body.Length(),
            extend.Length());
  if (PushHandler handler = HandlerFor(cmdId))
    (this->*handler)(channelId, cmdId, taskId, body, extend);
}

}  // namespace jw_chat
