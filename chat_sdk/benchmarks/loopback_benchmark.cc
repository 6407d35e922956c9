// Request/answer round trips through the network service, the kit and the
// fake chat server on 127.0.0.1, plain and enciphered, each against the floor
// timed in alternating blocks of the same run, every thread on one processor:
// a plain TCP ping-pong of frames of the same sizes between two threads on
// blocking sockets (the goal's floor), and the same frames handed to a link
// thread and back as the kit's requests are (what the kit adds beyond its own
// wake-ups); and the cost of one cipher context per frame against a reused one.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <json/json.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IMCore/PMSDKCallBack.h"
#include "JWTaskCallBack.h"
#include "NetworkService.h"
#include "ZariWrapper.h"
#include "ZedaZUVConfig.h"
#include "chat_server/chat_server.h"
#include "component/JWEncry.h"
#include "longlink/kit_log.h"
#include "longlink/stn.h"
#include "proto/ChatV2ProNotice.h"
#include "task/CGITask.h"
#include "testing/support/one_processor.h"

namespace jw_chat {
namespace {

using base_chat::AutoBuffer;

constexpr int32_t kRequestCmd = 60;
const std::vector<uint8_t> kKey(16, 0x3c);

class EchoTask : public CGITask {
 public:
  explicit EchoTask(const std::string& body) : body_(body) {
    cmdId = kRequestCmd;
    sendOnly = false;
  }
  bool Req2Buf(uint32_t, void*, AutoBuffer& out, AutoBuffer&, int32_t&, const int32_t) override {
    out.Append(body_);
    return true;
  }
  // The fake server answers a body of the request's size; an answer that could not be deciphered
  // or has another size is a failed round trip, never a timed one.
  int32_t Buf2Resp(uint32_t, void*, const AutoBuffer& in, const AutoBuffer&, int32_t& errorCode,
                   const int32_t) override {
    answeredAt_ = std::chrono::steady_clock::now();
    return errorCode == kAnswerDecipherFailed || in.Length() != body_.size() ? 1 : 0;
  }
  // When the answer reached the task (after it was deciphered), on the kit's thread; read by the
  // caller once Wait returned.
  std::chrono::steady_clock::time_point AnsweredAt() const { return answeredAt_; }
  // Notified after the lock is released: a waiter woken under it would only block again on the
  // mutex, one more hand-off per round trip that the floor does not make. The network service
  // holds the task while this runs.
  int32_t OnTaskEnd(uint32_t, void*, int32_t errorType, int32_t) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
      ok_ = errorType == 0;
    }
    changed_.notify_all();
    return 0;
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return ended_; });
    return ended_ && ok_;
  }

 private:
  const std::string& body_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;
  bool ok_ = false;
  std::chrono::steady_clock::time_point answeredAt_;
};

// One link to a fresh fake server for the run; the answer echoes the size.
class Loopback {
 public:
  Loopback(size_t bodyBytes, bool enciphered) {
    base_chat::log::EnableConsole(false);
    base_chat::log::SetLevel(base_chat::log::kError);
    server_.SetRecordFrames(false);
    server_.Start();
    server_.SetRawAnswer(kRequestCmd, kRequestCmd + 1, std::string(bodyBytes, 'a'));
    base_chat::stn::KitSettings settings;
    settings.connect_timeout_ms = 1000;
    settings.reconnect_delay_ms = 50;
    base_chat::stn::SetKitSettings(settings);
    base_chat::stn::SetNetworkProbe([] { return true; });
    service_->ClearEncry();
    service_->InitNetwork();
    service_->SetLongLinkParam1(60000);
    service_->SetLongLinkParam2(60000);
    service_->SetLongLinkAddress("127.0.0.1", server_.port(), "");
    service_->MakeSureLongLinkConnected();
    // The server drops its cipher when it accepts a connection, so the cipher goes on only once
    // this link is accepted. The engine's status alone does not tell: it still reads connected
    // from the previous run's link.
    server_.WaitForConnections(1, 5000);
    ZariWrapper* engine = ZariWrapper::GetInstance();
    for (int i = 0; i < 2000 && engine->Session().NetStatus() != 4; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (enciphered) {
      service_->SetEncry(1, kKey);
      server_.InstallCipher(kKey);
    }
  }
  ~Loopback() {
    service_->ResetNetwork();
    service_->ClearEncry();
    server_.Stop();
  }

  testing_chat::FakeChatServer& server() { return server_; }

 private:
  testing_chat::FakeChatServer server_;
  NetworkService* service_ = NetworkService::GetInstance();
};

constexpr size_t kFrameHeaderBytes = 12;

bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0)
      return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

bool ReceiveAll(int fd, char* data, size_t size) {
  while (size > 0) {
    const ssize_t got = recv(fd, data, size, 0);
    if (got <= 0)
      return false;
    data += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

// The answering side of a floor: an accepted loopback connection whose thread
// waits in poll() for a frame and writes it back, as the fake chat server does.
// It ends when the client closes, or after 5 s without a frame.
class EchoPeer {
 public:
  explicit EchoPeer(size_t frameBytes) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    SetTimeouts(listener_);
    thread_ = std::thread([this, frameBytes] {
      const int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0)
        return;
      SetTimeouts(fd);
      SetNoDelay(fd);
      std::vector<char> frame(frameBytes);
      size_t got = 0;
      while (true) {
        pollfd readable{fd, POLLIN, 0};
        if (poll(&readable, 1, 5000) != 1)
          break;
        const ssize_t n = recv(fd, frame.data() + got, frame.size() - got, 0);
        if (n <= 0)
          break;
        got += static_cast<size_t>(n);
        if (got < frame.size())
          continue;
        got = 0;
        if (!SendAll(fd, frame.data(), frame.size()))
          break;
      }
      close(fd);
    });
    client_ = socket(AF_INET, SOCK_STREAM, 0);
    if (client_ < 0)
      return;
    SetTimeouts(client_);
    SetNoDelay(client_);
    ok_ = connect(client_, reinterpret_cast<sockaddr*>(&address), length) == 0;
  }

  ~EchoPeer() {
    // The peer's thread ends when the client's side closes.
    if (client_ >= 0) {
      shutdown(client_, SHUT_RDWR);
      close(client_);
    }
    if (thread_.joinable())
      thread_.join();
    if (listener_ >= 0)
      close(listener_);
  }

  bool ok() const { return ok_; }
  int client() const { return client_; }

  static void SetTimeouts(int fd) {
    const timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
  }
  static void SetNoDelay(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  }

 private:
  int listener_ = -1;
  int client_ = -1;
  bool ok_ = false;
  std::thread thread_;
};

// The floor: a plain TCP ping-pong of frames of one size over loopback, laid
// out as the kit's round trip is and woken the same ways. The caller hands the
// request to a link thread through an eventfd and waits on a condition
// variable; the link thread, in epoll_wait as the kit's I/O thread is, writes
// the frame on a non-blocking socket to the echo peer (in poll(), as the fake
// server is), waits in epoll_wait for the answer, reads it and wakes the
// caller: three threads and four wake-ups a round trip, as the kit's. A
// wake-up of a sleeping thread costs more than the bytes of a frame; a floor
// with fewer of them would hold the kit to a path that its way of working (a
// task handed to its thread, an end called back there) cannot take. What the
// kit adds beyond them is what the ratio shows.
//
// The two-thread ping-pong (the caller writing and reading on blocking
// sockets itself, two wake-ups: the floor before) is timed beside it on a
// second connection for reference.
class TcpFloor {
 public:
  explicit TcpFloor(size_t frameBytes)
      : frame_(frameBytes, 'r'),
        directFrame_(frameBytes, 'r'),
        linked_(frameBytes),
        direct_(frameBytes) {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (!linked_.ok() || !direct_.ok() || epoll_ < 0 || wake_ < 0)
      return;
    const int flags = fcntl(linked_.client(), F_GETFL);
    if (flags < 0 || fcntl(linked_.client(), F_SETFL, flags | O_NONBLOCK) != 0)
      return;
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.fd = wake_;
    epoll_event answer{};
    answer.events = EPOLLIN;
    answer.data.fd = linked_.client();
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &wake) != 0 ||
        epoll_ctl(epoll_, EPOLL_CTL_ADD, linked_.client(), &answer) != 0)
      return;
    link_ = std::thread([this] { LinkLoop(); });
    ok_ = true;
  }

  ~TcpFloor() {
    stop_ = true;
    Wake();
    if (link_.joinable())
      link_.join();
    if (wake_ >= 0)
      close(wake_);
    if (epoll_ >= 0)
      close(epoll_);
  }

  bool ok() const { return ok_; }

  // One round trip through the link thread: its microseconds, or -1 when it failed.
  double HandedOff() {
    const auto start = std::chrono::steady_clock::now();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      answered_ = false;
    }
    Wake();
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(5), [&] { return answered_; }) ||
        !answer_ok_)
      return -1;
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
        .count();
  }

  // One round trip written and read by the calling thread itself on blocking
  // sockets (two threads, two wake-ups): microseconds, or -1 when it failed.
  double Direct() {
    const auto start = std::chrono::steady_clock::now();
    if (!SendAll(direct_.client(), directFrame_.data(), directFrame_.size()) ||
        !ReceiveAll(direct_.client(), directFrame_.data(), directFrame_.size()))
      return -1;
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
        .count();
  }

 private:
  void Wake() {
    const uint64_t one = 1;
    if (wake_ >= 0)
      benchmark::DoNotOptimize(write(wake_, &one, sizeof(one)));
  }

  void Answer(bool ok) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      answered_ = true;
      answer_ok_ = ok;
    }
    // Notified after the lock is released, as the kit's task ends: a waiter
    // woken under it would only block again on the mutex.
    changed_.notify_all();
  }

  // Writes the request whole: the socket's buffer holds a frame, and a full
  // one is waited out for at most 5 s.
  bool Send() {
    const int fd = linked_.client();
    size_t sent = 0;
    while (sent < frame_.size()) {
      const ssize_t n = send(fd, frame_.data() + sent, frame_.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<size_t>(n);
        continue;
      }
      pollfd writable{fd, POLLOUT, 0};
      if (n == 0 || errno != EAGAIN || poll(&writable, 1, 5000) != 1)
        return false;
    }
    return true;
  }

  void LinkLoop() {
    const int fd = linked_.client();
    std::vector<char> answer(frame_.size());
    size_t got = 0;
    bool waiting = false;
    bool broken = false;
    while (!stop_) {
      epoll_event events[2];
      const int count = epoll_wait(epoll_, events, 2, 5000);
      if (count < 0 && errno == EINTR)
        continue;
      if (count <= 0) {
        // Five seconds without an answer: the round trip failed.
        if (waiting)
          Answer(false);
        waiting = false;
        continue;
      }
      for (int i = 0; i < count; ++i) {
        if (events[i].data.fd == wake_) {
          uint64_t requests = 0;
          benchmark::DoNotOptimize(read(wake_, &requests, sizeof(requests)));
          if (stop_)
            return;
          if (broken || !Send()) {
            Answer(false);
            continue;
          }
          waiting = true;
          got = 0;
        } else if (!waiting && !broken) {
          // The peer closed (or wrote unasked): the connection is of no more
          // use, and a closed socket left in the set would wake every wait.
          epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
          broken = true;
        }
      }
      // Reads what has come, as the kit reads speculatively before it waits.
      while (waiting) {
        const ssize_t n = recv(fd, answer.data() + got, answer.size() - got, 0);
        if (n < 0 && errno == EAGAIN)
          break;
        if (n <= 0) {
          waiting = false;
          Answer(false);
          break;
        }
        got += static_cast<size_t>(n);
        if (got == answer.size()) {
          waiting = false;
          Answer(true);
        }
      }
    }
  }

  // The link thread's request, and the calling thread's own for Direct.
  std::vector<char> frame_;
  std::vector<char> directFrame_;
  EchoPeer linked_;
  EchoPeer direct_;
  int epoll_ = -1;
  int wake_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread link_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool answered_ = false;
  bool answer_ok_ = false;
};

double P50(std::vector<double>* values) {
  std::sort(values->begin(), values->end());
  return (*values)[values->size() / 2];
}

// The kit's round trips alternate with the floor's in blocks of this many, so
// that both see the same state of the machine: a floor timed in a block of its
// own, before or after, may meet another load or another depth of idle sleep.
constexpr int kBlock = 16;

void BM_RoundTrip(benchmark::State& state) {
  const size_t bodyBytes = static_cast<size_t>(state.range(0));
  const bool enciphered = state.range(1) != 0;
  Loopback link(bodyBytes, enciphered);
  TcpFloor floor(kFrameHeaderBytes + bodyBytes);
  if (!floor.ok()) {
    state.SkipWithError("the TCP ping-pong floor does not connect");
    return;
  }
  // After the link, the server and the floor have made their threads.
  zarn_testing::OneProcessor oneProcessor;
  if (!oneProcessor.ok()) {
    state.SkipWithError("the threads cannot be kept on one processor");
    return;
  }
  const std::string body(bodyBytes, 'r');
  std::vector<double> micros;
  // The two legs of each round trip: from the start to the answer reaching the task (the
  // request written, the server, the kit's thread woken and reading), and from there to the
  // waiting caller running again.
  std::vector<double> toAnswer;
  std::vector<double> toCaller;
  std::vector<double> floorMicros;
  std::vector<double> directMicros;
  micros.reserve(100000);
  toAnswer.reserve(100000);
  toCaller.reserve(100000);
  floorMicros.reserve(100000);
  directMicros.reserve(100000);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto task = std::make_shared<EchoTask>(body);
    NetworkService::GetInstance()->StartTask(task);
    if (!task->Wait()) {
      state.SkipWithError("round trip failed");
      break;
    }
    const auto end = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(end - start).count();
    micros.push_back(seconds * 1e6);
    toAnswer.push_back(std::chrono::duration<double, std::micro>(task->AnsweredAt() - start).count());
    toCaller.push_back(std::chrono::duration<double, std::micro>(end - task->AnsweredAt()).count());
    state.SetIterationTime(seconds);
    if (micros.size() % kBlock != 0)
      continue;
    bool floorOk = true;
    for (int i = 0; i < kBlock && floorOk; ++i) {
      const double handedOff = floor.HandedOff();
      floorOk = handedOff >= 0;
      floorMicros.push_back(handedOff);
    }
    for (int i = 0; i < kBlock && floorOk; ++i) {
      const double direct = floor.Direct();
      floorOk = direct >= 0;
      directMicros.push_back(direct);
    }
    if (!floorOk) {
      state.SkipWithError("the TCP ping-pong floor failed");
      break;
    }
  }
  if (micros.empty() || floorMicros.empty() || directMicros.empty())
    return;
  const double p50 = P50(&micros);
  const double floorP50 = P50(&floorMicros);
  const double directP50 = P50(&directMicros);
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(micros.size()), benchmark::Counter::kIsRate);
  state.counters["median_of"] = static_cast<double>(micros.size());
  state.counters["p50_us"] = p50;
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  state.counters["to_answer_p50_us"] = P50(&toAnswer);
  state.counters["to_caller_p50_us"] = P50(&toCaller);
  // The goal's floor is the plain ping-pong: two threads on blocking sockets.
  // The floor laid out as the kit's round trip shows what the kit adds beyond
  // its own wake-ups.
  state.counters["floor_p50_us"] = directP50;
  state.counters["x_tcp_ping_pong"] = p50 / directP50;
  state.counters["same_layout_p50_us"] = floorP50;
  state.counters["same_layout_p99_us"] =
      floorMicros[std::min(floorMicros.size() - 1, floorMicros.size() * 99 / 100)];
  state.counters["x_same_layout_floor"] = p50 / floorP50;
  state.SetLabel(enciphered ? "enciphered" : "plain");
}

BENCHMARK(BM_RoundTrip)
    ->Args({100, 0})
    ->Args({100, 1})
    ->Args({4 << 10, 0})
    ->Args({4 << 10, 1})
    ->MinTime(0.5)
    ->UseManualTime();

// The shipped cipher makes one context per frame.
void BM_AesContextPerFrame(benchmark::State& state) {
  const std::string plain(static_cast<size_t>(state.range(0)), 'p');
  for (auto _ : state) {
    std::unique_ptr<uint8_t[]> out;
    size_t outLen = 0;
    AesEcbEncrypt(kKey.data(), kKey.size(), reinterpret_cast<const uint8_t*>(plain.data()),
                  plain.size(), out, outLen);
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plain.size()));
}

void BM_AesReusedContext(benchmark::State& state) {
  const std::string plain(static_cast<size_t>(state.range(0)), 'p');
  std::vector<uint8_t> out(plain.size() + 32);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, kKey.data(), nullptr);
  for (auto _ : state) {
    int n1 = 0, n2 = 0;
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nullptr);
    EVP_EncryptUpdate(ctx, out.data(), &n1, reinterpret_cast<const uint8_t*>(plain.data()),
                      static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n1, &n2);
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plain.size()));
}

BENCHMARK(BM_AesContextPerFrame)->Arg(100)->Arg(4 << 10);
BENCHMARK(BM_AesReusedContext)->Arg(100)->Arg(4 << 10);

// Counts what reaches the listener: send answers with their latency from the
// send, and received room messages.
class CountingCallBack : public PMSDKCallBack {
 public:
  void OnSendRoomMessageResp(const JWSendRoomMessageResp& resp) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sentAt_.find(resp.preMsgId);
    if (it != sentAt_.end()) {
      latencies_.push_back(std::chrono::duration<double, std::micro>(
                               std::chrono::steady_clock::now() - it->second)
                               .count());
      sentAt_.erase(it);
    }
    ++answers_;
    changed_.notify_all();
  }
  void OnJoinRoomResp(const JWJoinRoomResp&) override { Count(); }
  void OnRoomChatMessage(const JWRoomChatMessage&) override { Count(); }
  void Sent(int64_t msgId) {
    std::lock_guard<std::mutex> lock(mutex_);
    sentAt_[msgId] = std::chrono::steady_clock::now();
  }
  bool WaitForAnswers(int64_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return answers_ >= count; });
  }
  bool WaitForOthers(int64_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return others_ >= count; });
  }
  std::vector<double> TakeLatencies() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<double> taken;
    taken.swap(latencies_);
    return taken;
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_ = 0;
    others_ = 0;
  }

 private:
  void Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++others_;
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int64_t, std::chrono::steady_clock::time_point> sentAt_;
  std::vector<double> latencies_;
  int64_t answers_ = 0;
  int64_t others_ = 0;
};

// The engine joined to one room over a plain loopback link, its answers and
// pushes delivered to a counting listener.
class JoinedEngine {
 public:
  JoinedEngine() : link_(0, false), delivery_(std::make_shared<JWTaskCallBack>(&callBack_)) {
    link_.server().UseDefaultReactions();
    engine_->SetCallBack(delivery_);
    NetworkService::GetInstance()->AddPushCmd(52, delivery_.get());
    engine_->JoinChatRooms({"A"}, 1);
    ok_ = callBack_.WaitForOthers(1);
  }
  ~JoinedEngine() {
    NetworkService::GetInstance()->AddPushCmd(52, nullptr);
    engine_->SetCallBack(nullptr);
    engine_->LeaveChatRooms({});
  }
  bool ok() const { return ok_; }
  testing_chat::FakeChatServer& server() { return link_.server(); }
  CountingCallBack& callBack() { return callBack_; }
  ZariWrapper* engine() { return engine_; }

 private:
  Loopback link_;
  CountingCallBack callBack_;
  std::shared_ptr<JWTaskCallBack> delivery_;
  ZariWrapper* engine_ = ZariWrapper::GetInstance();
  bool ok_ = false;
};

std::string RoomMessageBody(int64_t seq) {
  ChatV2Pro::RecvRoomMessage msg;
  msg.priority = 1;
  msg.msgId = seq;
  msg.roomId = "A";
  msg.from.nickname = "other";
  msg.content = "pushed";
  msg.unitSeqId = seq;
  msg.unitPrevSeqId = seq - 1;
  return testing_chat::FakeChatServer::EncodeBody(msg);
}

// 1000 room messages sent and answered through the engine; compare with
// BM_RoundTrip's bare request/answer frames of the same run (whose threads
// keep to one processor, where these spread).
void BM_LoopbackRoomSend(benchmark::State& state) {
  JoinedEngine joined;
  if (!joined.ok()) {
    state.SkipWithError("join failed");
    return;
  }
  constexpr int kMessages = 1000;
  int64_t total = 0;
  for (auto _ : state) {
    joined.callBack().Reset();
    for (int i = 0; i < kMessages; ++i) {
      int64_t msgId = 0;
      // The id is known only once the send returns; the answer cannot come
      // before the send is recorded because the link is slower than this.
      joined.engine()->SendRoomMessage({"A"}, "benchmark", 0, msgId);
      joined.callBack().Sent(msgId);
    }
    if (!joined.callBack().WaitForAnswers(kMessages)) {
      state.SkipWithError("answers missing");
      return;
    }
    total += kMessages;
  }
  std::vector<double> micros = joined.callBack().TakeLatencies();
  std::sort(micros.begin(), micros.end());
  state.counters["msgs_per_s"] = benchmark::Counter(static_cast<double>(total),
                                                    benchmark::Counter::kIsRate);
  if (!micros.empty()) {
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  }
}
BENCHMARK(BM_LoopbackRoomSend)->Iterations(3)->UseRealTime();

// Baseline: the same pushes routed to an observer that only counts them.
class CountingObserver : public PushObserver {
 public:
  void OnPush(uint64_t, uint32_t, uint32_t, const AutoBuffer&, const AutoBuffer&) override {
    ++count;
  }
  std::atomic<int64_t> count{0};
};

void BM_BarePushRouting(benchmark::State& state) {
  JoinedEngine joined;
  testing_chat::FakeChatServer& server = joined.server();
  CountingObserver observer;
  NetworkService::GetInstance()->AddPushCmd(52, &observer);
  constexpr int kPushes = 10000;
  int64_t total = 0;
  const std::string body = RoomMessageBody(1);
  for (auto _ : state) {
    observer.count = 0;
    for (int i = 0; i < kPushes; ++i)
      server.Push(52, 0, body, false);
    for (int i = 0; i < 30000 && observer.count < kPushes; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    total += observer.count;
  }
  NetworkService::GetInstance()->AddPushCmd(52, nullptr);
  state.counters["msgs_per_s"] =
      benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
  state.SetLabel("against BM_PushedRoomMessages");
}
BENCHMARK(BM_BarePushRouting)->Iterations(2)->UseRealTime();

// 10000 pushed room messages decoded, acknowledged and delivered, with
// message pulling off (0) and on (1).
void BM_PushedRoomMessages(benchmark::State& state) {
  Json::Value settings(Json::objectValue);
  settings["msg_pull_enable"] = static_cast<int>(state.range(0));
  ZariWrapper::GetInstance()->parseSdkConfig(settings);
  constexpr int kPushes = 10000;
  int64_t seq = 1;
  int64_t total = 0;
  {
    JoinedEngine joined;
    if (!joined.ok()) {
      state.SkipWithError("join failed");
      return;
    }
    for (auto _ : state) {
      joined.callBack().Reset();
      for (int i = 0; i < kPushes; ++i, ++seq)
        joined.server().Push(52, 0, RoomMessageBody(seq), false);
      if (!joined.callBack().WaitForOthers(kPushes)) {
        state.SkipWithError("messages missing");
        break;
      }
      total += kPushes;
    }
  }
  ZariWrapper::GetInstance()->Sync().Clear();
  ZariWrapper::GetInstance()->parseSdkConfig(Json::Value(Json::objectValue));
  state.counters["msgs_per_s"] =
      benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
  state.SetLabel(state.range(0) ? "pulling on" : "pulling off");
}
BENCHMARK(BM_PushedRoomMessages)->Arg(0)->Arg(1)->Iterations(2)->UseRealTime();


}  // namespace
}  // namespace jw_chat
