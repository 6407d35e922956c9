/*
 * Holds the single JWCallConcrete object, which stands in front of the chat engine ZariWrapper:
 * calls have their arguments and the init or login state tested here, then go on to the engine.
 * The usual order is SetCallBack, Init, Login, the room and peer calls, Logout and UnInit.
 * Operations that depend on or change that state take turns under lock_, while g_callLock covers
 * only the making and releasing of the object. A release closes the object, stops the engine and
 * the callbacks, and clears the global pointer last.
 */
#include <curl/curl.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "IMCore/JWCall.h"
#include "JWTaskCallBack.h"
#include "ZariWrapper.h"
#include "longlink/kit_log.h"

namespace jw_chat {
namespace {

// Read without a lock on the fast path, but stored only while g_callLock is held.
std::atomic<JWCallConcrete*> g_call{nullptr};
std::mutex g_callLock;
// True from just before Close until the object is gone. LockForRelease polls it so that a callback
// does not wait for a release that is itself waiting for the callback.
std::atomic<bool> g_callReleasing{false};

// Set only after curl_global_init has returned, so a thread that reads true with acquire order
// also sees the finished start-up.
std::atomic<bool> g_networkInitialised{false};
std::mutex g_networkInitLock;

}  // namespace

// OpenSSL 3 locks for itself, so only libcurl needs its global start-up.
void EnsureNetworkInitialised() {
  if (g_networkInitialised.load(std::memory_order_acquire))
    return;
  std::lock_guard<std::mutex> guard(g_networkInitLock);
  // Tested again because another thread may have done the start-up while this one waited for the
  // mutex; without this, curl_global_init would run twice.
  if (g_networkInitialised.load(std::memory_order_relaxed))
    return;
  curl_global_init(CURL_GLOBAL_ALL);
  g_networkInitialised.store(true, std::memory_order_release);
}

// Expects guard unlocked and returns true with it held. False means it is not held and another
// thread's release is under way, so the caller must leave. Ordinary threads may block here, but
// the delivery thread may not: a release joins that thread, and the two would wait for each other
// for ever.
bool LockForRelease(std::unique_lock<std::mutex>& guard, const std::atomic<bool>& releasing) {
  if (!JWTaskCallBack::OnDeliveryThread()) {
    guard.lock();
    return true;
  }
  // Besides a release, only the making of a client holds the mutex, briefly.
  while (!guard.try_lock()) {
    // Say thread A holds the mutex and is deleting the object. The delivery thread fails try_lock,
    // reads true here and gives up, so its callback can end and A's join can finish.
    if (releasing.load())
      return false;
    std::this_thread::yield();
  }
  return true;
}

// Strips blanks from both ends, then refuses a name that is empty, starts with '#' or still has a
// blank inside. For "  Ann " begin stops at 2 and end at 5, so substr(2, 3) gives "Ann"; "An n"
// and "#Ann" are refused. trimmed is written even when the result is false.
bool NormaliseNickname(const std::string& nickname, std::string& trimmed) {
  size_t begin = 0;
  size_t end = nickname.size();
  auto blank = [](char c) {
    // The cast matters for bytes above 127, as in UTF-8 text: where char is signed they would be
    // negative, and std::isspace is undefined for such values.
    return std::isspace(static_cast<unsigned char>(c)) ||
           std::isblank(static_cast<unsigned char>(c));
  };
  while (begin < end && blank(nickname[begin]))
    ++begin;
  // For a name of blanks alone, begin has already reached end, so this loop does not run and the
  // result is empty.
  while (end > begin && blank(nickname[end - 1]))
    --end;
  trimmed = nickname.substr(begin, end - begin);
  if (trimmed.empty() || trimmed[0] == '#')
    return false;
  for (char c : trimmed) {
    if (blank(c))
      return false;
  }
  return true;
}

// Makes the object on first use. The acquire load pairs with the release store below, so a thread
// that sees the pointer also sees the constructed object and needs no lock.
JWCallConcrete* JWCallConcrete::GetInstance() {
  if (JWCallConcrete* call = g_call.load(std::memory_order_acquire))
    return call;
  std::lock_guard<std::mutex> guard(g_callLock);
  // Must come before the constructor, which fetches the engine, so that libcurl is started before
  // any engine work begins.
  EnsureNetworkInitialised();
  // Two threads may both have read null above; the second to get the lock finds the first one's
  // object here and does not make another.
  if (!g_call.load(std::memory_order_relaxed))
    g_call.store(new JWCallConcrete(), std::memory_order_release);
  return g_call.load(std::memory_order_relaxed);
}

void JWCallConcrete::ReleaseInstance() {
  // From a callback, the release is a client operation: the threads it stops
  // (collectors, the access thread, the kit's) may be waiting to post on a
  // full queue that only this thread empties.
  JWTaskCallBack::ScopedClientOperation operation;
  std::unique_lock<std::mutex> guard(g_callLock, std::defer_lock);
  // A false result means another thread is already releasing the object, so nothing is left to do
  // here.
  if (!LockForRelease(guard, g_callReleasing))
    return;
  // Read under the lock, so relaxed order is enough. Null means the object was never made or an
  // earlier release has finished, which makes a repeated release harmless.
  JWCallConcrete* call = g_call.load(std::memory_order_relaxed);
  if (!call)
    return;
  // Raised before Close and the destructor, because from then on a callback that also asks for a
  // release must turn back instead of waiting.
  g_callReleasing = true;
  // A listener may call in from the delivery thread while the destructor uninitialises the
  // engine and then joins that thread. Clearing g_call first would send such a call into
  // GetInstance, to wait for this lock (a deadlock) or make a second object; so the object stays
  // reachable until it is gone, closed first: every operation from here answers "not inited".
  call->Close();
  delete call;
  g_call.store(nullptr, std::memory_order_release);
  // Lowered while the mutex is still held, so the next thread to get it starts with a clear flag.
  g_callReleasing = false;
}

// Taking lock_ lets an operation already under way finish first. Clearing inited_ makes later
// operations fail CheckInited, and closing_ stops a late Init from setting it to 1 again.
void JWCallConcrete::Close() {
  std::lock_guard<std::mutex> guard(lock_);
  closing_ = true;
  inited_ = 0;
}

// The engine is a singleton that this object borrows; the destructor gives it back through
// ZariWrapper::ReleaseInstance, not with delete.
JWCallConcrete::JWCallConcrete() : engine_(ZariWrapper::GetInstance()) {}

JWCallConcrete::~JWCallConcrete() {
  // The long link stops first, so no push can arrive any more. Tasks may
  // still end after it: a start the kit had not run yet when it stopped ends
  // on its thread just after, and collectors and probes post from their own.
  // Such posters may hold the delivery object, so it is uninstalled and shut
  // down rather than freed: their posts return and are dropped, and the last
  // of them frees it.
  if (engine_->IsInited())
    engine_->UnInit();
  else
    engine_->ResetNetwork();
  // Empty when SetCallBack has not been called. Otherwise the engine lets go of the delivery
  // object before Shutdown, so it does not hand out one that has stopped.
  if (taskCallBack_) {
    engine_->SetCallBack(nullptr);
    taskCallBack_->Shutdown();
    taskCallBack_.reset();
  }
  // Such a late end also reads the engine (a login's end sets the session
  // state), so the engine goes once none is left. Waited for after the
  // shutdown, so an end cannot be held on a full queue. An end that comes
  // later still finds no engine and is dropped (EngineReleased).
  if (!engine_->WaitForTaskEnds(std::chrono::seconds(5)))
    ZLOG_ERROR("tasks still ending 5 s after the reset; the engine goes anyway");
  ZariWrapper::ReleaseInstance();
  engine_ = nullptr;
}

// Callers write "if (int32_t refusal = CheckInited())", so they depend on kJWCallOk being 0 and
// each refusal code being non-zero.
int32_t JWCallConcrete::CheckInited() const {
  if (inited_ != 1) {
    ZLOG_WARN(" sdk is not inited. \n");
    return kJWCallNotInited;
  }
  return kJWCallOk;
}

// Asks the engine's session each time and keeps no copy, since a login ends on another thread. A
// login still running counts as not logined.
int32_t JWCallConcrete::CheckLogined() const {
  if (engine_->Session().State() != ZariWrapper::kLoggedIn) {
    ZLOG_WARN(" user is not logined. \n");
    return kJWCallNotLogined;
  }
  return kJWCallOk;
}

// Returns workPath unchanged if it exists and falls back to the process's current directory if it
// does not. An empty argument gets no fallback: it gives an empty string, as does a current
// directory that cannot be found.
std::string JWCallConcrete::ResolveWorkPath(const std::string& workPath) const {
  if (workPath.empty()) {
    ZLOG_WARN("Error info: strJWWorkPath is empty. \n");
    return std::string();
  }
  std::error_code error;
  // The error_code overloads are used so that a file system error does not throw out of Init.
  if (std::filesystem::exists(workPath, error))
    return workPath;
  const std::filesystem::path current = std::filesystem::current_path(error);
  if (error || !std::filesystem::exists(current, error)) {
    ZLOG_WARN("Work path not exist. \n");
    return std::string();
  }
  return current.string();
}

// The delivery object is built once, around the first callBack. Later calls install that same
// object again and do not take up their own argument, so a caller that wants to switch listeners
// must do it behind the callback it first passed.
void JWCallConcrete::SetCallBack(JWCallBack* callBack) {
  std::lock_guard<std::mutex> guard(callBackLock_);
  if (!taskCallBack_)
    taskCallBack_ = std::make_shared<JWTaskCallBack>(callBack);
  engine_->SetCallBack(taskCallBack_);
}

void JWCallConcrete::SetEnvironment(const int32_t& env) {
  engine_->SetEnvironment(env);
}

// Answers 1 for success and 0 for failure, unlike the calls here where 0 means success.
int32_t JWCallConcrete::TestProxy(const JWProxyInfo& proxy) {
  return engine_->TestProxy(proxy) ? 1 : 0;
}

int32_t JWCallConcrete::SetProxyInfo(const JWProxyInfo& proxy) {
  engine_->SetProxyInfo(proxy);
  return 0;
}

// The tests run in a fixed order: closing, already inited, then empty arguments. lock_ is held
// through the engine's start, so two threads cannot both pass the inited_ test.
int32_t JWCallConcrete::Init(const std::string& appId,
                             const std::string& appKey,
                             const std::string& workPath,
                             const DAZuzaRole& role) {
  JWTaskCallBack::ScopedClientOperation operation;
  std::lock_guard<std::mutex> guard(lock_);
  if (closing_) {
    ZLOG_WARN("Error info: SDK is being released. \n");
    return kJWCallNotInited;
  }
  // Stored before the tests below, so even a call refused as already inited changes the role that
  // the two-argument Login reads.
  role_ = role;
  if (inited_ == 1) {
    ZLOG_WARN("Error info: SDK is already inited. \n");
    return kJWCallAlreadyInited;
  }
  if (appId.empty()) {
    ZLOG_WARN("Error info: strAppID is empty. \n");
    return kJWCallBadArgument;
  }
  if (appKey.empty()) {
    ZLOG_WARN("Error info: strAppKey is empty. \n");
    return kJWCallBadArgument;
  }
  const int32_t result = engine_->Init(appId, appKey, ResolveWorkPath(workPath), role);
  // Only a zero result marks the SDK as inited; after a failure Init can be called again.
  if (result == 0)
    inited_ = 1;
  return result;
}

// The student role chosen here also makes the two-argument Login use kickout.
int32_t JWCallConcrete::Init(const std::string& appId,
                             const std::string& appKey,
                             const std::string& workPath) {
  return Init(appId, appKey, workPath, kDAZuzaRoleStudent);
}

// If the engine reports a failure, inited_ stays 1, so the other calls go on working and UnInit
// can be tried again.
int32_t JWCallConcrete::UnInit() {
  JWTaskCallBack::ScopedClientOperation operation;
  std::lock_guard<std::mutex> guard(lock_);
  if (int32_t refusal = CheckInited())
    return refusal;
  const int32_t result = engine_->UnInit();
  if (result == 0)
    inited_ = 0;
  return result;
}

int32_t JWCallConcrete::SetForeGround(const bool& foreground) {
  if (int32_t refusal = CheckInited())
    return refusal;
  engine_->SetForeGround(foreground);
  return 0;
}

// The session state is tested and GetToken called under one hold of lock_, so two Logins cannot
// interleave between the test and the start. The state tests come before the argument tests: with
// a login running, an empty userId still gives kJWCallLogining.
int32_t JWCallConcrete::Login(const std::string& userId,
                              const std::string& password,
                              const bool& kickout,
                              const int32_t& mode) {
  JWTaskCallBack::ScopedClientOperation operation;
  std::lock_guard<std::mutex> guard(lock_);
  if (int32_t refusal = CheckInited())
    return refusal;
  const int32_t state = engine_->Session().State();
  if (state == ZariWrapper::kLoginRunning) {
    ZLOG_WARN("Error info: User is logining, wait for a while. \n");
    return kJWCallLogining;
  }
  if (state == ZariWrapper::kLoggedIn) {
    ZLOG_WARN("Error info: User is already logined. \n");
    return kJWCallAlreadyLogined;
  }
  if (userId.empty()) {
    ZLOG_WARN("Error info: strUserID is empty. \n");
    return kJWCallBadArgument;
  }
  if (password.empty()) {
    ZLOG_WARN("Error info: strUserPwd is empty. \n");
    return kJWCallBadArgument;
  }
  return engine_->GetToken(userId, password, false, kickout, mode);
}

int32_t JWCallConcrete::Login(const std::string& userId,
                              const std::string& password,
                              const bool& kickout) {
  return Login(userId, password, kickout, 0);
}

// Derives kickout from the role given to Init: true for a student, false for any other role.
int32_t JWCallConcrete::Login(const std::string& userId, const std::string& password) {
  DAZuzaRole role;
  {
    // The lock is dropped before the call below, because that overload locks lock_ itself and a
    // std::mutex cannot be locked twice by one thread.
    std::lock_guard<std::mutex> guard(lock_);
    role = role_;
  }
  return Login(userId, password, role == kDAZuzaRoleStudent);
}

// Needs Init but not a finished login; what to do in other session states is left to the engine.
int32_t JWCallConcrete::Logout(const std::string& text) {
  JWTaskCallBack::ScopedClientOperation operation;
  std::lock_guard<std::mutex> guard(lock_);
  if (int32_t refusal = CheckInited())
    return refusal;
  return engine_->Logout(text);
}

int32_t JWCallConcrete::LimitSendRate(const int32_t& count) {
  if (int32_t refusal = CheckInited())
    return refusal;
  // Accepts 1 to 10, which also keeps zero out of the division below. A count of 3 logs an
  // interval of 1000 / 3 = 333.
  if (count <= 0 || count > 10) {
    ZLOG_WARN("iCount <= 0 || iCount > 10. \n");
    return kJWCallBadArgument;
  }
  ZLOG_INFO("LimitSendRate: count(%_) interval(%_). \n", count, 1000 / count);
  return 0;
}

// Needs Init but no login. The trimmed nickname goes into a copy, so the engine gets "Ann" for "
// Ann " while the caller's info stays as it was.
int32_t JWCallConcrete::SetLiveInfo(const JWLiveInfo& info) {
  JWTaskCallBack::ScopedClientOperation operation;
  std::lock_guard<std::mutex> guard(lock_);
  if (int32_t refusal = CheckInited())
    return refusal;
  std::string nickname;
  if (!NormaliseNickname(info.nickname, nickname)) {
    ZLOG_WARN("Error info: nickname is invalid. \n");
    return kJWCallBadArgument;
  }
  if (info.liveId.empty()) {
    ZLOG_WARN("Error info: liveId is invalid. \n");
    return kJWCallBadArgument;
  }
  JWLiveInfo copy = info;
  copy.nickname = nickname;
  engine_->SetLiveInfo(copy);
  return 0;
}

// Has no CheckInited, so the servers can be set before Init; it is refused once a login is running
// or done.
int32_t JWCallConcrete::SetSDKProperty(const JWSDKProperty& property) {
  JWTaskCallBack::ScopedClientOperation operation;
  std::lock_guard<std::mutex> guard(lock_);
  const int32_t state = engine_->Session().State();
  if (state == ZariWrapper::kLoginRunning) {
    ZLOG_WARN("Error info: User is logining");
    return kJWCallLogining;
  }
  if (state == ZariWrapper::kLoggedIn) {
    ZLOG_WARN("Error info: User is already logined. \n");
    return kJWCallAlreadyLogined;
  }
  // Both servers must be complete, and one gap refuses the whole property before the engine sees
  // it. The url and port are not tested.
  for (const JWServerInfo* server : {&property.logServer, &property.configServer}) {
    if (server->protocol.empty() || server->hostname.empty() || server->backupIp.empty()) {
      ZLOG_WARN("paraError!");
      return kJWCallBadArgument;
    }
  }
  return engine_->SetSDKProperty(property);
}

// Written without a block of its own, so the operation and the lock last until the end of the
// method that uses it. For the same reason it can stand only once per method, and the caller's
// semicolon ends the last return.
#define JWCALL_CHECK_LOGINED()                       \
  JWTaskCallBack::ScopedClientOperation operation;   \
  std::lock_guard<std::mutex> guard(lock_);          \
  if (int32_t refusal = CheckInited())      \
    return refusal;                         \
  if (int32_t refusal = CheckLogined())     \
  return refusal

// The 0 says only that the request passed the checks and was handed to the engine.
int32_t JWCallConcrete::JoinChatRooms(const std::vector<std::string>& roomIds, int32_t joinType) {
  JWCALL_CHECK_LOGINED();
  engine_->JoinChatRooms(roomIds, joinType);
  return 0;
}

int32_t JWCallConcrete::LeaveChatRooms(const std::vector<std::string>& roomIds) {
  JWCALL_CHECK_LOGINED();
  engine_->LeaveChatRooms(roomIds);
  return 0;
}

// msgId is the engine's to fill; when a check refuses the call, it keeps the caller's value.
int32_t JWCallConcrete::SendRoomMessage(const std::vector<std::string>& roomIds,
                                        const std::string& content,
                                        const int32_t& priority,
                                        int64_t& msgId) {
  JWCALL_CHECK_LOGINED();
  return engine_->SendRoomMessage(roomIds, content, priority, msgId);
}

// Takes no lock here, since the overload it calls takes lock_ itself.
int32_t JWCallConcrete::SendRoomMessage(const std::vector<std::string>& roomIds,
                                        const std::string& content,
                                        const int32_t& priority) {
  int64_t discarded = 0;
  return SendRoomMessage(roomIds, content, priority, discarded);
}

int32_t JWCallConcrete::SendPeerMessage(const std::vector<JwIdEntity>& peers,
                                        const std::string& content,
                                        const int32_t& priority,
                                        int64_t& msgId) {
  JWCALL_CHECK_LOGINED();
  return engine_->SendPeerMessage(peers, content, priority, msgId);
}

int32_t JWCallConcrete::SendPeerMessage(const std::vector<JwIdEntity>& peers,
                                        const std::string& content,
                                        const int32_t& priority) {
  int64_t discarded = 0;
  return SendPeerMessage(peers, content, priority, discarded);
}

void JWCallConcrete::ReservedOption(int32_t value) {
  (void)value;
}

int32_t JWCallConcrete::GetRoomHistoryMessages(const std::string& roomId, const int64_t& msgId) {
  JWCALL_CHECK_LOGINED();
  return engine_->GetRoomHistoryMessages(roomId, msgId);
}

int32_t JWCallConcrete::MuteRoom(const std::vector<std::string>& roomIds, int32_t mute) {
  JWCALL_CHECK_LOGINED();
  return engine_->MuteRoom(roomIds, mute);
}

int32_t JWCallConcrete::GetRoomMuteStaus(const std::vector<std::string>& roomIds) {
  JWCALL_CHECK_LOGINED();
  return engine_->GetRoomMuteStaus(roomIds);
}

int32_t JWCallConcrete::SetRoomData(const std::string& roomId,
                                    const std::map<std::string, JWRoomData>& data,
                                    int64_t& requestId) {
  JWCALL_CHECK_LOGINED();
  return engine_->SetRoomData(roomId, data, requestId);
}

int32_t JWCallConcrete::SetRoomsData(const std::vector<std::string>& roomIds,
                                     const std::map<std::string, JWRoomData>& data,
                                     int64_t& requestId) {
  JWCALL_CHECK_LOGINED();
  return engine_->SetRoomsData(roomIds, data, requestId);
}

int32_t JWCallConcrete::GetRoomData(const std::string& roomId,
                                    const std::vector<std::string>& keys,
                                    int64_t& requestId) {
  JWCALL_CHECK_LOGINED();
  return engine_->GetRoomData(roomId, keys, requestId);
}

// content goes on with its length, so it may hold zero bytes. Neither the pointer nor the length
// is tested here.
int32_t JWCallConcrete::SendRoomBinaryMessage(const std::vector<std::string>& roomIds,
                                              const std::string& dbKey,
                                              const int64_t& keyMsgId,
                                              const char* content,
                                              const uint32_t& length,
                                              int64_t& msgId) {
  JWCALL_CHECK_LOGINED();
  return engine_->SendRoomBinaryMessage(roomIds, dbKey, keyMsgId, content, length, msgId);
}

int32_t JWCallConcrete::GetRoomBatchHistoryBinaryMessages(
    const std::vector<JWBatchRoomHistoryBinaryMsgInfo>& rooms) {
  JWCALL_CHECK_LOGINED();
  return engine_->GetRoomBatchHistoryBinaryMessages(rooms);
}

int32_t JWCallConcrete::GetRoomHistoryBinaryMessage(const std::string& dbKey,
                                                    const int64_t& lastKeyMsgId,
                                                    const bool& order,
                                                    const int32_t& count) {
  JWCALL_CHECK_LOGINED();
  return engine_->GetRoomHistoryBinaryMessage(dbKey, lastKeyMsgId, order, count);
}

int32_t JWCallConcrete::GetLiveStatistics(const std::string& liveId,
                                          const std::map<std::string, std::string>& params,
                                          int64_t& requestId) {
  JWCALL_CHECK_LOGINED();
  return engine_->GetLiveStatistics(liveId, params, requestId);
}

int32_t JWCallConcrete::GetRoomUserList(const std::vector<std::string>& roomIds,
                                        const int32_t& listParam,
                                        int64_t& requestId) {
  JWCALL_CHECK_LOGINED();
  return engine_->GetRoomUserList(roomIds, listParam, requestId);
}

#undef JWCALL_CHECK_LOGINED

int32_t JWCallConcrete::StartCDNQulityTest(const std::vector<std::string>& urls,
                                           const uint32_t& times,
                                           const int32_t& timeoutMs) {
  // Needs neither Init nor a login. The limits are inclusive: 50 addresses tested 50 times pass,
  // 51 of either do not. An empty address list passes, and timeoutMs goes on unchecked.
  if (urls.size() > 50 || times > 50 || times == 0)
    return kJWCallBadArgument;
  return engine_->StartCDNQulityTest(urls, times, timeoutMs);
}

}  // namespace jw_chat
