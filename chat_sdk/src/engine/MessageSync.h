// The message synchronizers: one per room, per room's binary stream and per
// peer, created on a stream's first message. Each puts its stream's messages
// in sequence, hands the released ones to the delivery object and asks the
// server for the ranges it misses. Each kind keeps at most kMaxSynchronizers;
// past that the one that received least recently goes.
#ifndef QUILLET_ENGINE_MESSAGESYNC_H_
#define QUILLET_ENGINE_MESSAGESYNC_H_

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "JWSynchronizerRecver.h"
#include "proto/ChatV2ProNotice.h"

namespace jw_chat {

class CGITask;
class JWTaskCallBack;
class JWTimer;

class MessageSync {
 public:
  // The synchronizers of one kind. A server names the streams: every name of
  // a missing-message notice, up to a million, would otherwise keep one
  // (about 1.5 kB) until logout. As many as the room table may hold rooms
  // (kMaxNoticeRooms), so each joined room keeps its two; a stream that
  // comes back after its synchronizer went starts again from its next
  // message, as after a login.
  static constexpr size_t kMaxSynchronizers = 10000;

  // The delivery object of the moment (may be null: messages are dropped).
  using DeliveryFn = std::function<std::shared_ptr<JWTaskCallBack>()>;
  // Starts a request task with its command id.
  using RequestFn = std::function<void(const std::shared_ptr<CGITask>&, int32_t cmdId)>;

  MessageSync(JWTimer* timer, DeliveryFn delivery, RequestFn request);

  void OnRecvRoomMessage(const ChatV2Pro::RecvRoomMessage& msg);
  void OnRecvRoomBinaryMessage(const ChatV2Pro::RecvRoomBinMessage& msg);
  void OnRecvPeerMessage(const ChatV2Pro::RecvPeerMessage& msg);

  // The last sequence id handed on in the room's streams (0: none).
  int64_t LastRoomSeqId(const std::string& roomId);
  int64_t LastRoomBinarySeqId(const std::string& roomId);
  // The number of synchronizers of the three kinds.
  size_t Count();
  // Forgets the room's two synchronizers (after the room was left).
  void RemoveRoom(const std::string& roomId);
  void Clear();
  // Asks for each peer's messages after the last one handed on, when the
  // settings allow message pulls.
  void RecoverPeers();

 private:
  // One kind's synchronizers by key, with the keys in the order they last
  // received (most recent first).
  template <typename T>
  struct Map {
    struct Entry {
      std::shared_ptr<JWSynchronizerRecver<T>> synchronizer;
      std::list<std::string>::iterator place;
    };
    std::map<std::string, Entry> entries;
    std::list<std::string> order;
  };
  template <typename T>
  std::shared_ptr<JWSynchronizerRecver<T>> FindOrCreate(Map<T>& map,
                                                        const std::string& key,
                                                        JWSynchronizerRecverListener* listener,
                                                        bool dropTimeoutMsg);
  template <typename T>
  std::shared_ptr<JWSynchronizerRecver<T>> Find(Map<T>& map, const std::string& key);

  // Each kind's listener hands ready messages on and missing ranges out.
  class Listener : public JWSynchronizerRecverListener {
   public:
    using Ready = void (MessageSync::*)(const std::string&);
    using Missing = void (MessageSync::*)(const std::string&, int64_t, int64_t);
    Listener(MessageSync& owner, Ready ready, Missing missing)
        : owner_(owner), ready_(ready), missing_(missing) {}
    void onMsgReady(const std::string& key) override { (owner_.*ready_)(key); }
    void onMsgMissing(const std::string& key, const int64_t& begin, const int64_t& end) override {
      (owner_.*missing_)(key, begin, end);
    }

   private:
    MessageSync& owner_;
    Ready ready_;
    Missing missing_;
  };

  void DeliverRoomMessages(const std::string& key);
  void DeliverRoomBinaryMessages(const std::string& key);
  void DeliverPeerMessages(const std::string& key);
  void RequestRoomMissing(const std::string& roomId, int64_t begin, int64_t end);
  void RequestRoomBinaryMissing(const std::string& roomId, int64_t begin, int64_t end);
  void RequestPeerMissing(const std::string& key, int64_t begin, int64_t end);

  JWTimer* const timer_;
  const DeliveryFn delivery_;
  const RequestFn request_;
  Listener roomListener_;
  Listener roomBinaryListener_;
  Listener peerListener_;

  // Never held while calling into a synchronizer.
  std::mutex lock_;
  Map<ChatV2Pro::RecvRoomMessage> rooms_;
  Map<ChatV2Pro::RecvRoomBinMessage> roomBinaries_;
  Map<ChatV2Pro::RecvPeerMessage> peers_;
};

}  // namespace jw_chat

#endif  // QUILLET_ENGINE_MESSAGESYNC_H_
