/*
 * Routes each received message to the synchronizer of its stream and carries out what the
 * synchronizer asks for through its listener. A ready call leads to a Deliver method, which drains
 * the released messages into the delivery object; a missing range leads to a Request method, which
 * starts a fetch task. The three maps share lock_, and each pairs its entries with a recency list
 * that has to hold exactly the same keys. Shared ownership lets a synchronizer finish its work
 * after it has been taken out of its map.
 */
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

// Pops every released message of the stream and hands it to `post`. The
// drain of one stream is serialised, so the listener sees its messages in
// release order.
template <typename T, typename Post>
void Drain(const std::shared_ptr<JWSynchronizerRecver<T>>& synchronizer, Post post) {
  // The stream may have been evicted or removed between the ready call and the lookup; there is
  // nothing left to drain then.
  if (!synchronizer)
    return;
  // Held across both pop and post: otherwise one thread could pop message 5, another pop and post
  // 6, and 5 would arrive last.
  std::lock_guard<std::mutex> drain(synchronizer->drainLock());
  T msg;
  // Any result other than 0 ends the drain.
  while (synchronizer->popMsg(msg) == 0)
    post(msg);
}

}  // namespace

// Finds or creates the stream's synchronizer under the map lock and makes it
// the most recent; the caller feeds it after the lock is released, and a
// synchronizer pushed out past the bound is released outside it too.
template <typename T>
std::shared_ptr<JWSynchronizerRecver<T>> MessageSync::FindOrCreate(
    Map<T>& map,
    const std::string& key,
    JWSynchronizerRecverListener* listener,
    bool dropTimeoutMsg) {
  // Declared before the guard so that it is destroyed after it: the last reference to an evicted
  // synchronizer is then dropped with lock_ already free.
  std::shared_ptr<JWSynchronizerRecver<T>> evicted;
  std::lock_guard<std::mutex> guard(lock_);
  auto it = map.entries.find(key);
  if (it != map.entries.end()) {
    // splice moves the list node without invalidating iterators, so the stored place stays correct
    // and needs no update.
    map.order.splice(map.order.begin(), map.order, it->second.place);
    return it->second.synchronizer;
  }
  // Checked before the insert, so the map never exceeds the bound: with 10000 entries the one at
  // the back of the order goes, and the new key brings the count back to 10000.
  if (map.entries.size() >= kMaxSynchronizers) {
    auto oldest = map.entries.find(map.order.back());
    // Moved out first, because erasing the entry would otherwise destroy the synchronizer under
    // the lock.
    evicted = std::move(oldest->second.synchronizer);
    map.entries.erase(oldest);
    map.order.pop_back();
  }
  map.order.push_front(key);
  auto& entry = map.entries[key];
  entry.synchronizer =
      std::make_shared<JWSynchronizerRecver<T>>(key, listener, timer_, dropTimeoutMsg);
  entry.place = map.order.begin();
  return entry.synchronizer;
}

// Leaves the recency order alone: only receiving a message makes a stream recent, not delivering
// from it or asking for its last id.
template <typename T>
std::shared_ptr<JWSynchronizerRecver<T>> MessageSync::Find(Map<T>& map, const std::string& key) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = map.entries.find(key);
  return it == map.entries.end() ? nullptr : it->second.synchronizer;
}

// The listeners keep a reference to this object and the synchronizers are given pointers to the
// listeners, so the object must stay at one address. The listeners are declared before the maps
// and are therefore destroyed after them.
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
  auto synchronizer = FindOrCreate(rooms_, msg.roomId, &roomListener_, true);
  // lock_ is free again here, so a listener call made from within onRecvMessage can take it in
  // Find; the mutex is not recursive.
  synchronizer->onRecvMessage(msg.unitSeqId, msg.unitPrevSeqId, msg);
}

void MessageSync::OnRecvRoomBinaryMessage(const ChatV2Pro::RecvRoomBinMessage& msg) {
  // The drop setting is read only when the synchronizer is created; a later change does not reach
  // streams that already exist.
  auto synchronizer = FindOrCreate(roomBinaries_, msg.roomId, &roomBinaryListener_,
                                   g_zedaZUVConfig.drop_timeout_binary_msg.load());
  synchronizer->onRecvMessage(msg.unitSeqId, msg.unitPrevSeqId, msg);
}

void MessageSync::OnRecvPeerMessage(const ChatV2Pro::RecvPeerMessage& msg) {
  // Peer streams are keyed by the sender's nickname, the same key RecoverPeers later puts into its
  // request.
  auto synchronizer = FindOrCreate(peers_, msg.from.nickname, &peerListener_, true);
  synchronizer->onRecvMessage(msg.unitSeqId, msg.unitPrevSeqId, msg);
}

// The delivery object is fetched once and kept alive for the whole drain. When it is null the
// messages are still popped, so they are gone rather than kept for a later delivery object.
void MessageSync::DeliverRoomMessages(const std::string& key) {
  std::shared_ptr<JWTaskCallBack> dispatcher = delivery_();
  Drain<ChatV2Pro::RecvRoomMessage>(Find(rooms_, key),
                                    [dispatcher](const ChatV2Pro::RecvRoomMessage& msg) {
                                      if (dispatcher)
                                        dispatcher->PostRecvRoomMessage(msg);
                                    });
}

void MessageSync::DeliverRoomBinaryMessages(const std::string& key) {
  std::shared_ptr<JWTaskCallBack> dispatcher = delivery_();
  Drain<ChatV2Pro::RecvRoomBinMessage>(Find(roomBinaries_, key),
                                       [dispatcher](const ChatV2Pro::RecvRoomBinMessage& msg) {
                                         if (dispatcher)
                                           dispatcher->PostRecvRoomBinaryMessage(msg);
                                       });
}

void MessageSync::DeliverPeerMessages(const std::string& key) {
  std::shared_ptr<JWTaskCallBack> dispatcher = delivery_();
  Drain<ChatV2Pro::RecvPeerMessage>(Find(peers_, key),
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

// Uses Find, so asking about an unknown room gives 0 and creates no synchronizer.
int64_t MessageSync::LastRoomSeqId(const std::string& roomId) {
  auto synchronizer = Find(rooms_, roomId);
  return synchronizer ? synchronizer->getLastSendMsgId() : 0;
}

int64_t MessageSync::LastRoomBinarySeqId(const std::string& roomId) {
  auto synchronizer = Find(roomBinaries_, roomId);
  return synchronizer ? synchronizer->getLastSendMsgId() : 0;
}

size_t MessageSync::Count() {
  std::lock_guard<std::mutex> guard(lock_);
  return rooms_.entries.size() + roomBinaries_.entries.size() + peers_.entries.size();
}

namespace {

// Takes the key's entry out of the map; the caller releases what it returns
// after the map lock.
template <typename M>
auto TakeOut(M& map, const std::string& key) -> decltype(map.entries.begin()->second.synchronizer) {
  auto it = map.entries.find(key);
  if (it == map.entries.end())
    return nullptr;
  auto synchronizer = std::move(it->second.synchronizer);
  // The list node goes first, since its iterator is stored in the entry that the next line
  // destroys.
  map.order.erase(it->second.place);
  map.entries.erase(it);
  return synchronizer;
}

}  // namespace

void MessageSync::RemoveRoom(const std::string& roomId) {
  // The synchronizers are released outside the lock.
  std::shared_ptr<JWSynchronizerRecver<ChatV2Pro::RecvRoomMessage>> room;
  std::shared_ptr<JWSynchronizerRecver<ChatV2Pro::RecvRoomBinMessage>> binary;
  // Taken after the two pointers are declared, so it is released before they are destroyed.
  std::lock_guard<std::mutex> guard(lock_);
  room = TakeOut(rooms_, roomId);
  binary = TakeOut(roomBinaries_, roomId);
}

// Swaps the contents into locals declared before the guard, so the lock is held only for the swaps
// and the synchronizers are destroyed after it is released. Entries and order move together: list
// iterators follow their nodes through a swap, so each place still points into the list that now
// goes with it.
void MessageSync::Clear() {
  Map<ChatV2Pro::RecvRoomMessage> rooms;
  Map<ChatV2Pro::RecvRoomBinMessage> binaries;
  Map<ChatV2Pro::RecvPeerMessage> peers;
  std::lock_guard<std::mutex> guard(lock_);
  rooms.entries.swap(rooms_.entries);
  rooms.order.swap(rooms_.order);
  binaries.entries.swap(roomBinaries_.entries);
  binaries.order.swap(roomBinaries_.order);
  peers.entries.swap(peers_.entries);
  peers.order.swap(peers_.order);
}

void MessageSync::RecoverPeers() {
  if (!g_zedaZUVConfig.msg_pull_enable)
    return;
  // The two vectors run in parallel: the id at an index belongs to the peer at the same index, so
  // both are pushed together or not at all.
  std::vector<ChatV2Pro::IdEntity> peers;
  std::vector<int64_t> lastMsgSeqIds;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& entry : peers_.entries) {
      const int64_t last = entry.second.synchronizer->getLastSendMsgId();
      // A peer with nothing handed on yet has no point to resume from. With last ids 0 and 42,
      // only the second peer is asked for.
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
  // Sent after the inner block has released lock_, so the request callback may use this object
  // again.
  request_(std::make_shared<RecoverP2PMessageTask>(peers, lastMsgSeqIds), 37);
}

}  // namespace jw_chat
