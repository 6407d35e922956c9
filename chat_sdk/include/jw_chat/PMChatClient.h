// Public interface of the chat SDK Quillet. A host program includes only this
// header and links only libQuillet.so. Host and library must be built with the
// same compiler and the shared libstdc++: std::string, std::map and the storage
// of PMArray cross the boundary.
#ifndef JW_CHAT_PMCHATCLIENT_H_
#define JW_CHAT_PMCHATCLIENT_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

// Forms the boundary between a host program and the chat library. The host gets the client from
// the factory, gives it a listener and calls operations through virtual methods. A return value
// says only whether a request was taken; what the server decides comes back later as a callback,
// mostly with a struct derived from PMResp. The result codes imply an order: Init first, then
// Login, then the operations that need a session. Lists cross in both directions as PMArray, whose
// code is compiled into each side.
#define JW_CHAT_EXPORT __attribute__((visibility("default")))

namespace jw_chat {

// Growable array used at the boundary in both directions. Fully inline so that
// host and library compile the same code. An array belongs to the side that
// constructed it.
template <typename T>
class PMArray {
 public:
  // Callers pass 0; a larger count gets storage for its default elements.
  explicit PMArray(int32_t initialCount = 0)
      : items(nullptr),
        count(initialCount < 0 ? 0 : initialCount),
        capacity(count > kInitialCapacity ? count : kInitialCapacity) {
    // Every slot is default-initialised here, so T needs a default constructor and append can
    // assign into a slot instead of constructing one. PMArray(3) has count 3 and capacity 16, and
    // its first append lands at index 3; PMArray(20) has capacity 20; PMArray(-5) is empty with
    // capacity 16.
    items = new T[capacity];
  }

  // items has to be null before the assignment runs, because operator= deletes the old block and
  // deleting null does nothing. With copying and the destructor declared by hand, the class gets
  // no move operations: std::move on an array still copies its elements.
  PMArray(const PMArray& other) : items(nullptr), count(0), capacity(0) { *this = other; }

  PMArray& operator=(const PMArray& other) {
    if (this == &other)
      return *this;
    // The new block is filled before the old one is deleted, so an element copy that throws leaves
    // this array as it was. The source's capacity is taken over along with its count: copying an
    // array with count 2 and capacity 33 gives 33 slots again.
    T* fresh = new T[AllocationSize(other.capacity)];
    for (int32_t i = 0; i < other.count; ++i)
      fresh[i] = other.items[i];
    delete[] items;
    items = fresh;
    capacity = other.capacity;
    count = other.count;
    return *this;
  }

  // items is a public field, but whatever it points to must be a block from new[] that no other
  // array holds, or this delete[] breaks.
  ~PMArray() { delete[] items; }

  void append(const T& value) {
    // A full array grows to 2 * capacity + 1 slots: 16, 33, 67, 135. The + 1 lets growth start
    // from a capacity of 0 too, where doubling alone would stay at 0 and reserve would refuse it.
    // Growing replaces the block, so pointers into items do not outlive it.
    if (count == capacity)
      reserve(2 * capacity + 1);
    items[count] = value;
    ++count;
  }

  // Shrinks as well as grows, never below count.
  void reserve(int32_t n) {
    // A request below count or below 1 is dropped without telling the caller, so no element is
    // ever cut off. With count 5 and capacity 16, reserve(4) does nothing, reserve(5) shrinks to 5
    // slots, and the next append then grows to 11.
    if (n < count || n < 1)
      return;
    T* fresh = new T[AllocationSize(n)];
    for (int32_t i = 0; i < count; ++i)
      fresh[i] = items[i];
    delete[] items;
    items = fresh;
    capacity = n;
  }

  T* items;
  // Must stay declared ahead of capacity: members are initialised in declaration order, and the
  // constructor works out capacity from the count it has already clamped.
  int32_t count;
  int32_t capacity;

 private:
  // A lower bound for the constructor only; reserve may shrink an array below it, down to 1.
  static constexpr int32_t kInitialCapacity = 16;

  // A capacity is never below one; said here so that no negative count can reach new[].
  static size_t AllocationSize(int32_t n) { return n > 0 ? static_cast<size_t>(n) : 1; }
};

struct PMIdEntity {
  std::string nickname;
  std::string jwId;
};

struct PMLiveInfo {
  std::string nickname;
  std::string liveId;
  std::string businessId;
  std::string classId;
  std::string location;
  std::string subBusinessId;
};

struct PMServerInfo {
  std::string protocol;
  std::string hostname;
  std::string backupIp;
  std::string url;
  uint16_t port = 0;  // 0: no explicit port
};

struct PMSDKProperty {
  PMServerInfo logServer;
  PMServerInfo configServer;
};

struct PMRoomData {
  // SetRoomsData takes values in this form while SetRoomData takes plain strings. An entry built
  // with only its value set carries true.
  bool flag = true;
  std::string value;
};

// Each element of a batch request has its own msgId, order and count, so the rooms of one call can
// be asked for differently.
struct PMBatchRoomHistoryBinaryMsgInfo {
  std::string roomId;
  int64_t msgId = 0;
  bool order = false;
  int32_t count = 0;
};

class PMResp {
 public:
  // Virtual so that deleting a payload through a PMResp pointer also destroys the strings and
  // arrays of the derived struct. It gives each payload a vtable pointer, so these structs cannot
  // be copied with memcpy or filled by aggregate initialisation.
  virtual ~PMResp() {}
};

// Implemented by the host. Every callback runs on the SDK's one delivery
// thread; the payload lives only for the duration of the call.
class PMChatClientListener {
 public:
  struct PMNetStatusResp : PMResp {
    int32_t netStatus = 0;
  };
  struct PMLoginResp : PMResp {
    int32_t code = 0;
    std::string info;
    PMIdEntity user;
  };
  struct PMLogoutNotice : PMResp {
    int32_t code = 0;
    std::string info;
    PMIdEntity user;
    PMArray<std::string> roomIds;
  };
  struct PMJoinRoomResp : PMResp {
    int32_t code = 0;
    std::string info;
    std::string roomId;
    PMIdEntity user;
  };
  struct PMJoinRoomNotice : PMResp {
    std::string info;
    std::string roomId;
    PMIdEntity user;
  };
  struct PMRoomMetaData : PMResp {
    int32_t code = 0;
    std::string roomId;
    std::map<std::string, std::string> metaData;
  };
  struct PMRoomUserList : PMResp {
    int32_t code = 0;
    PMArray<PMIdEntity> users;
    std::string roomId;
  };
  struct PMRoomTopic : PMResp {
    int32_t code = 0;
    std::string topic;
    std::string roomId;
  };
  struct PMLeaveRoomResp : PMResp {
    int32_t code = 0;
    std::string info;
    PMIdEntity user;
    std::string roomId;
  };
  struct PMLeaveRoomNotice : PMResp {
    PMIdEntity user;
    std::string info;
    std::string roomId;
  };
  struct PMRoomChatMessage : PMResp {
    int64_t timestamp = 0;
    int64_t msgId = 0;
    int32_t priority = 0;
    PMIdEntity from;
    std::string content;
    std::string roomId;
  };
  // content points into the SDK's buffer; valid only during the callback.
  struct PMRoomBinaryMessage : PMResp {
    int64_t timestamp = 0;
    std::string roomId;
    PMIdEntity from;
    std::string dbKey;
    int64_t msgId = 0;
    int64_t keyMsgId = 0;
    // Copying this struct, or a PMArray of them, copies the pointer and not the bytes. A host that
    // wants to keep a message has to copy length bytes out before its callback returns.
    const char* content = nullptr;
    uint32_t length = 0;
  };
  struct PMSendRoomMessageResp : PMResp {
    int32_t code = 0;
    int64_t msgId = 0;
    int64_t preMsgId = 0;
    std::string info;
    PMIdEntity from;
    std::string toRoomId;
    int64_t timestamp = 0;
  };
  // An element of the results array below and not a payload of its own, so it does without the
  // PMResp base.
  struct PMRoomBinaryMsgResult {
    std::string id;
    int32_t code = 0;
    std::string info;
  };
  struct PMSendRoomBinaryMessageResp : PMResp {
    int32_t code = 0;
    std::string info;
    std::string dbKey;
    int64_t msgId = 0;
    int64_t keyMsgId = 0;
    int64_t requestKeyMsgId = 0;
    int64_t timestamp = 0;
    PMArray<PMRoomBinaryMsgResult> results;
    PMArray<std::string> roomIds;
  };
  struct PMPeerChatMessage : PMResp {
    int64_t msgId = 0;
    int64_t timestamp = 0;
    int32_t priority = 0;
    PMIdEntity from;
    PMIdEntity to;
    std::string content;
  };
  struct PMSendPeerMessageResp : PMResp {
    int32_t code = 0;
    int64_t msgId = 0;
    int64_t preMsgId = 0;
    std::string info;
    PMIdEntity from;
    PMIdEntity to;
    int64_t timestamp = 0;
  };
  struct PMKickoutNotice : PMResp {
    int32_t code = 0;
    std::string info;
  };
  struct PMRoomHistoryMessages : PMResp {
    int32_t code = 0;
    std::string info;
    // The elements have the type that OnRoomChatMessage delivers, so a host can pass live and
    // stored messages to one handler.
    PMArray<PMRoomChatMessage> messages;
  };
  struct PMRoomHistoryBinaryMessages : PMResp {
    int32_t code = 0;
    std::string info;
    bool order = false;
    std::string dbKey;
    int64_t traceId = 0;
    PMArray<PMRoomBinaryMessage> messages;
  };
  struct PMGetRoomBatchHistoryBinaryMsgResp : PMResp {
    int32_t code = 0;
    std::string info;
    int64_t traceId = 0;
    // Each group has its own code and info beside the outer ones. Nested arrays allocate up front:
    // even while empty, this field holds 16 groups with 16 message slots each, 256 in all, so
    // default-building the struct is not cheap.
    PMArray<PMRoomHistoryBinaryMessages> groups;
  };
  struct PMMuteRoomResp : PMResp {
    int32_t code = 0;
    std::string info;
    std::string roomId;
  };
  struct PMGetRoomMuteStatusResp : PMResp {
    int32_t code = 0;
    std::string info;
    std::string roomId;
    int32_t status = 0;
  };
  struct PMMuteRoomNotice : PMResp {
    int32_t code = 0;
    std::string roomId;
    PMIdEntity user;
  };
  struct PMSetRoomDataResp : PMResp {
    std::string roomId;
    int64_t requestId = 0;
    int32_t code = 0;
    std::string info;
    int64_t msgId = 0;
    PMArray<std::string> keys;
  };
  struct PMSetRoomsDataResp : PMResp {
    // The outer struct has no code, so success has to be read from each entry, which carries its
    // own roomId and code.
    PMArray<PMSetRoomDataResp> results;
    int64_t requestId = 0;
    int64_t msgId = 0;
  };
  struct PMRoomDataUpdateNotice : PMResp {
    std::string roomId;
    int64_t msgId = 0;
    PMIdEntity from;
    std::map<std::string, PMRoomData> data;
  };
  struct PMGetRoomDataResp : PMResp {
    int64_t requestId = 0;
    std::string roomId;
    int32_t code = 0;
    std::string info;
    std::map<std::string, PMRoomData> data;
  };
  struct PMGetLiveStatisticsResponse : PMResp {
    int64_t requestId = 0;
    std::string key;
    std::map<std::string, std::string> params;
    int32_t code = 0;
    std::string info;
    int64_t traceId = 0;
    std::map<std::string, std::string> data;
  };
  struct PMGetRoomUserListResponse : PMResp {
    int32_t code = 0;
    std::string info;
    int64_t requestId = 0;
    int64_t traceId = 0;
    std::map<std::string, int32_t> values;
  };
  struct PMRoomUserCountNotice : PMResp {
    std::map<std::string, int32_t> counts;
  };
  struct PMCDNQulityTestResult {
    PMArray<int32_t> errorCodes;
    std::string ip;
    float successRate = 0.0f;
    uint32_t dnsTimeMs = 0;
    uint32_t connectTimeMs = 0;
    uint32_t totalTimeMs = 0;
  };

  // The destructor is inline and the callbacks are pure, so a host can derive from this class
  // without any symbol from the library; that is why it has no export mark.
  virtual ~PMChatClientListener() {}

  // All callbacks are pure, so a host class must override every one before it can be instantiated.
  // Their order fixes the vtable slots: a method inserted in the middle shifts all later ones for
  // a host that was not rebuilt. As they share one delivery thread, a callback that blocks holds
  // back those queued behind it.
  virtual void OnNetStatusResp(const PMNetStatusResp& resp) = 0;
  virtual void OnLoginResp(const PMLoginResp& resp) = 0;
  virtual void OnLogoutNotice(const PMLogoutNotice& notice) = 0;
  virtual void OnJoinRoomResp(const PMJoinRoomResp& resp) = 0;
  virtual void OnJoinRoomNotice(const PMJoinRoomNotice& notice) = 0;
  virtual void OnRoomMetaData(const PMRoomMetaData& data) = 0;
  virtual void OnRoomUserList(const PMRoomUserList& list) = 0;
  virtual void OnRoomTopic(const PMRoomTopic& topic) = 0;
  virtual void OnLeaveRoomResp(const PMLeaveRoomResp& resp) = 0;
  virtual void OnLeaveRoomNotice(const PMLeaveRoomNotice& notice) = 0;
  virtual void OnRoomChatMessage(const PMRoomChatMessage& message) = 0;
  virtual void OnRoomBinaryMessage(const PMRoomBinaryMessage& message) = 0;
  virtual void OnSendRoomMessageResp(const PMSendRoomMessageResp& resp) = 0;
  virtual void OnSendRoomBinaryMessageResp(const PMSendRoomBinaryMessageResp& resp) = 0;
  virtual void OnPeerChatMessage(const PMPeerChatMessage& message) = 0;
  virtual void OnSendPeerMessageResp(const PMSendPeerMessageResp& resp) = 0;
  virtual void OnKickoutNotice(const PMKickoutNotice& notice) = 0;
  virtual void OnRoomHistoryMessages(const PMRoomHistoryMessages& messages) = 0;
  virtual void OnRoomHistoryBinaryMessages(const PMRoomHistoryBinaryMessages& messages) = 0;
  virtual void OnGetRoomBatchHistoryBinaryMsgResp(
      const PMGetRoomBatchHistoryBinaryMsgResp& resp) = 0;
  // Comes as a bare array, not a PMResp. Each element has its own roomId and code, so one call can
  // report different outcomes for different rooms.
  virtual void OnMuteRoomResp(const PMArray<PMMuteRoomResp>& resp) = 0;
  virtual void OnGetRoomMuteStatusResp(const PMArray<PMGetRoomMuteStatusResp>& resp) = 0;
  virtual void OnMuteRoomNotice(const PMMuteRoomNotice& notice) = 0;
  virtual void OnSetRoomDataResp(const PMSetRoomDataResp& resp) = 0;
  virtual void OnSetRoomsDataResp(const PMSetRoomsDataResp& resp) = 0;
  virtual void OnRoomDataUpdateNotice(const PMRoomDataUpdateNotice& notice) = 0;
  virtual void OnGetRoomDataResp(const PMGetRoomDataResp& resp) = 0;
  virtual void OnGetLiveStatisticsResponse(const PMGetLiveStatisticsResponse& resp) = 0;
  virtual void OnGetRoomUserListResponse(const PMGetRoomUserListResponse& resp) = 0;
  virtual void OnRoomUserCountNotice(const PMRoomUserCountNotice& notice) = 0;
  virtual void OnCDNQulityTestResult(
      const std::map<std::string, PMCDNQulityTestResult>& results) = 0;
};

// The chat client. Every operation answers at once: 0 accepted, 1 bad
// argument, 11 not initialised, 12 not logged in, 14 refused by the send-rate
// limit, 17 already logged in, 18 a login is running, 19 already initialised.
// Server results arrive later on the listener.
class JW_CHAT_EXPORT PMChatClient {
 public:
  // These members are not inline, so they have to come from the library; a class derived from this
  // abstract one needs them at link time.
  PMChatClient();
  PMChatClient(const PMChatClient& other);
  virtual ~PMChatClient();
  PMChatClient& operator=(const PMChatClient& other);

  // The listener is passed as a raw pointer and called from the delivery thread, so it has to stay
  // alive for as long as a callback can still arrive.
  virtual int32_t SetListener(PMChatClientListener* listener) = 0;
  virtual int32_t RemoveListener() = 0;
  // Scalars such as role go by const reference, so what crosses is an address. Changing one to
  // pass by value would give an old host no link error, since the call goes through the vtable,
  // yet the library would take that address for the number.
  virtual int32_t Init(const std::string& appId,
                       const std::string& appKey,
                       const std::string& workPath,
                       const int32_t& role) = 0;
  virtual int32_t Init(const std::string& appId,
                       const std::string& appKey,
                       const std::string& workPath) = 0;
  virtual int32_t UnInit() = 0;
  virtual int32_t SetLiveInfo(const PMLiveInfo& info) = 0;
  virtual int32_t SetSDKProperty(const PMSDKProperty& property) = 0;
  // A return of 0 means only that the login was started; its outcome is the code in OnLoginResp.
  virtual int32_t Login(const std::string& userId,
                        const std::string& password,
                        const bool& kickout,
                        const int32_t& mode) = 0;
  virtual int32_t Login(const std::string& userId,
                        const std::string& password,
                        const bool& kickout) = 0;
  virtual int32_t Login(const std::string& userId, const std::string& password) = 0;
  virtual int32_t Logout(const std::string& text) = 0;
  virtual int32_t LimitSendRate(const int32_t& count) = 0;
  virtual int32_t JoinChatRooms(const PMArray<std::string>& roomIds, int32_t joinType) = 0;
  virtual int32_t JoinChatRooms(const PMArray<std::string>& roomIds) = 0;
  virtual int32_t LeaveChatRooms(const PMArray<std::string>& roomIds) = 0;
  // However many rooms are listed, the call has a single msgId to fill in, not one per room.
  virtual int32_t SendRoomMessage(const PMArray<std::string>& roomIds,
                                  const std::string& content,
                                  int32_t priority,
                                  int64_t& msgId) = 0;
  virtual int32_t SendRoomMessage(const PMArray<std::string>& roomIds,
                                  const std::string& content,
                                  int32_t priority) = 0;
  virtual int32_t SendPeerMessage(const PMArray<PMIdEntity>& peers,
                                  const std::string& content,
                                  int32_t priority,
                                  int64_t& msgId) = 0;
  virtual int32_t SendPeerMessage(const PMArray<PMIdEntity>& peers,
                                  const std::string& content,
                                  int32_t priority) = 0;
  virtual int32_t GetRoomHistoryMessages(const std::string& roomId, int64_t msgId) = 0;
  virtual int32_t MuteRoom(const PMArray<std::string>& roomIds, int32_t mute) = 0;
  virtual int32_t GetRoomMuteStaus(const PMArray<std::string>& roomIds) = 0;
  virtual int32_t SetRoomData(const std::string& roomId,
                              const std::map<std::string, std::string>& data,
                              int64_t& requestId) = 0;
  virtual int32_t SetRoomsData(const PMArray<std::string>& roomIds,
                               const std::map<std::string, PMRoomData>& data,
                               int64_t& requestId) = 0;
  virtual int32_t GetRoomData(const std::string& roomId,
                              const PMArray<std::string>& keys,
                              int64_t& requestId) = 0;
  virtual int32_t GetRoomData(const std::string& roomId, int64_t& requestId) = 0;
  // content is counted by length, so zero bytes inside it do not end it. This overload takes no
  // room list; the next one does.
  virtual int32_t SendRoomBinaryMessage(const std::string& dbKey,
                                        const int64_t& keyMsgId,
                                        const char* content,
                                        const uint32_t& length,
                                        int64_t& msgId) = 0;
  virtual int32_t SendRoomBinaryMessage(const PMArray<std::string>& roomIds,
                                        const std::string& dbKey,
                                        const int64_t& keyMsgId,
                                        const char* content,
                                        const uint32_t& length,
                                        int64_t& msgId) = 0;
  // The rooms are answered together, in the groups of one OnGetRoomBatchHistoryBinaryMsgResp
  // callback.
  virtual int32_t GetRoomBatchHistoryBinaryMessages(
      const PMArray<PMBatchRoomHistoryBinaryMsgInfo>& rooms) = 0;
  virtual int32_t GetRoomHistoryBinaryMessage(const std::string& dbKey,
                                              const int64_t& lastKeyMsgId,
                                              const bool& order,
                                              const int32_t& count) = 0;
  virtual int32_t GetRoomHistoryBinaryMessage(const std::string& dbKey,
                                              const int64_t& lastKeyMsgId,
                                              const bool& order) = 0;
  virtual int32_t GetLiveStatistics(const std::string& liveId,
                                    const std::map<std::string, std::string>& params,
                                    int64_t& requestId) = 0;
  virtual int32_t GetRoomUserList(const PMArray<std::string>& roomIds,
                                  const int32_t& listParam,
                                  int64_t& requestId) = 0;
  // Unlike the data and statistics requests this one hands out no requestId, so the results of
  // overlapping tests cannot be told apart by an id.
  virtual int32_t StartCDNQulityTest(const PMArray<std::string>& urls,
                                     const uint32_t& times,
                                     const int32_t& timeoutMs) = 0;
};

class JW_CHAT_EXPORT PMChatClientFactory {
 public:
  // PMChatClient is abstract, so a host cannot create one with new and gets it here instead.
  static PMChatClient* GetInstance();
  static const std::string GetVersion();
  static void ReleaseInstance();

  // Declaring a move assignment deletes the implicit copy constructor, so a factory object can be
  // default-built and assigned but not copy-constructed. Hosts need no such object, since the
  // methods above are static.
  PMChatClientFactory& operator=(const PMChatClientFactory& other);
  PMChatClientFactory& operator=(PMChatClientFactory&& other);
};

}  // namespace jw_chat

#endif  // JW_CHAT_PMCHATCLIENT_H_
