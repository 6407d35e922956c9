#ifndef TESTING_CHAT_SERVER_CHAT_SERVER_H_
#define TESTING_CHAT_SERVER_CHAT_SERVER_H_

// A fake chat server for tests: JWMsgHeader frames with TARS bodies over TCP
// on 127.0.0.1 (ephemeral port), scripted per command, with faults on demand.
// It owns its thread and joins it at Stop.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tars/tars_struct.h"

namespace testing_chat {

class FakeChatServer {
 public:
  struct Frame {
    uint8_t version = 0;
    uint32_t cmd = 0;
    uint32_t seq = 0;
    std::string body;       // as received
    std::string plainBody;  // deciphered when the server's cipher was on
  };

  FakeChatServer();
  ~FakeChatServer();

  bool Start();
  void Stop();
  uint16_t port() const { return port_; }

  // Login script: the password checks the token and masks the body key.
  void SetPassword(const std::string& password);
  void SetLoginAnswer(int32_t code, const std::string& message, int32_t cipherType);
  // Answers a login with these raw body bytes instead (e.g. undecodable).
  void SetRawLoginAnswer(const std::string& body);
  // The next logins get these codes, one each, before the answer set above.
  void QueueLoginCodes(const std::vector<int32_t>& codes);
  bool LastTokenValid() const { return lastTokenValid_; }
  // Length of the body key the next login answer carries (16 unless set).
  void SetBodyKeyLength(size_t length);
  std::vector<uint8_t> BodyKey();

  // Answers `cmd` with `answerCmd` and the encoded struct after `delayMs`.
  template <typename S>
  void SetAnswer(uint32_t cmd, uint32_t answerCmd, const S& s, int delayMs = 0) {
    std::string bytes, error;
    platform::tars::Encode(s, &bytes, &error);
    SetRawAnswer(cmd, answerCmd, bytes, delayMs);
  }
  void SetRawAnswer(uint32_t cmd, uint32_t answerCmd, const std::string& body, int delayMs = 0);
  // Leaves `cmd` unanswered; for command 10 the login goes unanswered.
  void SetNoAnswer(uint32_t cmd);

  // What the server does about one request: its answer (or none), after a
  // delay, and the pushes it sends around the answer. The frames go out in
  // this order: the pushes marked beforeAnswer, the answer, the other pushes;
  // each push waits its delayMs after the frame before it.
  struct ReactionPush {
    uint32_t cmd = 0;
    uint32_t seq = 0;
    std::string plainBody;
    int delayMs = 0;
    bool beforeAnswer = false;
  };
  struct Reaction {
    bool answer = true;
    uint32_t answerCmd = 0;
    std::string plainBody;
    int delayMs = 0;
    std::vector<ReactionPush> pushes;
  };
  // Given the received frame (deciphered in plainBody), returns the reaction.
  // Runs on the server's thread without its lock; a reaction takes the place
  // of a scripted answer for its command.
  using Reactor = std::function<Reaction(const Frame& frame)>;
  void SetReaction(uint32_t cmd, Reactor reactor);
  // Reactions a logged-in client expects: a join answered with code 0 for
  // every room, a leave with 0, a room or peer send with a result per room or
  // receiver and a fresh server message id (1001, 1002, ...).
  void UseDefaultReactions();
  template <typename S>
  static std::string EncodeBody(const S& s) {
    std::string bytes, error;
    platform::tars::Encode(s, &bytes, &error);
    return bytes;
  }
  template <typename S>
  static bool DecodeBody(const std::string& body, S* out) {
    std::string error;
    return platform::tars::Decode(reinterpret_cast<const uint8_t*>(body.data()), body.size(), out,
                                  &error) == 0;
  }

  // A send answered with a fresh server message id and, through
  // `fillResults`, one result per room or receiver of the request.
  template <typename Req, typename Resp, typename FillResults>
  Reactor SendReaction(uint32_t answerCmd, FillResults fillResults) {
    return [this, answerCmd, fillResults](const Frame& frame) {
      Req request;
      Resp answer;
      answer.body.msgId = NextServerMsgId();
      answer.body.timestamp = 1;
      if (DecodeBody(frame.plainBody, &request))
        fillResults(request, answer.body.results);
      Reaction reaction;
      reaction.answerCmd = answerCmd;
      reaction.plainBody = EncodeBody(answer);
      return reaction;
    };
  }
  int64_t NextServerMsgId() {
    std::lock_guard<std::mutex> lock(lock_);
    return nextServerMsgId_++;
  }

  // While held, due answers and pushes stay queued, also across a dropped
  // link; releasing sends them on the connection of the moment.
  void SetHoldAnswers(bool hold);
  size_t HeldCount();

  void SetAnswerHeartbeats(bool answer) { answerHeartbeats_ = answer; }
  // Sends a frame now; the body is enciphered when asked and a cipher is on.
  bool Push(uint32_t cmd, uint32_t seq, const std::string& plainBody, bool encipher);
  bool SendRaw(const std::string& bytes);

  // Faults.
  // Closes the client's connection, if any. Returns the number of connections accepted until
  // then: a later one is the client's next connection.
  int CloseNow();
  void CloseMidFrame();
  void StopReading(bool stop) { stopReading_ = stop; }
  void SendVersion5();
  void SendHugeLength();
  void SetRefuseConnections(bool refuse);
  // Caps the receive buffer of the connections accepted from now on (set before Start to cover
  // the first), so that a client's write stalls behind a server that stopped reading after a few
  // megabytes instead of the tens the kernel would otherwise buffer. 0 leaves the kernel's.
  void SetReceiveBufferBytes(int bytes) { receiveBufferBytes_ = bytes; }

  // Recording; waits are bounded. A benchmark turns the record off: it keeps every frame, and
  // growing it costs the server more per frame than the round trip it measures.
  void SetRecordFrames(bool record) { recordFrames_ = record; }
  bool WaitForFrames(uint32_t cmd, size_t count, int timeoutMs);
  std::vector<Frame> Frames();
  std::vector<Frame> FramesOf(uint32_t cmd);
  int ConnectionCount() const { return connections_; }
  bool WaitForConnections(int count, int timeoutMs);
  bool CipherOn();
  // Turns the body cipher on for the current connection without a login.
  void InstallCipher(const std::vector<uint8_t>& key);

 private:
  struct Scripted {
    uint32_t answerCmd = 0;
    std::string body;
    int delayMs = 0;
    bool none = false;
  };
  struct Pending {
    int64_t dueMs;
    uint32_t cmd;
    uint32_t seq;
    std::string plainBody;
  };

  void Loop();
  bool OpenListener();
  void CloseClient();
  void HandleFrame(const Frame& frame);
  void AnswerLogin(const Frame& frame);
  bool SendFrame(uint32_t cmd, uint32_t seq, const std::string& body);
  std::string Encipher(const std::string& plain);
  bool Decipher(const std::string& in, std::string* out);

  std::atomic<bool> running_{false};
  std::thread thread_;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> refuse_{false};
  std::atomic<bool> answerHeartbeats_{true};
  std::atomic<bool> stopReading_{false};
  std::atomic<int> receiveBufferBytes_{0};
  std::atomic<int> connections_{0};
  std::atomic<bool> recordFrames_{true};
  std::atomic<bool> lastTokenValid_{false};

  std::mutex lock_;  // guards everything below
  std::condition_variable changed_;
  int clientFd_ = -1;
  std::string recvBuffer_;
  std::vector<Frame> frames_;
  std::map<uint32_t, Scripted> script_;
  std::map<uint32_t, Reactor> reactors_;
  bool hold_ = false;
  int64_t nextServerMsgId_ = 1001;
  std::vector<Pending> pending_;
  std::string password_;
  int32_t loginCode_ = 0;
  std::deque<int32_t> queuedLoginCodes_;
  std::string loginMessage_;
  int32_t loginCipherType_ = 1;
  bool rawLogin_ = false;
  std::string rawLoginBody_;
  std::vector<uint8_t> key_;
  size_t bodyKeyLength_ = 16;
  bool cipherOn_ = false;
};

}  // namespace testing_chat

#endif  // TESTING_CHAT_SERVER_CHAT_SERVER_H_
