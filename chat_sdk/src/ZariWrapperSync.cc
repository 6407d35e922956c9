// The engine's side of the message synchronizers: one per room, per room's
// binary stream and per peer, created on a stream's first message.
#include "JWTaskCallBack.h"
#include "JWTimer.h"
#include "ZariWrapper.h"
#include "ZedaZUVConfig.h"
#include "longlink/kit_log.h"
#include "task/GetPeerMissingMessageTask.h"
#include "task/GetRoomMissingBinaryMessageTask.h"
#include "task/GetRoomMissingMessageTask.h"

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
  // Indexing inserts an empty pointer for an unknown key, which the test below takes as the sign
  // of a new stream. The reference points into the map and may be used only under the lock; the
  // returned pointer is a copy made before the guard is released.
  auto& slot = map[key];
  // The listener, timer and drop flag count only at creation. For a stream that already exists,
  // the values passed in are ignored.
  if (!slot)
    slot = std::make_shared<JWSynchronizerRecver<T>>(key, listener, timer, dropTimeoutMsg);
  return slot;
}

// Unlike FindOrCreate, this never adds an entry: an unknown key gives null. The caller gets its
// own shared pointer, so the synchronizer stays alive while in use even if another thread removes
// it from the map.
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
  // The stream may have been removed between the ready signal and this call; then there is nothing
  // to deliver.
  if (!synchronizer)
    return;
  // This lock belongs to the stream, so draining one stream does not block the map or other
  // streams. It is held while `post` runs and is not recursive: a `post` that drained the same
  // stream again on this thread would deadlock.
  std::lock_guard<std::mutex> drain(synchronizer->drainLock());
  T msg;
  // A result of 0 means a message was popped; any other value ends the drain.
  while (synchronizer->popMsg(msg) == 0)
    post(msg);
}

}  // namespace

// Only feeds the stream with the message, its own sequence id and that of its predecessor.
// Delivery is a separate step: the listener's onMsgReady leads to DeliverRoomMessages, which pops
// what has been released, and onMsgMissing leads to a request for the gap.
void ZariWrapper::OnRecvRoomMessage(const ChatV2Pro::RecvRoomMessage& msg) {
  auto synchronizer = FindOrCreate<ChatV2Pro::RecvRoomMessage>(
      synchronizerLock_, roomSynchronizers_, msg.roomId, &roomMsgSynchronizerCallback_,
      timer_.get(), true);
  synchronizer->onRecvMessage(msg.unitSeqId, msg.unitPrevSeqId, msg);
}

// The drop flag is read from the configuration on each message but takes effect only when the
// stream is created. A changed setting therefore reaches an existing stream only after its
// synchronizer has been removed and created anew.
void ZariWrapper::OnRecvRoomBinaryMessage(const ChatV2Pro::RecvRoomBinMessage& msg) {
  auto synchronizer = FindOrCreate<ChatV2Pro::RecvRoomBinMessage>(
      synchronizerLock_, roomBinarySynchronizers_, msg.roomId,
      &roomBinaryMsgSynchronizerCallback_, timer_.get(),
      g_zedaZUVConfig.drop_timeout_binary_msg.load());
  synchronizer->onRecvMessage(msg.unitSeqId, msg.unitPrevSeqId, msg);
}

// Peer streams are keyed by the sender's nickname, so this is also the key that comes back in the
// peer callbacks and goes into the request for missing messages.
void ZariWrapper::OnRecvPeerMessage(const ChatV2Pro::RecvPeerMessage& msg) {
  auto synchronizer = FindOrCreate<ChatV2Pro::RecvPeerMessage>(
      synchronizerLock_, peerSynchronizers_, msg.from.nickname, &peerMsgSynchronizerCallback_,
      timer_.get(), true);
  synchronizer->onRecvMessage(msg.unitSeqId, msg.unitPrevSeqId, msg);
}

// The dispatcher is loaded once, so a whole drain posts to the same one, and it must stay alive
// until the drain ends. When it is null the messages are still popped, but they are posted
// nowhere.
void ZariWrapper::DeliverRoomMessages(const std::string& key) {
  JWTaskCallBack* dispatcher = callback.load();
  Drain<ChatV2Pro::RecvRoomMessage>(Find(synchronizerLock_, roomSynchronizers_, key),
                                    [dispatcher](const ChatV2Pro::RecvRoomMessage& msg) {
                                      if (dispatcher)
                                        dispatcher->PostRecvRoomMessage(msg);
                                    });
}

void ZariWrapper::DeliverRoomBinaryMessages(const std::string& key) {
  JWTaskCallBack* dispatcher = callback.load();
  Drain<ChatV2Pro::RecvRoomBinMessage>(Find(synchronizerLock_, roomBinarySynchronizers_, key),
                                       [dispatcher](const ChatV2Pro::RecvRoomBinMessage& msg) {
                                         if (dispatcher)
                                           dispatcher->PostRecvRoomBinaryMessage(msg);
                                       });
}

void ZariWrapper::DeliverPeerMessages(const std::string& key) {
  JWTaskCallBack* dispatcher = callback.load();
  Drain<ChatV2Pro::RecvPeerMessage>(Find(synchronizerLock_, peerSynchronizers_, key),
                                    [dispatcher](const ChatV2Pro::RecvPeerMessage& msg) {
                                      if (dispatcher)
                                        dispatcher->PostRecvPeerMessage(msg);
                                    });
}

// Called from the listener with the bounds of the gap, which pass into the request unchanged. The
// result of starting the request is not reported back to the synchronizer.
void ZariWrapper::GetRoomMissingMessages(const std::string& roomId,
                                         const int64_t& seqIdBegin,
                                         const int64_t& seqIdEnd) {
  StartRequest(std::make_shared<GetRoomMissingMessageTask>(roomId, seqIdBegin, seqIdEnd), 72,
               false);
}

void ZariWrapper::GetRoomMissingBinaryMessages(const std::string& roomId,
                                               const int64_t& seqIdBegin,
                                               const int64_t& seqIdEnd) {
  StartRequest(std::make_shared<GetRoomMissingBinaryMessageTask>(roomId, seqIdBegin, seqIdEnd),
               121, false);
}

void ZariWrapper::GetPeerMissingMessages(const std::string& key,
                                         const int64_t& seqIdBegin,
                                         const int64_t& seqIdEnd) {
  StartRequest(std::make_shared<GetPeerMissingMessageTask>(key, "", seqIdBegin, seqIdEnd), 75,
               false);
}

// Asking about a room does not create a synchronizer; a room without one gives 0. The id is read
// after the map lock is released, through the pointer copy that Find returned.
int64_t ZariWrapper::GetRoomLastMsgSeqId(const std::string& roomId) {
  auto synchronizer = Find(synchronizerLock_, roomSynchronizers_, roomId);
  return synchronizer ? synchronizer->getLastSendMsgId() : 0;
}

int64_t ZariWrapper::GetRoomLastBinaryMsgSeqId(const std::string& roomId) {
  auto synchronizer = Find(synchronizerLock_, roomBinarySynchronizers_, roomId);
  return synchronizer ? synchronizer->getLastSendMsgId() : 0;
}

// All three sizes are read under one lock, so the sum belongs to a single moment. A room with both
// a message and a binary stream counts as two.
size_t ZariWrapper::SynchronizerCount() {
  std::lock_guard<std::mutex> guard(synchronizerLock_);
  return roomSynchronizers_.size() + roomBinarySynchronizers_.size() + peerSynchronizers_.size();
}

void ZariWrapper::RemoveRoomSynchronizers(const std::string& roomId) {
  // The synchronizers are released outside the lock.
  std::shared_ptr<JWSynchronizerRecver<ChatV2Pro::RecvRoomMessage>> room;
  std::shared_ptr<JWSynchronizerRecver<ChatV2Pro::RecvRoomBinMessage>> binary;
  // The guard has to stay below the two pointers. Locals are destroyed in reverse order, so the
  // lock is released first and only then are the references dropped; with the guard declared
  // first, a synchronizer's destructor could run under the map lock.
  std::lock_guard<std::mutex> guard(synchronizerLock_);
  auto roomIt = roomSynchronizers_.find(roomId);
  if (roomIt != roomSynchronizers_.end()) {
    // The copy keeps the synchronizer alive through the erase, which would otherwise destroy it
    // here if the map held the last reference.
    room = roomIt->second;
    roomSynchronizers_.erase(roomIt);
  }
  auto binaryIt = roomBinarySynchronizers_.find(roomId);
  if (binaryIt != roomBinarySynchronizers_.end()) {
    binary = binaryIt->second;
    roomBinarySynchronizers_.erase(binaryIt);
  }
}

// Swapping with empty local maps clears all streams in one step under the lock. The guard is
// declared last, so the old synchronizers are destroyed after it is released. A message arriving
// later starts its stream with a new synchronizer.
void ZariWrapper::ClearSynchronizers() {
  SynchronizerMap<ChatV2Pro::RecvRoomMessage> rooms;
  SynchronizerMap<ChatV2Pro::RecvRoomBinMessage> binaries;
  SynchronizerMap<ChatV2Pro::RecvPeerMessage> peers;
  std::lock_guard<std::mutex> guard(synchronizerLock_);
  rooms.swap(roomSynchronizers_);
  binaries.swap(roomBinarySynchronizers_);
  peers.swap(peerSynchronizers_);
}

// Delivery takes synchronizerLock_ to look up the key, so this must not be called by a thread that
// already holds that lock. This is why the OnRecv methods feed a synchronizer only after
// FindOrCreate has returned.
void ZariWrapper::RoomMsgSynchronizerCallback::onMsgReady(const std::string& key) {
  ZariWrapper::GetInstance()->DeliverRoomMessages(key);
}

void ZariWrapper::RoomMsgSynchronizerCallback::onMsgMissing(const std::string& key,
                                                           const int64_t& begin,
                                                           const int64_t& end) {
  ZariWrapper::GetInstance()->GetRoomMissingMessages(key, begin, end);
}

// A separate listener per kind of stream is needed because the key alone is ambiguous: the same
// room id can be in both the message map and the binary map.
void ZariWrapper::RoomBinaryMsgSynchronizerCallback::onMsgReady(const std::string& key) {
  ZariWrapper::GetInstance()->DeliverRoomBinaryMessages(key);
}

void ZariWrapper::RoomBinaryMsgSynchronizerCallback::onMsgMissing(const std::string& key,
                                                                 const int64_t& begin,
                                                                 const int64_t& end) {
  ZariWrapper::GetInstance()->GetRoomMissingBinaryMessages(key, begin, end);
}

void ZariWrapper::PeerMsgSynchronizerCallback::onMsgReady(const std::string& key) {
  ZariWrapper::GetInstance()->DeliverPeerMessages(key);
}

// The key is the nickname under which OnRecvPeerMessage filed the stream, not a room id.
void ZariWrapper::PeerMsgSynchronizerCallback::onMsgMissing(const std::string& key,
                                                           const int64_t& begin,
                                                           const int64_t& end) {
  ZariWrapper::GetInstance()->GetPeerMissingMessages(key, begin, end);
}

}  // namespace jw_chat
