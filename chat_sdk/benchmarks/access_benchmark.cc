// Benchmarks of the access path, each against a baseline in the same run:
// - the report path under flood: PushMsg latency from 8 threads while the
//   batch loop packs its passes, against a bare mutex-guarded list;
// - one GET through the transfer handles, against a bare curl_easy_perform;
// - the CDN probe, 50 URLs x 50 attempts, against one single attempt, with
//   the share of its time spent in the progress function's mutex.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "../tests/api/quillet_test_support.h"
#include "CDNQulityTest.h"
#include "CURLHandle.h"
#include "ZariWrapper.h"
#include "jw_chat/PMChatClient.h"
#include "task/LogHandle.h"
#include "testing/http/http_test_server.h"

namespace jw_chat {
namespace {

using Clock = std::chrono::steady_clock;

const char kMessage[] = "{\"code\":611,\"msg\":\"a report message of a typical length\"}";

void ReportPercentiles(benchmark::State& state, std::vector<int64_t>& samples) {
  if (samples.empty())
    return;
  std::sort(samples.begin(), samples.end());
  state.counters["p50_ns"] = static_cast<double>(samples[samples.size() / 2]);
  state.counters["p99_ns"] = static_cast<double>(samples[samples.size() * 99 / 100]);
}

// Baseline: the same pushes into a bare mutex-guarded list, bounded alike.
void BM_BareListPush(benchmark::State& state) {
  static std::mutex lock;
  static std::deque<std::string> list;
  std::vector<int64_t> samples;
  for (auto _ : state) {
    const auto start = Clock::now();
    {
      std::lock_guard<std::mutex> guard(lock);
      if (list.size() > 500)
        list.pop_front();
      list.push_back(kMessage);
    }
    samples.push_back((Clock::now() - start).count());
  }
  ReportPercentiles(state, samples);
}
BENCHMARK(BM_BareListPush)->Threads(8)->UseRealTime();

// PushMsg while the batch loop packs passes of up to 500 messages (the
// uploads fail at once: no log server is set), so producers never wait on
// the network.
void BM_PushMsgUnderBatching(benchmark::State& state) {
  // One log for every run; thread 0 starts it before its loop and stops it
  // after, so no transfer handle outlives the run (an engine released later
  // waits for every handle to be gone).
  static LogHandle log;
  if (state.thread_index() == 0) {
    LogHandle::batchPollMs = 1;
    log.ApplyConfig(500, 500, 500);
    log.Start();
  }
  std::vector<int64_t> samples;
  for (auto _ : state) {
    const auto start = Clock::now();
    log.PushMsg(kMessage);
    samples.push_back((Clock::now() - start).count());
  }
  ReportPercentiles(state, samples);
  if (state.thread_index() == 0) {
    log.Stop();
    LogHandle::batchPollMs = 100;
  }
}
BENCHMARK(BM_PushMsgUnderBatching)->Threads(8)->UseRealTime();

zarn_testing::HttpTestServer& Server() {
  static zarn_testing::HttpTestServer* server = [] {
    auto* created = new zarn_testing::HttpTestServer();
    created->Start();
    created->Serve("GET", "/g", zarn_testing::HttpResponse::Text(200, "{\"stat\":0}"));
    created->Serve("OPTIONS", "/o", zarn_testing::HttpResponse::Text(200, ""));
    return created;
  }();
  return *server;
}

size_t Discard(char*, size_t size, size_t count, void*) {
  return size * count;
}

void BM_BareEasyPerform(benchmark::State& state) {
  const std::string url = Server().Url("/g");
  CURL* curl = curl_easy_init();
  for (auto _ : state) {
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
    if (curl_easy_perform(curl) != CURLE_OK)
      state.SkipWithError("transfer failed");
  }
  curl_easy_cleanup(curl);
}
BENCHMARK(BM_BareEasyPerform)->UseRealTime();

void BM_GetThroughHandles(benchmark::State& state) {
  const std::string url = Server().Url("/g");
  CURLHandle easy;
  CURLMHandle multi;
  for (auto _ : state) {
    std::string response;
    std::map<std::string, std::string> headers;
    easy.GetData(response, url, headers);
    multi.AddHandle(easy.Easy());
    double lookup = 0;
    if (multi.StartGET(lookup) != 0)
      state.SkipWithError("transfer failed");
    multi.RemoveHandle(easy.Easy());
  }
}
BENCHMARK(BM_GetThroughHandles)->UseRealTime();

// One probe request through the client; returns once its answer arrived.
void RunProbe(PMChatClient* client,
              testing_support::RecordingListener& listener,
              size_t urls,
              uint32_t times) {
  PMArray<std::string> list;
  for (size_t i = 0; i < urls; ++i)
    list.append(Server().Url("/o?u=" + std::to_string(i)));
  const size_t before = listener.Count("OnCDNQulityTestResult");
  client->StartCDNQulityTest(list, times, 5000);
  listener.WaitForCount("OnCDNQulityTestResult", before + 1, std::chrono::seconds(60));
}

void BM_CdnProbe(benchmark::State& state) {
  static testing_support::RecordingListener listener;
  PMChatClient* client = PMChatClientFactory::GetInstance();
  client->SetListener(&listener);
  const size_t urls = static_cast<size_t>(state.range(0));
  const uint32_t times = static_cast<uint32_t>(state.range(1));
  CDNQulityTest::progressLockNs = 0;
  CDNQulityTest::progressCalls = 0;
  CDNQulityTest::timeProgressForTesting = true;
  int64_t totalNs = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    RunProbe(client, listener, urls, times);
    totalNs += (Clock::now() - start).count();
  }
  CDNQulityTest::timeProgressForTesting = false;
  // The share is of the attempts' summed time: every attempt runs at once.
  state.counters["progress_calls"] = static_cast<double>(CDNQulityTest::progressCalls.load());
  state.counters["progress_lock_share_of_wall"] =
      totalNs > 0 ? static_cast<double>(CDNQulityTest::progressLockNs.load()) / totalNs : 0;
  PMChatClientFactory::ReleaseInstance();
}
BENCHMARK(BM_CdnProbe)->Args({1, 1})->Args({50, 50})->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace jw_chat
