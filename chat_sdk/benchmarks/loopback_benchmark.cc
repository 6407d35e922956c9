// Request/answer round trips through the network service, the kit and the
// fake chat server on 127.0.0.1, plain and enciphered, each against the floor
// of the same run: a plain TCP ping-pong of frames of the same sizes between
// two threads on blocking sockets; and the cost of one cipher context per
// frame against a reused one.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <json/json.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <chrono>
#include <condition_variable>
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

// p50 in microseconds of `count` round trips of one frame each way over
// loopback TCP, one thread each side; 0 when the sockets fail. Every socket
// has a 5 s time-out, so a lost peer ends the run instead of hanging it.
double TcpPingPongP50(size_t frameBytes, size_t count) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener >= 0)
      close(listener);
    return 0;
  }
  const timeval timeout{5, 0};
  auto prepare = [&](int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
  };
  setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  std::thread echo([&] {
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0)
      return;
    prepare(fd);
    std::vector<char> frame(frameBytes);
    while (ReceiveAll(fd, frame.data(), frame.size()) &&
           SendAll(fd, frame.data(), frame.size())) {
    }
    close(fd);
  });
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  std::vector<double> micros;
  if (client >= 0) {
    prepare(client);
    if (connect(client, reinterpret_cast<sockaddr*>(&address), length) == 0) {
      std::vector<char> frame(frameBytes, 'r');
      micros.reserve(count);
      for (size_t i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!SendAll(client, frame.data(), frame.size()) ||
            !ReceiveAll(client, frame.data(), frame.size()))
          break;
        micros.push_back(std::chrono::duration<double, std::micro>(
                             std::chrono::steady_clock::now() - start)
                             .count());
      }
    }
    shutdown(client, SHUT_RDWR);
    close(client);
  }
  echo.join();
  close(listener);
  if (micros.size() < count)
    return 0;
  std::sort(micros.begin(), micros.end());
  return micros[micros.size() / 2];
}

void BM_RoundTrip(benchmark::State& state) {
  const size_t bodyBytes = static_cast<size_t>(state.range(0));
  const bool enciphered = state.range(1) != 0;
  Loopback link(bodyBytes, enciphered);
  const std::string body(bodyBytes, 'r');
  std::vector<double> micros;
  // The two legs of each round trip: from the start to the answer reaching the task (the
  // request written, the server, the kit's thread woken and reading), and from there to the
  // waiting caller running again.
  std::vector<double> toAnswer;
  std::vector<double> toCaller;
  micros.reserve(100000);
  toAnswer.reserve(100000);
  toCaller.reserve(100000);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto task = std::make_shared<EchoTask>(body);
    NetworkService::GetInstance()->StartTask(task);
    if (!task->Wait()) {
      state.SkipWithError("round trip failed");
      break;
    }
    const auto end = std::chrono::steady_clock::now();
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    toAnswer.push_back(std::chrono::duration<double, std::micro>(task->AnsweredAt() - start).count());
    toCaller.push_back(std::chrono::duration<double, std::micro>(end - task->AnsweredAt()).count());
  }
  if (micros.empty())
    return;
  std::sort(micros.begin(), micros.end());
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(micros.size()), benchmark::Counter::kIsRate);
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  std::sort(toAnswer.begin(), toAnswer.end());
  std::sort(toCaller.begin(), toCaller.end());
  state.counters["to_answer_p50_us"] = toAnswer[toAnswer.size() / 2];
  state.counters["to_caller_p50_us"] = toCaller[toCaller.size() / 2];
  const double floor =
      TcpPingPongP50(kFrameHeaderBytes + bodyBytes, std::max<size_t>(micros.size(), 1000));
  if (floor <= 0) {
    state.SkipWithError("the TCP ping-pong floor failed");
    return;
  }
  state.counters["floor_p50_us"] = floor;
  state.counters["x_tcp_ping_pong"] = micros[micros.size() / 2] / floor;
  state.SetLabel(enciphered ? "enciphered" : "plain");
}

BENCHMARK(BM_RoundTrip)
    ->Args({100, 0})
    ->Args({100, 1})
    ->Args({4 << 10, 0})
    ->Args({4 << 10, 1})
    ->MinTime(0.5)
    ->UseRealTime();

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
  JoinedEngine() : link_(0, false), delivery_(&callBack_) {
    link_.server().UseDefaultReactions();
    engine_->SetCallBack(&delivery_);
    NetworkService::GetInstance()->AddPushCmd(52, &delivery_);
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
  JWTaskCallBack delivery_;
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
// BM_RoundTrip's bare request/answer frames of the same run.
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
