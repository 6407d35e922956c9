#include "engine/MessageSync.h"

#include <vector>

#include "JWTaskCallBack.h"
#include "JWTimer.h"
#include "ZedaZUVConfig.h"
#include "task/GetPeerMissingMessageTask.h"
#include "task/GetRoomMissingBinaryMessageTask.h"
#include "task/GetRoomMissingMessageTask.h"
#include "task/RecoverP2PMessageTask.h"

namespace jw_chat {
namespace {

// Finds or creates the stream's synchronizer under the map lock; the caller
// feeds it after the lock is released.
template <typename T, typename Map>
std::shared_ptr<JWSynchronizerRecver<T>> FindOrCreate(std::mutex& lock,
                                                      Map& map,
                                                      const std::string& key,
                                                      JWSynchronizerRecverListener* listener,
                                                      JWTimer* timer,
                                                      bool dropTimeoutMsg) {
  std::lock_guard<std::mutex> guard(lock);
  auto& slot = map[key];
  if (!slot)
    slot = std::make_shared<JWSynchronizerRecver<T>>(key, listener, timer, dropTimeoutMsg);
  return slot;
}

template <typename Map>
auto Find(std::mutex& lock, Map& map, const std::string& key) -> typename Map::mapped_type {
  std::lock_guard<std::mutex> guard(lock);
  auto it = map.find(key);
  return it == map.end() ? nullptr : it->second;
}

// Pops every released message of the stream and hands it to `post`. The
// drain of one stream is serialised, so the listener sees its messages in
// release order.
template <typename T, typename Post>
void Drain(const std::shared_ptr<JWSynchronizerRecver<T>>& synchronizer, Post post) {
  if (!synchronizer)
    return;
  std::lock_guard<std::mutex> drain(synchronizer->drainLock());
  T msg;
  while (synchronizer->popMsg(msg) == 0)
    post(msg);
}

}  // namespace

MessageSync::MessageSync(JWTimer* timer, DeliveryFn delivery, RequestFn request)
    : timer_(timer),
      delivery_(std::move(delivery)),
      request_(std::move(request)),
      roomListener_(*this, &MessageSync::DeliverRoomMessages, &MessageSync::RequestRoomMissing),
      roomBinaryListener_(*this,
                          &MessageSync::DeliverRoomBinaryMessages,
                          &MessageSync::RequestRoomBinaryMissing),
      peerListener_(*this, &MessageSync::DeliverPeerMessages, &MessageSync::RequestPeerMissing) {}

void MessageSync::OnRecvRoomMessage(const ChatV2Pro::RecvRoomMessage& msg) {
  auto synchronizer = FindOrCreate<ChatV2Pro::RecvRoomMessage>(lock_, rooms_, msg.roomId,
                                                               &roomListener_, timer_, true);
  synchronizer->onRecvMessage(msg.unitSeqId, msg.unitPrevSeqId, msg);
}

void MessageSync::OnRecvRoomBinaryMessage(const ChatV2Pro::RecvRoomBinMessage& msg) {
  auto synchronizer = FindOrCreate<ChatV2Pro::RecvRoomBinMessage>(
      lock_, roomBinaries_, msg.roomId, &roomBinaryListener_, timer_,
      g_zedaZUVConfig.drop_timeout_binary_msg.load());
  synchronizer->onRecvMessage(msg.unitSeqId, msg.unitPrevSeqId, msg);
}

void MessageSync::OnRecvPeerMessage(const ChatV2Pro::RecvPeerMessage& msg) {
  auto synchronizer = FindOrCreate<ChatV2Pro::RecvPeerMessage>(lock_, peers_, msg.from.nickname,
                                                               &peerListener_, timer_, true);
  synchronizer->onRecvMessage(msg.unitSeqId, msg.unitPrevSeqId, msg);
}

void MessageSync::DeliverRoomMessages(const std::string& key) {
  std::shared_ptr<JWTaskCallBack> dispatcher = delivery_();
  Drain<ChatV2Pro::RecvRoomMessage>(Find(lock_, rooms_, key),
                                    [dispatcher](const ChatV2Pro::RecvRoomMessage& msg) {
                                      if (dispatcher)
                                        dispatcher->PostRecvRoomMessage(msg);
                                    });
}

void MessageSync::DeliverRoomBinaryMessages(const std::string& key) {
  std::shared_ptr<JWTaskCallBack> dispatcher = delivery_();
  Drain<ChatV2Pro::RecvRoomBinMessage>(Find(lock_, roomBinaries_, key),
                                       [dispatcher](const ChatV2Pro::RecvRoomBinMessage& msg) {
                                         if (dispatcher)
                                           dispatcher->PostRecvRoomBinaryMessage(msg);
                                       });
}

void MessageSync::DeliverPeerMessages(const std::string& key) {
  std::shared_ptr<JWTaskCallBack> dispatcher = delivery_();
  Drain<ChatV2Pro::RecvPeerMessage>(Find(lock_, peers_, key),
                                    [dispatcher](const ChatV2Pro::RecvPeerMessage& msg) {
                                      if (dispatcher)
                                        dispatcher->PostRecvPeerMessage(msg);
                                    });
}

void MessageSync::RequestRoomMissing(const std::string& roomId, int64_t begin, int64_t end) {
  request_(std::make_shared<GetRoomMissingMessageTask>(roomId, begin, end), 72);
}

void MessageSync::RequestRoomBinaryMissing(const std::string& roomId, int64_t begin, int64_t end) {
  request_(std::make_shared<GetRoomMissingBinaryMessageTask>(roomId, begin, end), 121);
}

void MessageSync::RequestPeerMissing(const std::string& key, int64_t begin, int64_t end) {
  request_(std::make_shared<GetPeerMissingMessageTask>(key, "", begin, end), 75);
}

int64_t MessageSync::LastRoomSeqId(const std::string& roomId) {
  auto synchronizer = Find(lock_, rooms_, roomId);
  return synchronizer ? synchronizer->getLastSendMsgId() : 0;
}

int64_t MessageSync::LastRoomBinarySeqId(const std::string& roomId) {
  auto synchronizer = Find(lock_, roomBinaries_, roomId);
  return synchronizer ? synchronizer->getLastSendMsgId() : 0;
}

size_t MessageSync::Count() {
  std::lock_guard<std::mutex> guard(lock_);
  return rooms_.size() + roomBinaries_.size() + peers_.size();
}

void MessageSync::RemoveRoom(const std::string& roomId) {
  // The synchronizers are released outside the lock.
  std::shared_ptr<JWSynchronizerRecver<ChatV2Pro::RecvRoomMessage>> room;
  std::shared_ptr<JWSynchronizerRecver<ChatV2Pro::RecvRoomBinMessage>> binary;
  std::lock_guard<std::mutex> guard(lock_);
  auto roomIt = rooms_.find(roomId);
  if (roomIt != rooms_.end()) {
    room = roomIt->second;
    rooms_.erase(roomIt);
  }
  auto binaryIt = roomBinaries_.find(roomId);
  if (binaryIt != roomBinaries_.end()) {
    binary = binaryIt->second;
    roomBinaries_.erase(binaryIt);
  }
}

void MessageSync::Clear() {
  Map<ChatV2Pro::RecvRoomMessage> rooms;
  Map<ChatV2Pro::RecvRoomBinMessage> binaries;
  Map<ChatV2Pro::RecvPeerMessage> peers;
  std::lock_guard<std::mutex> guard(lock_);
  rooms.swap(rooms_);
  binaries.swap(roomBinaries_);
  peers.swap(peers_);
}

void MessageSync::RecoverPeers() {
  if (!g_zedaZUVConfig.msg_pull_enable)
    return;
  std::vector<ChatV2Pro::IdEntity> peers;
  std::vector<int64_t> lastMsgSeqIds;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& entry : peers_) {
      const int64_t last = entry.second->getLastSendMsgId();
      if (last <= 0)
        continue;
      ChatV2Pro::IdEntity peer;
      peer.nickname = entry.first;
      peers.push_back(peer);
      lastMsgSeqIds.push_back(last);
    }
  }
  if (peers.empty())
    return;
  request_(std::make_shared<RecoverP2PMessageTask>(peers, lastMsgSeqIds), 37);
}

}  // namespace jw_chat
