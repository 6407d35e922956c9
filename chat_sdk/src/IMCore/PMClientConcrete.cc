/*
 * Puts the host's PM interface on top of JWCall: arguments in PM types are copied into JW types
 * and standard vectors, and the call goes on to whatever Call() returns. The factory holds the one
 * client; making it installs the callback object below, and releasing it takes down JWCallConcrete
 * first and the callback object after. Checks on state and most limits are left to the layer
 * below. The listener has its own recursive lock, separate from the factory lock, so it can be
 * changed while callbacks run.
 */
#include "IMCore/PMClientConcrete.h"

#include <atomic>
#include <vector>

#include "CDNQulityTest.h"
#include "IMCore/JWCall.h"
#include "IMCore/PMSDKCallBack.h"
#include "SdkVersion.h"
#include "longlink/kit_log.h"

namespace jw_chat {
namespace {

// Created under the factory lock and read without it afterwards.
std::atomic<PMClientConcrete*> g_client{nullptr};
// Held while a client is made or released, and therefore taken before the lock in JWCallConcrete,
// which both steps reach. Taking them the other way round could deadlock.
std::mutex g_factoryLock;
// Passed to LockForRelease, so that a release asked for on the delivery thread gives up while
// another thread is already deleting the client.
std::atomic<bool> g_factoryReleasing{false};

// The callback object lives as long as the client that made it.
std::atomic<PMSDKCallBack*> g_sdkCallBack{nullptr};

// When set, it replaces the real JWCall in Call(). It is not owned here and is not deleted.
std::atomic<JWCall*> g_testCall{nullptr};

// RemoveListener calls waiting for a callback that holds the listener lock.
std::atomic<int> g_removalsWaiting{0};

// Copies the elements, so the result does not depend on the caller's array afterwards. items must
// point to at least count strings; a count of 0 gives an empty vector.
std::vector<std::string> ToVector(const PMArray<std::string>& items) {
  return std::vector<std::string>(items.items, items.items + items.count);
}

std::vector<JwIdEntity> ToVector(const PMArray<PMIdEntity>& peers) {
  std::vector<JwIdEntity> out;
  out.reserve(peers.count);
  // The braces fill JwIdEntity by position, nickname first and jwId second, so a change in its
  // field order must be followed here.
  for (int32_t i = 0; i < peers.count; ++i)
    out.push_back(JwIdEntity{peers.items[i].nickname, peers.items[i].jwId});
  return out;
}

// Copies field by field; a field added to both server types is lost on the way unless it is added
// here too.
JWServerInfo ToInternal(const PMServerInfo& in) {
  JWServerInfo out;
  out.protocol = in.protocol;
  out.hostname = in.hostname;
  out.backupIp = in.backupIp;
  out.url = in.url;
  out.port = in.port;
  return out;
}

}  // namespace

PMChatClient::PMChatClient() = default;
PMChatClient::PMChatClient(const PMChatClient&) = default;
PMChatClient::~PMChatClient() = default;
// Assignment copies nothing and leaves the target as it was.
PMChatClient& PMChatClient::operator=(const PMChatClient&) {
  return *this;
}

PMChatClientFactory& PMChatClientFactory::operator=(const PMChatClientFactory&) {
  return *this;
}
PMChatClientFactory& PMChatClientFactory::operator=(PMChatClientFactory&&) {
  return *this;
}

// Works without the lock once a client exists. While the first one is being built, g_client is
// still null, so Current() answers null until the constructor has returned.
PMChatClient* PMChatClientFactory::GetInstance() {
  if (PMClientConcrete* client = g_client.load(std::memory_order_acquire))
    return client;
  std::lock_guard<std::mutex> guard(g_factoryLock);
  // Second test, under the lock: a thread that waited while another built the client must use that
  // one, or two clients would share one callback object.
  if (!g_client.load(std::memory_order_relaxed))
    g_client.store(new PMClientConcrete(), std::memory_order_release);
  return g_client.load(std::memory_order_relaxed);
}

const std::string PMChatClientFactory::GetVersion() {
  return kSdkVersionText;
}

// Does nothing when there is no client. The second look at g_client, under the lock, catches a
// release that finished between the first look and getting the lock.
void PMChatClientFactory::ReleaseInstance() {
  if (!g_client.load(std::memory_order_acquire))
    return;
  std::unique_lock<std::mutex> guard(g_factoryLock, std::defer_lock);
  // On the delivery thread this can fail, because the thread that holds the lock may be waiting
  // for this very callback to return.
  if (!LockForRelease(guard, g_factoryReleasing))
    return;
  PMClientConcrete* client = g_client.load(std::memory_order_relaxed);
  if (!client)
    return;
  // Set before the delete, which can take long: it waits for the delivery thread and the engine.
  g_factoryReleasing = true;
  // The destructor ends the delivery thread first, so the callback object can
  // still find the client while the last callback runs.
  delete client;
  g_client.store(nullptr, std::memory_order_release);
  // Probes still running end now; their answers find no delivery object.
  CDNQulityTest::ReleaseInstance();
  g_factoryReleasing = false;
}

// Unlike GetInstance, makes no client and takes no lock. A callback can therefore call it while a
// release holds the factory lock; the result may be null.
PMClientConcrete* PMClientConcrete::Current() {
  return g_client.load(std::memory_order_acquire);
}

PMClientConcrete::PMClientConcrete() {
  // Usually null here, because the destructor of the client before deleted the object and cleared
  // the pointer.
  if (!g_sdkCallBack.load())
    g_sdkCallBack.store(new PMSDKCallBack());
  // The first Call() also creates JWCallConcrete if there is none, so the callback object is in
  // place before the host can call Init or Login.
  Call()->SetCallBack(g_sdkCallBack.load());
  Call()->SetEnvironment(3);
}

PMClientConcrete::~PMClientConcrete() {
  // Must come first: it stops the delivery of callbacks, and only then can the callback object on
  // the next line be deleted without a callback still using it.
  JWCallConcrete::ReleaseInstance();
  // exchange takes the pointer and leaves null in one step, so the next client's constructor makes
  // a new object.
  delete g_sdkCallBack.exchange(nullptr);
  // Waits for any thread still holding the listener lock. The guard ends with the destructor's
  // body, before the members are destroyed.
  std::lock_guard<std::recursive_mutex> guard(*lock_);
  listener_ = nullptr;
}

// Null brings back the real JWCall. To have the constructor's SetCallBack and SetEnvironment go to
// the test object as well, set it before the first GetInstance.
void PMClientConcrete::SetCallForTesting(JWCall* call) {
  g_testCall = call;
}

// Chosen anew on each call, so a change of the test object takes effect with the next operation.
// Without one, JWCallConcrete is made if it does not exist yet.
JWCall* PMClientConcrete::Call() {
  if (JWCall* call = g_testCall.load())
    return call;
  return JWCallConcrete::GetInstance();
}

// Waits while another thread holds the lock for a callback. The lock is recursive, so a listener
// can change the listener from inside its own callback.
int32_t PMClientConcrete::SetListener(PMChatClientListener* listener) {
  std::lock_guard<std::recursive_mutex> guard(*lock_);
  listener_ = listener;
  return 0;
}

// Tries the lock first so that the warning appears only when there is a real wait. Inside a
// callback on the same thread the recursive lock is granted at once. Called from another thread,
// it returns only after the callback holding the lock has ended.
int32_t PMClientConcrete::RemoveListener() {
  std::unique_lock<std::recursive_mutex> guard(*lock_, std::try_to_lock);
  if (!guard.owns_lock()) {
    // A callback runs on another thread (or a listener change): the caller,
    // often a host's shutdown, waits for it. The line tells a stuck shutdown
    // from a slow one.
    ZLOG_WARN("RemoveListener: waiting for the running callback");
    // Counted only around the blocking lock, so ListenerRemovalsWaiting gives the number of
    // threads waiting at this moment, not of all removals.
    ++g_removalsWaiting;
    guard.lock();
    --g_removalsWaiting;
  }
  listener_ = nullptr;
  return 0;
}

int PMClientConcrete::ListenerRemovalsWaiting() {
  return g_removalsWaiting.load();
}

int32_t PMClientConcrete::Init(const std::string& appId,
                               const std::string& appKey,
                               const std::string& workPath,
                               const int32_t& role) {
  // Refused here, before the layer below, which would only log an empty path and carry on.
  if (workPath.empty())
    return kJWCallBadArgument;
  // Only 1 means teacher; any other number, 2 or 7 alike, becomes student and raises no error.
  const DAZuzaRole normalised = role == 1 ? kDAZuzaRoleTeacher : kDAZuzaRoleStudent;
  return Call()->Init(appId, appKey, workPath, normalised);
}

int32_t PMClientConcrete::Init(const std::string& appId,
                               const std::string& appKey,
                               const std::string& workPath) {
  return Init(appId, appKey, workPath, 2);
}

// The client, the callback object and the listener all stay, so Init can follow again.
int32_t PMClientConcrete::UnInit() {
  return Call()->UnInit();
}

// Copies the fields as they are; trimming and refusing a bad nickname happen in JWCallConcrete. A
// new field has to be added here to reach the engine.
int32_t PMClientConcrete::SetLiveInfo(const PMLiveInfo& info) {
  JWLiveInfo out;
  out.nickname = info.nickname;
  out.liveId = info.liveId;
  out.businessId = info.businessId;
  out.classId = info.classId;
  out.location = info.location;
  out.subBusinessId = info.subBusinessId;
  return Call()->SetLiveInfo(out);
}

// Both servers are converted even if left empty; the layer below refuses a property with gaps.
int32_t PMClientConcrete::SetSDKProperty(const PMSDKProperty& property) {
  JWSDKProperty out;
  out.logServer = ToInternal(property.logServer);
  out.configServer = ToInternal(property.configServer);
  return Call()->SetSDKProperty(out);
}

int32_t PMClientConcrete::Login(const std::string& userId,
                                const std::string& password,
                                const bool& kickout,
                                const int32_t& mode) {
  return Call()->Login(userId, password, kickout, mode);
}

// Leaves mode out and does not fill it in, so the default stays in one place, in the layer below.
int32_t PMClientConcrete::Login(const std::string& userId,
                                const std::string& password,
                                const bool& kickout) {
  return Call()->Login(userId, password, kickout);
}

// There kickout follows the role given to Init, so the same call can act differently for a teacher
// and a student.
int32_t PMClientConcrete::Login(const std::string& userId, const std::string& password) {
  return Call()->Login(userId, password);
}

int32_t PMClientConcrete::Logout(const std::string& text) {
  return Call()->Logout(text);
}

int32_t PMClientConcrete::LimitSendRate(const int32_t& count) {
  return Call()->LimitSendRate(count);
}

int32_t PMClientConcrete::JoinChatRooms(const PMArray<std::string>& roomIds, int32_t joinType) {
  return Call()->JoinChatRooms(ToVector(roomIds), joinType);
}

// A joinType left out counts as 1.
int32_t PMClientConcrete::JoinChatRooms(const PMArray<std::string>& roomIds) {
  return JoinChatRooms(roomIds, 1);
}

int32_t PMClientConcrete::LeaveChatRooms(const PMArray<std::string>& roomIds) {
  return Call()->LeaveChatRooms(ToVector(roomIds));
}

int32_t PMClientConcrete::SendRoomMessage(const PMArray<std::string>& roomIds,
                                          const std::string& content,
                                          int32_t priority,
                                          int64_t& msgId) {
  return Call()->SendRoomMessage(ToVector(roomIds), content, priority, msgId);
}

// Uses the JWCall overload that throws the message id away; a caller that must match a later
// answer to this message needs the overload with msgId.
int32_t PMClientConcrete::SendRoomMessage(const PMArray<std::string>& roomIds,
                                          const std::string& content,
                                          int32_t priority) {
  return Call()->SendRoomMessage(ToVector(roomIds), content, priority);
}

int32_t PMClientConcrete::SendPeerMessage(const PMArray<PMIdEntity>& peers,
                                          const std::string& content,
                                          int32_t priority,
                                          int64_t& msgId) {
  return Call()->SendPeerMessage(ToVector(peers), content, priority, msgId);
}

int32_t PMClientConcrete::SendPeerMessage(const PMArray<PMIdEntity>& peers,
                                          const std::string& content,
                                          int32_t priority) {
  return Call()->SendPeerMessage(ToVector(peers), content, priority);
}

int32_t PMClientConcrete::GetRoomHistoryMessages(const std::string& roomId, int64_t msgId) {
  return Call()->GetRoomHistoryMessages(roomId, msgId);
}

int32_t PMClientConcrete::MuteRoom(const PMArray<std::string>& roomIds, int32_t mute) {
  return Call()->MuteRoom(ToVector(roomIds), mute);
}

int32_t PMClientConcrete::GetRoomMuteStaus(const PMArray<std::string>& roomIds) {
  return Call()->GetRoomMuteStaus(ToVector(roomIds));
}

int32_t PMClientConcrete::SetRoomData(const std::string& roomId,
                                      const std::map<std::string, std::string>& data,
                                      int64_t& requestId) {
  std::map<std::string, JWRoomData> out;
  // Each plain string gets the flag true: {"k": "v"} becomes "k" with JWRoomData(true, "v"). To
  // send another flag, use SetRoomsData, which takes PMRoomData.
  for (const auto& entry : data)
    out.emplace(entry.first, JWRoomData(true, entry.second));
  return Call()->SetRoomData(roomId, out, requestId);
}

int32_t PMClientConcrete::SetRoomsData(const PMArray<std::string>& roomIds,
                                       const std::map<std::string, PMRoomData>& data,
                                       int64_t& requestId) {
  std::map<std::string, JWRoomData> out;
  // Carries over the caller's flag for each key. The keys come from a map and are unique, so
  // emplace drops none.
  for (const auto& entry : data)
    out.emplace(entry.first, JWRoomData(entry.second.flag, entry.second.value));
  return Call()->SetRoomsData(ToVector(roomIds), out, requestId);
}

int32_t PMClientConcrete::GetRoomData(const std::string& roomId,
                                      const PMArray<std::string>& keys,
                                      int64_t& requestId) {
  return Call()->GetRoomData(roomId, ToVector(keys), requestId);
}

// Sends an empty key list, so this request names no key at all.
int32_t PMClientConcrete::GetRoomData(const std::string& roomId, int64_t& requestId) {
  return Call()->GetRoomData(roomId, std::vector<std::string>(), requestId);
}

// Sends with a default PMArray in place of room ids, so dbKey alone says where the message
// belongs.
int32_t PMClientConcrete::SendRoomBinaryMessage(const std::string& dbKey,
                                                const int64_t& keyMsgId,
                                                const char* content,
                                                const uint32_t& length,
                                                int64_t& msgId) {
  return SendRoomBinaryMessage(PMArray<std::string>(), dbKey, keyMsgId, content, length, msgId);
}

int32_t PMClientConcrete::SendRoomBinaryMessage(const PMArray<std::string>& roomIds,
                                                const std::string& dbKey,
                                                const int64_t& keyMsgId,
                                                const char* content,
                                                const uint32_t& length,
                                                int64_t& msgId) {
  return Call()->SendRoomBinaryMessage(ToVector(roomIds), dbKey, keyMsgId, content, length, msgId);
}

int32_t PMClientConcrete::GetRoomBatchHistoryBinaryMessages(
    const PMArray<PMBatchRoomHistoryBinaryMsgInfo>& rooms) {
  std::vector<JWBatchRoomHistoryBinaryMsgInfo> out;
  out.reserve(rooms.count);
  for (int32_t i = 0; i < rooms.count; ++i) {
    const PMBatchRoomHistoryBinaryMsgInfo& in = rooms.items[i];
    // Filled by position: roomId, msgId, order, count. The order must match the fields of
    // JWBatchRoomHistoryBinaryMsgInfo.
    out.push_back(JWBatchRoomHistoryBinaryMsgInfo{in.roomId, in.msgId, in.order, in.count});
  }
  return Call()->GetRoomBatchHistoryBinaryMessages(out);
}

int32_t PMClientConcrete::GetRoomHistoryBinaryMessage(const std::string& dbKey,
                                                      const int64_t& lastKeyMsgId,
                                                      const bool& order,
                                                      const int32_t& count) {
  return Call()->GetRoomHistoryBinaryMessage(dbKey, lastKeyMsgId, order, count);
}

// A count left out is sent as 0, which is passed down unchanged.
int32_t PMClientConcrete::GetRoomHistoryBinaryMessage(const std::string& dbKey,
                                                      const int64_t& lastKeyMsgId,
                                                      const bool& order) {
  return GetRoomHistoryBinaryMessage(dbKey, lastKeyMsgId, order, 0);
}

int32_t PMClientConcrete::GetLiveStatistics(const std::string& liveId,
                                            const std::map<std::string, std::string>& params,
                                            int64_t& requestId) {
  return Call()->GetLiveStatistics(liveId, params, requestId);
}

int32_t PMClientConcrete::GetRoomUserList(const PMArray<std::string>& roomIds,
                                          const int32_t& listParam,
                                          int64_t& requestId) {
  return Call()->GetRoomUserList(ToVector(roomIds), listParam, requestId);
}

// The limits, at most 50 addresses and 1 to 50 times, are tested below, after the whole list has
// been copied.
int32_t PMClientConcrete::StartCDNQulityTest(const PMArray<std::string>& urls,
                                             const uint32_t& times,
                                             const int32_t& timeoutMs) {
  return Call()->StartCDNQulityTest(ToVector(urls), times, timeoutMs);
}

}  // namespace jw_chat
