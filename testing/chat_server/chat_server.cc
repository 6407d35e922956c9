/*
 * Plays a chat server on the loopback address whose answers a test can script, delay, hold or
 * break. One thread runs Loop: it accepts a client, cuts the byte stream into frames and passes
 * them to HandleFrame, which tries heartbeat, reaction, login and script in that order. Reaction
 * and script answers wait in |pending_| until they are due and are enciphered only when sent,
 * while heartbeat and login answers go out directly. Test threads change the same state under
 * |lock_|, and |changed_| wakes those that wait for frames, connections or the listener.
 */
#include "chat_server/chat_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "proto/ChatV2ProLogin.h"
#include "proto/ChatV2ProMessage.h"
#include "proto/ChatV2ProRoom.h"

namespace testing_chat {

namespace {

// Byte 0 holds the version, byte 1 is zero, bytes 2-3 the command, 4-7 the sequence number and
// 8-11 the body length without the header; all numbers are big-endian.
constexpr size_t kHeader = 12;

// A steady clock, so a change of the system time cannot move the due times; only differences
// between values mean anything.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void PutU32(std::string& out, uint32_t v) {
  // The highest byte goes first: 100 becomes 00 00 00 64.
  for (int i = 3; i >= 0; --i)
    out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint32_t GetU32(const std::string& s, size_t at) {
  uint32_t v = 0;
  // The caller makes sure that four bytes exist at |at|. The cast stops sign extension: a byte of
  // 0xFF would otherwise widen to 0xFFFFFFFF and wipe out the bytes read before it.
  for (size_t i = 0; i < 4; ++i)
    v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}

// Only the low 16 bits of |cmd| are sent. |length| is written as given and not checked against a
// body, which the broken-frame helpers rely on.
std::string Header(uint8_t version, uint32_t cmd, uint32_t seq, uint32_t length) {
  std::string h;
  h.push_back(static_cast<char>(version));
  h.push_back(0);
  h.push_back(static_cast<char>((cmd >> 8) & 0xFF));
  h.push_back(static_cast<char>(cmd & 0xFF));
  PutU32(h, seq);
  PutU32(h, length);
  return h;
}

// An MD5 made with OpenSSL, independent of the client's digest code.
std::string Md5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0x0F]);
  }
  return hex;
}

// Looked up once: naming it by EVP_aes_128_ecb() looks it up again on every init.
const EVP_CIPHER* Aes128Ecb() {
  static const EVP_CIPHER* const cipher = [] {
    const EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
    return fetched ? fetched : EVP_aes_128_ecb();
  }();
  return cipher;
}

// On failure |out| keeps its old value; a key under 16 bytes, an empty input and padding that does
// not fit all count as failures.
bool AesEcb(bool encrypt, const std::vector<uint8_t>& key, const std::string& in,
            std::string* out) {
  if (key.size() < 16 || in.empty())
    return false;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Padding can add up to one block of 16 bytes, so the buffer is larger than the input.
  std::string result(in.size() + 32, '\0');
  int n1 = 0, n2 = 0;
  auto* dst = reinterpret_cast<unsigned char*>(&result[0]);
  bool ok = EVP_CipherInit_ex(ctx, Aes128Ecb(), nullptr, key.data(), nullptr,
                              encrypt ? 1 : 0) == 1 &&
            EVP_CipherUpdate(ctx, dst, &n1, reinterpret_cast<const unsigned char*>(in.data()),
                             static_cast<int>(in.size())) == 1 &&
            EVP_CipherFinal_ex(ctx, dst + n1, &n2) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok)
    return false;
  // Cuts the buffer to what was written: for 20 bytes of plain text Update gives 16 and Final 16,
  // so 32 remain.
  result.resize(static_cast<size_t>(n1 + n2));
  *out = result;
  return true;
}

}  // namespace

FakeChatServer::FakeChatServer() = default;

FakeChatServer::~FakeChatServer() {
  Stop();
}

bool FakeChatServer::OpenListener() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0)
    return false;
  // Lets the listener bind its old port again while closed connections still linger on it, as
  // happens after a refusal ends.
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  // Set on the listener too: an accepted connection takes its window scale from it.
  if (const int bytes = receiveBufferBytes_.load(); bytes > 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port_);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return false;
  }
  // With port 0 the system picks a free one; it is read back and kept, so a listener that is
  // reopened later gets the same port.
  socklen_t len = sizeof(addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  listenFd_ = fd;
  return true;
}

bool FakeChatServer::Start() {
  if (running_)
    return true;
  if (!OpenListener())
    return false;
  // Set before the thread starts, or Loop could see false and end at once.
  running_ = true;
  thread_ = std::thread([this] { Loop(); });
  return true;
}

void FakeChatServer::Stop() {
  // The exchange lets one caller do the shutdown; a second Stop, such as the destructor's, returns
  // here.
  if (!running_.exchange(false))
    return;
  // Joined before |lock_| is taken, because Loop needs that lock to finish its pass.
  if (thread_.joinable())
    thread_.join();
  std::lock_guard<std::mutex> lock(lock_);
  CloseClient();
  if (listenFd_ >= 0)
    close(listenFd_);
  listenFd_ = -1;
}

// The caller holds |lock_|. |key_| survives, so BodyKey still answers after a disconnect, but the
// next client starts without the cipher.
void FakeChatServer::CloseClient() {
  if (clientFd_ >= 0) {
    shutdown(clientFd_, SHUT_RDWR);
    close(clientFd_);
  }
  clientFd_ = -1;
  // The rest of a partial frame would otherwise be read as the start of the next connection's
  // stream.
  recvBuffer_.clear();
  // Held answers outlive the connection and go to whichever client is connected once the hold
  // ends.
  if (!hold_)
    pending_.clear();
  cipherOn_ = false;
}

void FakeChatServer::Loop() {
  while (running_) {
    pollfd fds[2];
    int count = 0;
    // Nothing interrupts the poll when a test changes a setting, so 20 ms bounds how late the loop
    // notices it.
    int timeout = 20;
    {
      std::lock_guard<std::mutex> lock(lock_);
      if (refuse_ && listenFd_ >= 0) {
        close(listenFd_);
        listenFd_ = -1;
        changed_.notify_all();
      } else if (!refuse_ && listenFd_ < 0) {
        OpenListener();
        changed_.notify_all();
      }
      if (listenFd_ >= 0)
        fds[count++] = {listenFd_, POLLIN, 0};
      // While reading is stopped the client is left out of the poll, so its data stays in the
      // socket buffers.
      if (clientFd_ >= 0 && !stopReading_)
        fds[count++] = {clientFd_, POLLIN, 0};
      int64_t now = NowMs();
      if (!hold_) {
        // Sleeps no longer than the earliest answer allows: due in 7 ms gives 7, overdue by 5 ms
        // gives 0, nothing close gives 20.
        for (const auto& p : pending_)
          timeout = std::max<int>(0, std::min<int>(timeout, static_cast<int>(p.dueMs - now)));
      }
    }
    // Runs without the lock so that test threads can work meanwhile; with no descriptors it is a
    // plain sleep.
    poll(fds, static_cast<nfds_t>(count), timeout);
    std::vector<Frame> arrived;
    {
      std::lock_guard<std::mutex> lock(lock_);
      for (int i = 0; i < count; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
          continue;
        // The descriptors are compared with the current ones, since a test thread may have closed
        // the client during the poll; its old entry then matches nothing.
        if (fds[i].fd == listenFd_) {
          int fd = accept(listenFd_, nullptr, nullptr);
          if (fd >= 0) {
            // A new connection replaces the old one. The old socket is closed after accept, so the
            // two numbers differ and the old client's entry in this pass is not mistaken for the
            // new client.
            CloseClient();
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            if (const int bytes = receiveBufferBytes_.load(); bytes > 0)
              setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
            clientFd_ = fd;
            ++connections_;
            changed_.notify_all();
          }
        } else if (fds[i].fd == clientFd_) {
          char chunk[65536];
          ssize_t n = recv(clientFd_, chunk, sizeof(chunk), 0);
          // End of stream and error are treated alike: the client is dropped with its unfinished
          // frame.
          if (n <= 0) {
            CloseClient();
            continue;
          }
          recvBuffer_.append(chunk, static_cast<size_t>(n));
          // One read can hold several frames or part of one: of 27 bytes with a first body of 5,
          // the first 17 become a frame and 10 wait for more.
          while (recvBuffer_.size() >= kHeader) {
            uint32_t length = GetU32(recvBuffer_, 8);
            if (recvBuffer_.size() < kHeader + length)
              break;
            Frame f;
            f.version = static_cast<uint8_t>(recvBuffer_[0]);
            f.cmd = (static_cast<uint8_t>(recvBuffer_[2]) << 8) | static_cast<uint8_t>(recvBuffer_[3]);
            f.seq = GetU32(recvBuffer_, 4);
            f.body = recvBuffer_.substr(kHeader, length);
            recvBuffer_.erase(0, kHeader + length);
            f.plainBody = f.body;
            // |body| keeps the bytes as received; when deciphering fails, |plainBody| is empty and
            // the frame is still recorded and handled.
            if (cipherOn_ && !f.body.empty() && !Decipher(f.body, &f.plainBody))
              f.plainBody.clear();
            if (recordFrames_)
              frames_.push_back(f);
            arrived.push_back(std::move(f));
          }
        }
      }
    }
    // Called without the lock, as HandleFrame takes it itself and the mutex is not recursive.
    for (const auto& f : arrived)
      HandleFrame(f);
    {
      std::lock_guard<std::mutex> lock(lock_);
      int64_t now = NowMs();
      std::vector<Pending> due;
      // During a hold, or without a client, nothing is taken out, so the answers stay queued.
      for (auto it = pending_.begin(); it != pending_.end() && !hold_ && clientFd_ >= 0;) {
        if (it->dueMs <= now) {
          due.push_back(*it);
          it = pending_.erase(it);
        } else {
          ++it;
        }
      }
      for (const auto& p : due) {
        // Enciphered now and not when queued, so the key in force at sending counts; an empty body
        // stays empty.
        std::string body = cipherOn_ && !p.plainBody.empty() ? Encipher(p.plainBody) : p.plainBody;
        SendFrame(p.cmd, p.seq, body);
      }
      // Also serves WaitForFrames: recording a frame does not notify by itself.
      changed_.notify_all();
    }
  }
}

void FakeChatServer::HandleFrame(const Frame& frame) {
  if (frame.cmd == 20) {
    if (answerHeartbeats_) {
      std::lock_guard<std::mutex> lock(lock_);
      // The sequence number is fixed at 300 and not the request's. Sent directly, so holds and
      // delays do not affect heartbeats.
      SendFrame(21, 300, "");
    }
    return;
  }
  std::unique_lock<std::mutex> lock(lock_);
  auto reactor = reactors_.find(frame.cmd);
  if (reactor != reactors_.end()) {
    // The reactor is copied and run without the lock, so it may call the server's own methods and
    // may be replaced while it runs.
    Reactor react = reactor->second;
    lock.unlock();
    Reaction reaction = react(frame);
    lock.lock();
    // Frames of one reaction have non-decreasing due times, and the loop
    // sends due frames in the order they were queued.
    int64_t due = NowMs() + reaction.delayMs;
    // Delays add up: with a delay of 50, a push of 10 before the answer and one of 5 after it,
    // push, answer and second push are due after 60, 60 and 65 ms.
    for (const ReactionPush& push : reaction.pushes) {
      if (!push.beforeAnswer)
        continue;
      due += push.delayMs;
      pending_.push_back({due, push.cmd, push.seq, push.plainBody});
    }
    // The answer carries the request's sequence number, while pushes bring their own.
    if (reaction.answer)
      pending_.push_back({due, reaction.answerCmd, frame.seq, reaction.plainBody});
    for (const ReactionPush& push : reaction.pushes) {
      if (push.beforeAnswer)
        continue;
      due += push.delayMs;
      pending_.push_back({due, push.cmd, push.seq, push.plainBody});
    }
    return;
  }
  auto it = script_.find(frame.cmd);
  // A login gets the built-in answer unless SetNoAnswer was called for command 10; a reaction for
  // 10 has already been taken above. The lock is released because AnswerLogin takes it again.
  if (frame.cmd == 10 && (it == script_.end() || !it->second.none)) {
    lock.unlock();
    AnswerLogin(frame);
    return;
  }
  if (it == script_.end() || it->second.none)
    return;
  pending_.push_back(
      {NowMs() + it->second.delayMs, it->second.answerCmd, frame.seq, it->second.body});
}

void FakeChatServer::AnswerLogin(const Frame& frame) {
  std::lock_guard<std::mutex> lock(lock_);
  ChatV2Pro::Login login;
  std::string error;
  bool decoded = platform::tars::Decode(reinterpret_cast<const uint8_t*>(frame.body.data()),
                                        frame.body.size(), &login, &error) == 0;
  // Only recorded for the test: a wrong token does not change the answer. The expected token is
  // the MD5 in hex of the password followed by the access token.
  lastTokenValid_ = decoded && login.token == Md5Hex(password_ + login.accessToken);
  if (rawLogin_) {
    SendFrame(11, frame.seq, rawLoginBody_);
    return;
  }
  int32_t code = loginCode_;
  // Queued codes are used up first, one per login: after {5, 0} the first login gets 5, the second
  // 0, and the third |loginCode_|.
  if (!queuedLoginCodes_.empty()) {
    code = queuedLoginCodes_.front();
    queuedLoginCodes_.pop_front();
  }
  ChatV2Pro::LoginResp resp;
  resp.code = code;
  resp.message = loginMessage_;
  resp.body.user.nickname = login.nickName;
  resp.body.user.jwId = login.jwId;
  resp.body.platform = login.platform;
  resp.body.cipherType = loginCipherType_;
  std::vector<uint8_t> key(bodyKeyLength_);
  RAND_bytes(key.data(), static_cast<int>(key.size()));
  // Copied before the key is shortened, so the client receives the full length: with 24 bytes it
  // gets 24, while |key_| keeps the first 16.
  std::vector<uint8_t> masked(key);
  // AES-128 keys with the first 16 bytes of a longer key.
  if (key.size() > 16)
    key.resize(16);
  // The password repeats over the key: with 3 characters, byte 4 uses character 1. The same XOR
  // restores the key, and an empty password leaves it unmasked.
  for (size_t i = 0; i < masked.size() && !password_.empty(); ++i)
    masked[i] ^= static_cast<uint8_t>(password_[i % password_.size()]);
  resp.body.maskedKey = masked;
  std::string body;
  platform::tars::Encode(resp, &body, &error);
  // Goes out before the cipher is switched on, so the client can read it without the key it
  // brings. The lock is held throughout, so no push slips in between.
  SendFrame(11, frame.seq, body);
  if (code == 0 && loginCipherType_ == 1) {
    key_ = key;
    cipherOn_ = true;
  }
}

// The caller holds |lock_|, which keeps frames of different threads from mixing. False means no
// client or not all bytes sent.
bool FakeChatServer::SendFrame(uint32_t cmd, uint32_t seq, const std::string& body) {
  if (clientFd_ < 0)
    return false;
  std::string frame = Header(4, cmd, seq, static_cast<uint32_t>(body.size())) + body;
  // MSG_NOSIGNAL turns a write to a closed peer into an error; SIGPIPE would end the test process.
  return send(clientFd_, frame.data(), frame.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(frame.size());
}

// Gives an empty string when enciphering fails.
std::string FakeChatServer::Encipher(const std::string& plain) {
  std::string out;
  AesEcb(true, key_, plain, &out);
  return out;
}

bool FakeChatServer::Decipher(const std::string& in, std::string* out) {
  return AesEcb(false, key_, in, out);
}

void FakeChatServer::SetPassword(const std::string& password) {
  std::lock_guard<std::mutex> lock(lock_);
  password_ = password;
}

void FakeChatServer::QueueLoginCodes(const std::vector<int32_t>& codes) {
  std::lock_guard<std::mutex> lock(lock_);
  queuedLoginCodes_.insert(queuedLoginCodes_.end(), codes.begin(), codes.end());
}

void FakeChatServer::SetLoginAnswer(int32_t code, const std::string& message, int32_t cipherType) {
  std::lock_guard<std::mutex> lock(lock_);
  loginCode_ = code;
  loginMessage_ = message;
  loginCipherType_ = cipherType;
  // Leaves the raw mode of SetRawLoginAnswer. Codes already queued still come first.
  rawLogin_ = false;
}

void FakeChatServer::SetRawLoginAnswer(const std::string& body) {
  std::lock_guard<std::mutex> lock(lock_);
  rawLogin_ = true;
  rawLoginBody_ = body;
}

void FakeChatServer::SetBodyKeyLength(size_t length) {
  std::lock_guard<std::mutex> lock(lock_);
  bodyKeyLength_ = length;
}

std::vector<uint8_t> FakeChatServer::BodyKey() {
  std::lock_guard<std::mutex> lock(lock_);
  return key_;
}

void FakeChatServer::InstallCipher(const std::vector<uint8_t>& key) {
  std::lock_guard<std::mutex> lock(lock_);
  key_ = key;
  // Works without a login, but lasts only until the connection closes or another is accepted.
  cipherOn_ = true;
}

bool FakeChatServer::CipherOn() {
  std::lock_guard<std::mutex> lock(lock_);
  return cipherOn_;
}

void FakeChatServer::SetRawAnswer(uint32_t cmd, uint32_t answerCmd, const std::string& body,
                                  int delayMs) {
  std::lock_guard<std::mutex> lock(lock_);
  Scripted s;
  s.answerCmd = answerCmd;
  s.body = body;
  s.delayMs = delayMs;
  // Replaces the whole entry and so also ends an earlier SetNoAnswer for the command.
  script_[cmd] = s;
}

void FakeChatServer::SetNoAnswer(uint32_t cmd) {
  std::lock_guard<std::mutex> lock(lock_);
  // Creates the entry when there is none. A reaction for the command is looked up first and still
  // answers.
  script_[cmd].none = true;
}

// Sent at once from the caller's thread, past |pending_|, so a hold does not stop it.
bool FakeChatServer::Push(uint32_t cmd, uint32_t seq, const std::string& plainBody, bool encipher) {
  std::lock_guard<std::mutex> lock(lock_);
  std::string body = encipher && cipherOn_ && !plainBody.empty() ? Encipher(plainBody) : plainBody;
  return SendFrame(cmd, seq, body);
}

bool FakeChatServer::SendRaw(const std::string& bytes) {
  std::lock_guard<std::mutex> lock(lock_);
  if (clientFd_ < 0)
    return false;
  return send(clientFd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(bytes.size());
}

int FakeChatServer::CloseNow() {
  std::lock_guard<std::mutex> lock(lock_);
  CloseClient();
  // The total accepted so far; waiting for one more than this finds the client's next connection.
  return connections_;
}

void FakeChatServer::CloseMidFrame() {
  std::lock_guard<std::mutex> lock(lock_);
  if (clientFd_ >= 0) {
    // Announces 100 bytes and sends 10, so the client is still waiting for 90 when the connection
    // ends.
    std::string half = Header(4, 52, 1, 100) + std::string(10, 'x');
    send(clientFd_, half.data(), half.size(), MSG_NOSIGNAL);
  }
  CloseClient();
}

void FakeChatServer::SendVersion5() {
  SendRaw(Header(5, 52, 1, 20));
}

void FakeChatServer::SendHugeLength() {
  // A length near the 32-bit limit: adding the 12 header bytes in 32 bits would wrap round to 4.
  SendRaw(Header(4, 52, 1, 0xFFFFFFF8u));
}

void FakeChatServer::SetRefuseConnections(bool refuse) {
  refuse_ = refuse;
  if (refuse)
    CloseNow();
  // The loop closes or reopens the listener on its next pass; the caller
  // relies on the new state from here on.
  std::unique_lock<std::mutex> lock(lock_);
  // Needs a running loop, as only the loop changes the listener here; after 5 s it returns without
  // telling whether the change happened.
  changed_.wait_for(lock, std::chrono::seconds(5), [&] { return (listenFd_ < 0) == refuse; });
}

bool FakeChatServer::WaitForFrames(uint32_t cmd, size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(lock_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    // Counts every recorded frame and not just those after the call, so frames that came earlier
    // satisfy it at once.
    return static_cast<size_t>(std::count_if(frames_.begin(), frames_.end(),
                                             [&](const Frame& f) { return f.cmd == cmd; })) >=
           count;
  });
}

bool FakeChatServer::WaitForConnections(int count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(lock_);
  // |connections_| counts accepted connections and does not fall when one closes.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return connections_ >= count; });
}

std::vector<FakeChatServer::Frame> FakeChatServer::Frames() {
  std::lock_guard<std::mutex> lock(lock_);
  return frames_;
}

std::vector<FakeChatServer::Frame> FakeChatServer::FramesOf(uint32_t cmd) {
  std::vector<Frame> out;
  // Works on the copy that Frames makes under the lock; holding the lock here as well would
  // deadlock.
  for (const auto& f : Frames()) {
    if (f.cmd == cmd)
      out.push_back(f);
  }
  return out;
}

}  // namespace testing_chat

namespace testing_chat {

void FakeChatServer::SetReaction(uint32_t cmd, Reactor reactor) {
  std::lock_guard<std::mutex> lock(lock_);
  reactors_[cmd] = std::move(reactor);
}

void FakeChatServer::SetHoldAnswers(bool hold) {
  std::lock_guard<std::mutex> lock(lock_);
  // After a release, the next pass of the loop sends whatever is already due, in queue order.
  hold_ = hold;
}

size_t FakeChatServer::HeldCount() {
  std::lock_guard<std::mutex> lock(lock_);
  // Counts all queued answers, including those that merely wait for their delay without a hold.
  return pending_.size();
}

void FakeChatServer::UseDefaultReactions() {
  SetReaction(31, [](const Frame& frame) {
    ChatV2Pro::JoinRoom request;
    Reaction reaction;
    reaction.answerCmd = 32;
    ChatV2Pro::JoinRoomResp answer;
    // A request that cannot be decoded is still answered, with an empty result list, so the client
    // does not wait in vain.
    if (DecodeBody(frame.plainBody, &request)) {
      for (const std::string& room : request.roomIds) {
        ChatV2Pro::RoomResult result;
        result.roomId = room;
        answer.body.results.push_back(result);
      }
    }
    reaction.plainBody = EncodeBody(answer);
    return reaction;
  });
  SetReaction(40, [](const Frame&) {
    Reaction reaction;
    reaction.answerCmd = 41;
    reaction.plainBody = EncodeBody(ChatV2Pro::LeaveRoomResp());
    return reaction;
  });
  // The filler adds one result per room in request order and sets only its id; the other fields
  // keep their defaults.
  SetReaction(50, SendReaction<ChatV2Pro::SendRoomMessage, ChatV2Pro::SendRoomMessageResp>(
                      51, [](const ChatV2Pro::SendRoomMessage& request, auto& results) {
                        for (const std::string& room : request.roomIds) {
                          results.emplace_back();
                          results.back().roomId = room;
                        }
                      }));
  // Same pattern as for rooms, with one result per receiver that names the peer.
  SetReaction(60, SendReaction<ChatV2Pro::SendPeerMessage, ChatV2Pro::SendPeerMessageResp>(
                      61, [](const ChatV2Pro::SendPeerMessage& request, auto& results) {
                        for (const ChatV2Pro::IdEntity& receiver : request.receivers) {
                          results.emplace_back();
                          results.back().peer = receiver;
                        }
                      }));
}

}  // namespace testing_chat
