// Hands on the messages of one numbered stream (a room, a room's binary
// messages, a peer conversation) in sequence order: drops duplicates, holds a
// message whose predecessor is missing, asks for the missing range after
// "msg_pull_waittime", and skips the gap after a further "msg_pull_timeout".
#ifndef QUILLET_JWSYNCHRONIZERRECVER_H_
#define QUILLET_JWSYNCHRONIZERRECVER_H_

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ChatUtils.h"
#include "JWTimer.h"
#include "ZedaZUVConfig.h"
#include "longlink/kit_log.h"
#include "task/TaskBase.h"

namespace jw_chat {

class JWSynchronizerRecverListener {
 public:
  virtual ~JWSynchronizerRecverListener() {}
  // Messages of the stream `key` wait to be popped.
  virtual void onMsgReady(const std::string& key) = 0;
  // Ask the server for the messages of `key` between the last one handed on
  // and the first one held back.
  virtual void onMsgMissing(const std::string& key, const int64_t& seqIdBegin,
                            const int64_t& seqIdEnd) = 0;
};

template <typename T>
class JWSynchronizerRecver;

template <typename T>
void OnSynchronizerTimer(const std::weak_ptr<JWSynchronizerRecver<T>>& weak, int64_t timerId) {
  if (std::shared_ptr<JWSynchronizerRecver<T>> synchronizer = weak.lock())
    synchronizer->onTimer(timerId);
}

// Sequence numbers come from the wire: they are only compared, as signed
// 64-bit values, and never size anything.
template <typename T>
class JWSynchronizerRecver : public TaskBase {
 public:
  struct JWSynchronizerNode {
    T msg;
    int64_t recvTime = 0;
    int64_t msgSeqId = 0;
    int64_t preMsgSeqId = 0;
  };
  using NodePtr = std::shared_ptr<JWSynchronizerNode>;

  static constexpr int64_t kTimerDelayMs = 100;

  JWSynchronizerRecver(const std::string& key, JWSynchronizerRecverListener* listener,
                       JWTimer* timer, bool dropTimeoutMsg)
      : m_dropTimeoutMsg(dropTimeoutMsg), m_key(key), m_listener(listener), m_timer(timer) {}
  ~JWSynchronizerRecver() override = default;

  void onRecvMessage(const int64_t& msgSeqId, const int64_t& preMsgSeqId, const T& msg) {
    ZLOG_WARN("m_lastSendMsgId: %_, msgSeqId: %_, preMsgSeqId: %_, m_dropTimeoutMsg: %_",
              getLastSendMsgId(), msgSeqId, preMsgSeqId, m_dropTimeoutMsg);
    {
      std::lock_guard<std::mutex> guard(recvLock_);
      if (msgSeqId >= m_lastSendMsgId && msgSeqId != -1) {
        if (recvMsgList.count(msgSeqId)) {
          ZLOG_WARN("recvMsgList has find msgSeqId: %_", msgSeqId);
          return;
        }
        recvMsgList[msgSeqId] = MakeNode(msgSeqId, preMsgSeqId, msg);
        processRecvMsgList();
        return;
      }
    }
    // Late (below the last handed on) or unnumbered.
    if (m_dropTimeoutMsg && msgSeqId != -1)
      return;
    {
      std::lock_guard<std::mutex> guard(sendLock_);
      sendMsgList.push_back(MakeNode(msgSeqId, preMsgSeqId, msg));
    }
    if (m_listener)
      m_listener->onMsgReady(m_key);
  }

  // The time-out pass, run by the timer.
  void onTimer(int64_t /*timerId*/) {
    std::lock_guard<std::mutex> guard(recvLock_);
    m_timerId = -1;
    const int64_t waitMs = g_zedaZUVConfig.msg_pull_waittime.load();
    const int64_t timeoutMs = g_zedaZUVConfig.msg_pull_timeout.load();
    while (!recvMsgList.empty()) {
      NodePtr node = recvMsgList.begin()->second;
      const uint64_t now = GetCurrentTimeMs();
      const uint64_t received = static_cast<uint64_t>(node->recvTime);
      if (now >= received && now - received < static_cast<uint64_t>(waitMs + timeoutMs)) {
        if (now - received >= static_cast<uint64_t>(waitMs) && m_pullSeqId != m_lastSendMsgId)
          pullMissingMsg();
        else
          armTimer();
        return;
      }
      // Waited long enough (or the clock went back): skip the gap.
      releaseMsg(node);
      recvMsgList.erase(recvMsgList.begin());
    }
  }

  // 0 and the oldest released message, or -1 when none waits.
  int popMsg(T& out) {
    std::lock_guard<std::mutex> guard(sendLock_);
    if (sendMsgList.empty())
      return -1;
    out = sendMsgList.front()->msg;
    sendMsgList.pop_front();
    return 0;
  }

  // Read without the receive lock, so a join never waits for a receive.
  int64_t getLastSendMsgId() const { return lastSendMsgIdCopy_.load(); }

  // Serialises the drains of this stream so that the listener sees its
  // messages in release order.
  std::mutex& drainLock() { return drainLock_; }

  size_t heldCount() {
    std::lock_guard<std::mutex> guard(recvLock_);
    return recvMsgList.size();
  }

 private:
  NodePtr MakeNode(int64_t msgSeqId, int64_t preMsgSeqId, const T& msg) {
    auto node = std::make_shared<JWSynchronizerNode>();
    node->msg = msg;
    node->recvTime = static_cast<int64_t>(GetCurrentTimeMs());
    node->msgSeqId = msgSeqId;
    node->preMsgSeqId = preMsgSeqId;
    return node;
  }

  // Receive lock held.
  void processRecvMsgList() {
    while (!recvMsgList.empty()) {
      NodePtr node = recvMsgList.begin()->second;
      if (m_lastSendMsgId > 0 && node->preMsgSeqId > m_lastSendMsgId) {
        if (m_timerId < 0)
          armTimer();
        return;
      }
      if (m_lastSendMsgId <= 0 || node->preMsgSeqId == m_lastSendMsgId)
        releaseMsg(node);
      recvMsgList.erase(recvMsgList.begin());
    }
  }

  // Receive lock held.
  void releaseMsg(const NodePtr& node) {
    SetLastSendMsgId(node->msgSeqId);
    {
      std::lock_guard<std::mutex> guard(sendLock_);
      sendMsgList.push_back(node);
    }
    if (m_listener)
      m_listener->onMsgReady(m_key);
  }

  // Receive lock held.
  void pullMissingMsg() {
    if (recvMsgList.empty())
      return;
    m_pullSeqId = m_lastSendMsgId;
    if (m_listener)
      m_listener->onMsgMissing(m_key, m_lastSendMsgId, recvMsgList.begin()->second->msgSeqId);
    armTimer();
  }

  // Receive lock held.
  void armTimer() {
    if (!m_timer)
      return;
    std::weak_ptr<JWSynchronizerRecver<T>> weak =
        std::static_pointer_cast<JWSynchronizerRecver<T>>(shared_from_this());
    m_timerId = m_timer->Add(kTimerDelayMs, [weak](const int64_t& id) {
      OnSynchronizerTimer<T>(weak, id);
    });
  }

  void SetLastSendMsgId(int64_t id) {
    m_lastSendMsgId = id;
    lastSendMsgIdCopy_.store(id);
  }

  const bool m_dropTimeoutMsg;
  std::mutex recvLock_;
  std::map<int64_t, NodePtr> recvMsgList;
  std::mutex sendLock_;
  std::list<NodePtr> sendMsgList;
  const std::string m_key;
  int64_t m_lastSendMsgId = 0;
  std::atomic<int64_t> lastSendMsgIdCopy_{0};
  JWSynchronizerRecverListener* const m_listener;
  JWTimer* const m_timer;
  int64_t m_pullSeqId = -1;
  int64_t m_timerId = -1;
  std::mutex drainLock_;
};

}  // namespace jw_chat

#endif  // QUILLET_JWSYNCHRONIZERRECVER_H_
