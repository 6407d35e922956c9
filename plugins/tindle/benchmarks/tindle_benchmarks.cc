// Tindle's costs: evaluations per second with 1, 3 and 6 jobs at once (ratio
// to one), base64 decoding of a 60 s recording against memcpy of the same
// bytes, and a 2 MB PutObject to the loopback store against a bare PUT.
#include <benchmark/benchmark.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/base64.h"
#include "platform/base/json.h"
#include "platform/http/http_transport.h"
#include "platform/oss/oss_client.h"
#include "plugins/scaffold/extension_context.h"
#include "plugins/tindle/voice_extension_engine.h"
#include "testing/http/http_test_server.h"
#include "testing/oss/loopback_object_store.h"
#include "testing/support/fake_clock.h"
#include "testing/support/fake_extension_host.h"
#include "testing/support/recording_callbacks.h"
#include "testing/support/temp_folder.h"
#include "tools/packtool/toy_assess.h"
#include "tools/packtool/toy_pack.h"

namespace {

// The steady clock never jumps back, so a span cannot come out negative.
double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Makes 32000 bytes per second, so 60 s give 1,920,000 bytes. The contents depend on the index
// alone (bytes 0, 1 and 2 are 00, 9E and 3C), which keeps runs comparable without a stored file.
std::string Recording(double seconds) {
  std::string bytes(static_cast<size_t>(seconds * 32000), '\0');
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>((i * 2654435761u) >> 24);
  return bytes;
}

// Decoding and copying alternate within one iteration, so both sums cover the same number of
// rounds and similar machine load. The ratio is taken from the sums, not from the time the library
// reports, which includes both.
void BM_Base64Decode(benchmark::State& state) {
  const std::string bytes = Recording(60.0);
  const std::string text = platform::base::Base64Encode(bytes);
  // Sized and filled before the loop, so the timed copy does not pay for allocating its target.
  std::string copy(bytes.size(), '\0');
  double decode = 0.0, memcpy_time = 0.0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(platform::base::Base64DecodeUntilInvalid(text));
    decode += Seconds(start);
    start = std::chrono::steady_clock::now();
    std::memcpy(&copy[0], bytes.data(), bytes.size());
    benchmark::ClobberMemory();
    memcpy_time += Seconds(start);
  }
  // 1,920,000 bytes become 2,560,000 characters, shown as 2.56.
  state.counters["text_mb"] = text.size() / 1e6;
  state.counters["to_memcpy"] = memcpy_time > 0 ? decode / memcpy_time : 0.0;
}
BENCHMARK(BM_Base64Decode)->Unit(benchmark::kMillisecond);

void BM_PutObject(benchmark::State& state) {
  zarn_testing::TempFolder temp;
  zarn_testing::HttpTestServer server(zarn_testing::HttpTestServer::Scheme::kHttps);
  if (server.Start() != zarn_testing::HttpTestServer::kOk) {
    // The loop has not started and the SDK is not initialised yet, so returning here leaves
    // nothing to shut down.
    state.SkipWithError("no loopback server");
    return;
  }
  const std::string ca = temp.path() + "/ca.pem";
  server.WriteCaCertificate(ca);
  zarn_testing::FakeClock clock;
  zarn_testing::OssTestCredentials credentials;
  // One hour ahead on the fake clock that the store and the client share. Nothing here advances
  // that clock, so the credentials stay valid however long the benchmark runs.
  credentials.expires_at_ms = clock.NowMs() + 3600000;
  zarn_testing::LoopbackObjectStore store(&clock, credentials);
  store.Install(&server);
  // Answers without looking at the body, which leaves the transfer itself as the baseline.
  server.Handle("PUT", "/bare", [](const zarn_testing::HttpRequest&) {
    return zarn_testing::HttpResponse::Text(200, "");
  });
  platform::oss::InitializeSdk();
  platform::oss::ClientConfiguration configuration;
  configuration.ca_bundle = ca;
  configuration.clock = &clock;
  const platform::oss::OssClient client("127.0.0.1:" + std::to_string(server.port()),
                                        credentials.access_key_id, credentials.access_key_secret,
                                        credentials.security_token, configuration);
  // 62.5 times 32000 is 2,000,000 bytes.
  const std::string bytes = Recording(62.5);  // 2 MB
  double put = 0.0, bare = 0.0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    const platform::oss::OssOutcome outcome = client.PutObject("voice", "bench.wav", bytes);
    if (!outcome.ok) {
      state.SkipWithError(("the store refused the object: " + outcome.code + " " +
                           outcome.message).c_str());
      // Leaves the loop rather than the function, so that ShutdownSdk below still runs. The failed
      // round is added to neither sum.
      break;
    }
    put += Seconds(start);
    // Built between the two timed spans, so copying the 2 MB body into the request counts for
    // neither.
    net::HttpRequest request;
    request.method = "PUT";
    request.url = server.Url("/bare");
    request.body = bytes;
    request.ca_bundle = ca;
    net::HttpResponse response;
    start = std::chrono::steady_clock::now();
    net::PerformHttpRequest(request, &response);
    bare += Seconds(start);
  }
  state.counters["to_bare_put"] = bare > 0 ? put / bare : 0.0;
  platform::oss::ShutdownSdk();
}
BENCHMARK(BM_PutObject)->Unit(benchmark::kMillisecond);

// Evaluations of a 3 s reading, |jobs| at once per round, through the page
// method; uploads fail at once (nothing answers the credential address).
void BM_Evaluations(benchmark::State& state) {
  zarn_testing::TempFolder temp;
  const std::string module = temp.path() + "/extensions/tn/Tindle/1/";
  // Made before the pack is moved, because rename does not create missing folders.
  std::filesystem::create_directories(module + "module");
  packtool::ToyPackFiles files;
  std::string error;
  if (!packtool::WriteToyPack(temp.path(), &files, &error, true)) {
    state.SkipWithError("no toy pack");
    return;
  }
  std::filesystem::rename(files.pack, module + tindle::kModulePack);
  zarn_testing::FakeClock clock;
  // Waits made through this sleeper return at once, so they add nothing to the measured time. It
  // is declared before the engine and so outlives it.
  struct NoWait : platform::base::Sleeper {
    void Sleep(int64_t, const std::function<bool()>&) override {}
  } no_wait;
  tindle::VoiceSeams seams;
  seams.sleeper = &no_wait;
  seams.module_folder = module;
  seams.program_folder = temp.path();
  // Set before the engine is constructed, so that it starts with the toy pack's folders and the
  // sleeper above.
  tindle::SetVoiceSeamsForTesting(seams);
  zarn_testing::FakeExtensionHost host;
  ExtensionContext context;
  context.Attach(&host, &host.events());
  tindle::VoiceExtensionEngine engine;
  engine.Initialize(&context);
  zarn_testing::RecordingMethodCallback init;
  engine.DispatchMethod("ModuleInit", R"({"token":"token: a","serverHost":"https://127.0.0.1:9/"})",
                        &init);
  const std::vector<int16_t> reading = packtool::ToyReadingOfWords(
      packtool::ToyAssessEnglish(), {"AM", "OU", "IE", "MO"}, 51);
  Json::Value p(Json::objectValue);
  // The samples go in as raw bytes, two for each 16-bit sample, hence the doubled size.
  p["buf"] = platform::base::Base64Encode(
      std::string(reinterpret_cast<const char*>(reading.data()), reading.size() * 2));
  p["len"] = 0;
  p["text"] = "am ou ie mo";
  p["id"] = "b";
  p["fileName"] = "b.wav";
  p["language"] = 1;
  // Written out now because |p| is reused: the Chinese request replaces the audio, text and
  // language and keeps the id and file name.
  const std::string english = platform::base::WriteCompactJson(p);
  const std::vector<int16_t> chinese_reading = packtool::ToyReadingOfWords(
      packtool::ToyAssessChinese(), {"\xE4\xBD\xA0", "\xE5\xA5\xBD"}, 52);
  p["buf"] = platform::base::Base64Encode(std::string(
      reinterpret_cast<const char*>(chinese_reading.data()), chinese_reading.size() * 2));
  // The same two words as in the reading, joined without a space and spelled as UTF-8 bytes.
  p["text"] = "\xE4\xBD\xA0\xE5\xA5\xBD";
  p["language"] = 0;
  const std::string chinese = platform::base::WriteCompactJson(p);
  const int jobs = static_cast<int>(state.range(0));
  // A running total over all rounds, since the wait below is given the total and not the round's
  // share: with 3 jobs it waits for 3, then 6, then 9.
  size_t done = 0;
  double elapsed = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // With 6 jobs, numbers 0, 2 and 4 are English and 1, 3 and 5 Chinese; with 1 or 3 jobs all are
    // English. The whole batch is dispatched before any waiting, so the jobs can overlap.
    for (int j = 0; j < jobs; ++j) {
      zarn_testing::RecordingMethodCallback callback;
      // Six at once need both languages: three decoders each.
      engine.DispatchMethod("Evaluation", jobs > 3 && j % 2 ? chinese : english, &callback);
    }
    done += static_cast<size_t>(jobs);
    host.events().WaitForEvents(done, std::chrono::seconds(120));
    elapsed += Seconds(start);
  }
  // Throughput over the whole run: 10 rounds of 3 jobs in 6 s give 5 per second.
  state.counters["evaluations_per_s"] = elapsed > 0 ? done / elapsed : 0.0;
  // The engine is shut down while its context is still attached to the host.
  engine.UnInitialize();
  context.Detach();
  // Puts default seams back, as the ones set above point to a local sleeper and a temporary folder
  // that end with this function.
  tindle::SetVoiceSeamsForTesting(tindle::VoiceSeams());
}
// Real time is used because the calling thread mostly waits for events; its CPU time would say
// little about the work and would make the library choose far too many iterations.
BENCHMARK(BM_Evaluations)->Arg(1)->Arg(3)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
