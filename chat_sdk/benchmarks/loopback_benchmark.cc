// Request/answer round trips through the network service, the kit and the
// fake chat server on 127.0.0.1, plain and enciphered; and the cost of one
// cipher context per frame against a reused one.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NetworkService.h"
#include "ZariWrapper.h"
#include "chat_server/chat_server.h"
#include "component/JWEncry.h"
#include "longlink/kit_log.h"
#include "longlink/stn.h"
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
  int32_t Buf2Resp(uint32_t, void*, const AutoBuffer&, const AutoBuffer&, int32_t&,
                   const int32_t) override {
    return 0;
  }
  int32_t OnTaskEnd(uint32_t, void*, int32_t errorType, int32_t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    ok_ = errorType == 0;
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
};

// One link to a fresh fake server for the run; the answer echoes the size.
class Loopback {
 public:
  Loopback(size_t bodyBytes, bool enciphered) {
    base_chat::log::EnableConsole(false);
    base_chat::log::SetLevel(base_chat::log::kError);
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
    ZariWrapper* engine = ZariWrapper::GetInstance();
    for (int i = 0; i < 2000 && engine->netStatus != 4; ++i)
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

 private:
  testing_chat::FakeChatServer server_;
  NetworkService* service_ = NetworkService::GetInstance();
};

void BM_RoundTrip(benchmark::State& state) {
  const size_t bodyBytes = static_cast<size_t>(state.range(0));
  const bool enciphered = state.range(1) != 0;
  Loopback link(bodyBytes, enciphered);
  const std::string body(bodyBytes, 'r');
  std::vector<double> micros;
  micros.reserve(100000);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto task = std::make_shared<EchoTask>(body);
    NetworkService::GetInstance()->StartTask(task);
    if (!task->Wait()) {
      state.SkipWithError("round trip failed");
      break;
    }
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  if (micros.empty())
    return;
  std::sort(micros.begin(), micros.end());
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(micros.size()), benchmark::Counter::kIsRate);
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  state.SetLabel(enciphered ? "enciphered" : "plain");
}

BENCHMARK(BM_RoundTrip)
    ->Args({100, 0})
    ->Args({100, 1})
    ->Args({4 << 10, 0})
    ->Args({4 << 10, 1})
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

}  // namespace
}  // namespace jw_chat
