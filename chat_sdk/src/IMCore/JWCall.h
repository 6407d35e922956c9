// The call layer between the exported client and the engine: the state and
// argument checks that refuse a call before any network work starts.
#ifndef QUILLET_IMCORE_JWCALL_H_
#define QUILLET_IMCORE_JWCALL_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ChatTypes.h"

namespace jw_chat {

// Names are enough here: the class below holds these types only by pointer, reference or
// shared_ptr. A source that uses their members needs the full definitions.
class JWCallBack;
class JWTaskCallBack;
class ZariWrapper;

// Result codes the call layer answers with.
enum JWCallCode : int32_t {
  // Zero is the only value that is not a refusal. The numbers are written out, so a new code can
  // be added without shifting the others, and the unscoped enum converts directly to the int32_t
  // the methods return.
  kJWCallOk = 0,
  kJWCallBadArgument = 1,
  kJWCallNotInited = 11,
  kJWCallNotLogined = 12,
  kJWCallSendRateLimited = 14,
  kJWCallAlreadyLogined = 17,
  kJWCallLogining = 18,
  kJWCallAlreadyInited = 19,
};

// The abstract interface to the client's operations. Operations that can be refused answer an
// int32_t code, while ids come back through non-const reference parameters. Adding or moving a
// virtual method shifts the slots after it, so everything built against this header has to be
// rebuilt together.
class JWCall {
 public:
  // Virtual, so that deleting through a JWCall pointer runs the destructor of the concrete class.
  virtual ~JWCall() {}

  // This and SetEnvironment return nothing, so the caller gets no code from them.
  virtual void SetCallBack(JWCallBack* callBack) = 0;
  virtual void SetEnvironment(const int32_t& env) = 0;
  // A default-constructed JWProxyInfo has type 0, which stands for no proxy; TestProxy and
  // SetProxyInfo take the same record.
  virtual int32_t TestProxy(const JWProxyInfo& proxy) = 0;
  virtual int32_t SetProxyInfo(const JWProxyInfo& proxy) = 0;
  virtual int32_t Init(const std::string& appId,
                       const std::string& appKey,
                       const std::string& workPath,
                       const DAZuzaRole& role) = 0;
  // Without a role argument; JWCallConcrete's role_ starts out as student.
  virtual int32_t Init(const std::string& appId,
                       const std::string& appKey,
                       const std::string& workPath) = 0;
  virtual int32_t UnInit() = 0;
  virtual int32_t SetForeGround(const bool& foreground) = 0;
  virtual int32_t Login(const std::string& userId,
                        const std::string& password,
                        const bool& kickout,
                        const int32_t& mode) = 0;
  // This overload leaves out mode and the next one kickout as well. The interface states no
  // defaults for them, so the implementation has to choose.
  virtual int32_t Login(const std::string& userId,
                        const std::string& password,
                        const bool& kickout) = 0;
  virtual int32_t Login(const std::string& userId, const std::string& password) = 0;
  virtual int32_t Logout(const std::string& text) = 0;
  virtual int32_t LimitSendRate(const int32_t& count) = 0;
  virtual int32_t SetLiveInfo(const JWLiveInfo& info) = 0;
  // Both server records travel together, so a caller that wants to set only one still passes the
  // other, by default with empty texts and port 0.
  virtual int32_t SetSDKProperty(const JWSDKProperty& property) = 0;
  virtual int32_t JoinChatRooms(const std::vector<std::string>& roomIds, int32_t joinType) = 0;
  virtual int32_t LeaveChatRooms(const std::vector<std::string>& roomIds) = 0;
  // msgId is an output here; the return code, not the id, tells whether the call was refused. The
  // overload below is for callers that have no use for the id.
  virtual int32_t SendRoomMessage(const std::vector<std::string>& roomIds,
                                  const std::string& content,
                                  const int32_t& priority,
                                  int64_t& msgId) = 0;
  virtual int32_t SendRoomMessage(const std::vector<std::string>& roomIds,
                                  const std::string& content,
                                  const int32_t& priority) = 0;
  // Each peer is a nickname and jwId pair rather than a plain id as for rooms.
  virtual int32_t SendPeerMessage(const std::vector<JwIdEntity>& peers,
                                  const std::string& content,
                                  const int32_t& priority,
                                  int64_t& msgId) = 0;
  virtual int32_t SendPeerMessage(const std::vector<JwIdEntity>& peers,
                                  const std::string& content,
                                  const int32_t& priority) = 0;
  // Keeps its slot in the interface; nothing calls it and it does nothing.
  virtual void ReservedOption(int32_t value) = 0;
  // Here msgId is an input, unlike in the send methods.
  virtual int32_t GetRoomHistoryMessages(const std::string& roomId, const int64_t& msgId) = 0;
  virtual int32_t MuteRoom(const std::vector<std::string>& roomIds, int32_t mute) = 0;
  virtual int32_t GetRoomMuteStaus(const std::vector<std::string>& roomIds) = 0;
  // The map holds a key at most once per call, and each value brings its own flag, which is true
  // unless set otherwise.
  virtual int32_t SetRoomData(const std::string& roomId,
                              const std::map<std::string, JWRoomData>& data,
                              int64_t& requestId) = 0;
  // One map serves the whole list, so rooms that need different values take separate calls.
  virtual int32_t SetRoomsData(const std::vector<std::string>& roomIds,
                               const std::map<std::string, JWRoomData>& data,
                               int64_t& requestId) = 0;
  virtual int32_t GetRoomData(const std::string& roomId,
                              const std::vector<std::string>& keys,
                              int64_t& requestId) = 0;
  // The content is a raw pointer with an explicit length, so it may contain zero bytes and needs
  // no terminator; length bytes must be readable during the call. keyMsgId is an input, msgId an
  // output.
  virtual int32_t SendRoomBinaryMessage(const std::vector<std::string>& roomIds,
                                        const std::string& dbKey,
                                        const int64_t& keyMsgId,
                                        const char* content,
                                        const uint32_t& length,
                                        int64_t& msgId) = 0;
  // Each entry carries its own room, starting id, direction and count. The count defaults to 0, so
  // callers have to fill it in.
  virtual int32_t GetRoomBatchHistoryBinaryMessages(
      const std::vector<JWBatchRoomHistoryBinaryMsgInfo>& rooms) = 0;
  virtual int32_t GetRoomHistoryBinaryMessage(const std::string& dbKey,
                                              const int64_t& lastKeyMsgId,
                                              const bool& order,
                                              const int32_t& count) = 0;
  // The return value is the immediate code; requestId is a separate 64-bit output and should not
  // be confused with it.
  virtual int32_t GetLiveStatistics(const std::string& liveId,
                                    const std::map<std::string, std::string>& params,
                                    int64_t& requestId) = 0;
  virtual int32_t GetRoomUserList(const std::vector<std::string>& roomIds,
                                  const int32_t& listParam,
                                  int64_t& requestId) = 0;
  // times is unsigned, so a negative count converts to a huge one: -1 arrives as 4294967295.
  // timeoutMs is signed and can arrive negative.
  virtual int32_t StartCDNQulityTest(const std::vector<std::string>& urls,
                                     const uint32_t& times,
                                     const int32_t& timeoutMs) = 0;
};

// The implementation of JWCall in front of the engine. Its state flags are atomic so that
// operations can test them without waiting for lock_, which is held when they are changed. The
// mutexes and atomics also make the object impossible to copy, so it is passed around by pointer.
class JWCallConcrete : public JWCall {
 public:
  // The process-wide call object, made on first use after the one-time
  // network set-up.
  static JWCallConcrete* GetInstance();
  // A pointer kept from GetInstance must not be used once the object has been released; fetch it
  // anew instead.
  static void ReleaseInstance();

  // Public, so the type itself does not enforce a single object; sharing one relies on callers
  // going through GetInstance.
  JWCallConcrete();
  ~JWCallConcrete() override;

  // With override, the compiler rejects a signature that no longer matches the interface, so a
  // parameter change has to be made in both classes. All overloads of a name are repeated because
  // declaring just one would hide the others from calls through this class.
  void SetCallBack(JWCallBack* callBack) override;
  void SetEnvironment(const int32_t& env) override;
  int32_t TestProxy(const JWProxyInfo& proxy) override;
  int32_t SetProxyInfo(const JWProxyInfo& proxy) override;
  int32_t Init(const std::string& appId,
               const std::string& appKey,
               const std::string& workPath,
               const DAZuzaRole& role) override;
  int32_t Init(const std::string& appId,
               const std::string& appKey,
               const std::string& workPath) override;
  int32_t UnInit() override;
  int32_t SetForeGround(const bool& foreground) override;
  int32_t Login(const std::string& userId,
                const std::string& password,
                const bool& kickout,
                const int32_t& mode) override;
  int32_t Login(const std::string& userId,
                const std::string& password,
                const bool& kickout) override;
  int32_t Login(const std::string& userId, const std::string& password) override;
  int32_t Logout(const std::string& text) override;
  int32_t LimitSendRate(const int32_t& count) override;
  int32_t SetLiveInfo(const JWLiveInfo& info) override;
  int32_t SetSDKProperty(const JWSDKProperty& property) override;
  int32_t JoinChatRooms(const std::vector<std::string>& roomIds, int32_t joinType) override;
  int32_t LeaveChatRooms(const std::vector<std::string>& roomIds) override;
  int32_t SendRoomMessage(const std::vector<std::string>& roomIds,
                          const std::string& content,
                          const int32_t& priority,
                          int64_t& msgId) override;
  int32_t SendRoomMessage(const std::vector<std::string>& roomIds,
                          const std::string& content,
                          const int32_t& priority) override;
  int32_t SendPeerMessage(const std::vector<JwIdEntity>& peers,
                          const std::string& content,
                          const int32_t& priority,
                          int64_t& msgId) override;
  int32_t SendPeerMessage(const std::vector<JwIdEntity>& peers,
                          const std::string& content,
                          const int32_t& priority) override;
  void ReservedOption(int32_t value) override;
  int32_t GetRoomHistoryMessages(const std::string& roomId, const int64_t& msgId) override;
  int32_t MuteRoom(const std::vector<std::string>& roomIds, int32_t mute) override;
  int32_t GetRoomMuteStaus(const std::vector<std::string>& roomIds) override;
  int32_t SetRoomData(const std::string& roomId,
                      const std::map<std::string, JWRoomData>& data,
                      int64_t& requestId) override;
  int32_t SetRoomsData(const std::vector<std::string>& roomIds,
                       const std::map<std::string, JWRoomData>& data,
                       int64_t& requestId) override;
  int32_t GetRoomData(const std::string& roomId,
                      const std::vector<std::string>& keys,
                      int64_t& requestId) override;
  int32_t SendRoomBinaryMessage(const std::vector<std::string>& roomIds,
                                const std::string& dbKey,
                                const int64_t& keyMsgId,
                                const char* content,
                                const uint32_t& length,
                                int64_t& msgId) override;
  int32_t GetRoomBatchHistoryBinaryMessages(
      const std::vector<JWBatchRoomHistoryBinaryMsgInfo>& rooms) override;
  int32_t GetRoomHistoryBinaryMessage(const std::string& dbKey,
                                      const int64_t& lastKeyMsgId,
                                      const bool& order,
                                      const int32_t& count) override;
  int32_t GetLiveStatistics(const std::string& liveId,
                            const std::map<std::string, std::string>& params,
                            int64_t& requestId) override;
  int32_t GetRoomUserList(const std::vector<std::string>& roomIds,
                          const int32_t& listParam,
                          int64_t& requestId) override;
  int32_t StartCDNQulityTest(const std::vector<std::string>& urls,
                             const uint32_t& times,
                             const int32_t& timeoutMs) override;

  // Answers student until another role has been stored.
  DAZuzaRole GetRole() const { return role_; }

 private:
  // Answers 0 or the refusal code, logging the reason.
  int32_t CheckInited() const;
  // lock_ is not mutable, so the const checks cannot take it; an atomic inited_ can be read
  // without it. A check is thus a snapshot, and the state may change right after it.
  int32_t CheckLogined() const;
  // Refuses every later operation; the object stays reachable while it is destroyed.
  void Close();
  // Builds a new string and leaves the caller's path unchanged.
  std::string ResolveWorkPath(const std::string& workPath) const;

  // Has no initialiser, so each constructor must set it. Being a raw pointer, it is not freed by
  // member destruction either.
  ZariWrapper* engine_;
  // Shared ownership: whoever holds a copy keeps the object alive, even after this member is
  // reset.
  std::shared_ptr<JWTaskCallBack> taskCallBack_;
  // Separate from lock_, so the two can be held independently. Code that needs both has to take
  // them in one fixed order, or two threads can block each other.
  std::mutex callBackLock_;
  // Written under lock_, read by every operation without it.
  std::atomic<int32_t> inited_{0};
  std::atomic<bool> closing_{false};  // written under lock_
  // Not recursive: a method that holds it must not call another one that takes it, which matters
  // when a short overload forwards to a longer one.
  std::mutex lock_;
  DAZuzaRole role_ = kDAZuzaRoleStudent;
};

// The one-time process-wide network set-up: libcurl's global initialisation.
void EnsureNetworkInitialised();

// The nickname with white space trimmed from both ends; false when it is
// empty, holds a space or begins with '#'.
bool NormaliseNickname(const std::string& nickname, std::string& trimmed);

// Takes `guard`'s mutex, which a release holds from start to end, flagging
// `releasing` meanwhile. A listener may release the client from a callback
// while another thread releases it: that release joins the delivery thread,
// so on a delivery thread this gives up (false) instead of waiting for it,
// and the running release finishes the work once the callback returns.
bool LockForRelease(std::unique_lock<std::mutex>& guard, const std::atomic<bool>& releasing);

}  // namespace jw_chat

#endif  // QUILLET_IMCORE_JWCALL_H_
