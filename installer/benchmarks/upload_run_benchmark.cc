// One install log upload run of the real libSorbel.so with a 1 MB install upload log into the
// loopback object store (credentials, put, registration, record), beside a bare PUT of the same
// bytes through the core transport, measured in the same run.
#include <sys/stat.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "platform/base/clock.h"
#include "platform/http/http_transport.h"
#include "src/settings/builtin_settings.h"
#include "testing/core_services/sls_sink.h"
#include "testing/http/http_test_server.h"
#include "testing/installer_engine/installer_engine.h"
#include "testing/oss/loopback_object_store.h"
#include "testing/oss/sts_fixture.h"
#include "testing/support/temp_folder.h"
#include "uploader/common/upload_protocol.h"

namespace {

// Both benchmarks report throughput from this size, so it must equal the bytes that LogBytes()
// really returns.
constexpr size_t kLogBytes = 1024 * 1024;
const char kSigningKey[] = "BenchSigningKey00000023";

// Each line carries the text's length so far, so no two full lines are alike. The loop ends past
// the limit and resize() cuts back to exactly kLogBytes, which can leave the last line partial.
std::string LogBytes() {
  std::string text;
  while (text.size() < kLogBytes)
    text += "2021-03-05 14:07:09    [LogInfo]: copying file " + std::to_string(text.size()) +
            "\r\n";
  text.resize(kLogBytes);
  return text;
}

// Members are destroyed in reverse order: the sink and store go before the server, and the
// environment before the two temporary folders whose paths it was given.
struct Service {
  zarn_testing::TempFolder plugins;
  zarn_testing::TempFolder tmp;
  zarn_testing::ScopedEnvironment environment;
  zarn_testing::OssTestCredentials credentials;
  zarn_testing::HttpTestServer server{zarn_testing::HttpTestServer::Scheme::kHttps};
  std::unique_ptr<zarn_testing::LoopbackObjectStore> store;
  zarn_testing::StsFixture sts;
  std::unique_ptr<zarn_testing::SlsSink> sink;
  std::string ca;
  std::string log = LogBytes();

  // The order of steps matters: the port, the endpoint and the certificate files must exist before
  // the token answer and app.json are built from them.
  Service() {
    fprintf(stderr, "starting the loopback services...\n");
    // 3600 * 1000 ms puts the expiry one hour ahead of the clock that the store is also given.
    credentials.expires_at_ms = platform::base::SystemClock()->NowMs() + 3600 * 1000;
    store =
        std::make_unique<zarn_testing::LoopbackObjectStore>(platform::base::SystemClock(), credentials);
    server.Start();
    store->Install(&server);
    sts.Install(&server, "POST", "/tool/sts/gettoken");
    // The token answer carries the store's own credentials and names this same server as
    // OssServer, so an upload that follows it lands in the loopback store.
    sts.SetDefaultAnswer(R"({"status":"200","AccessKeyId":")" + credentials.access_key_id +
                         R"(","AccessKeySecret":")" + credentials.access_key_secret +
                         R"(","SecurityToken":")" + credentials.security_token +
                         R"(","Expiration":"later","OssBucket":"bkt","OssServer":"127.0.0.1:)" +
                         std::to_string(server.port()) + "\"}");
    server.Handle("POST", "/tool/clientdebugfilesave", [](const zarn_testing::HttpRequest&) {
      return zarn_testing::HttpResponse::Text(200, R"({"status":1})", "application/json");
    });
    server.Handle("PUT", "/bare", [](const zarn_testing::HttpRequest&) {
      return zarn_testing::HttpResponse::Text(200, "", "text/plain");
    });
    // The sink gets the built-in keys, which the app.json written below does not override.
    const settings::BuiltinSettings builtins;
    sink = std::make_unique<zarn_testing::SlsSink>(builtins.sls_access_key_id,
                                              builtins.sls_access_key_secret,
                                              builtins.record_aes_key, builtins.record_aes_iv);
    sink->Start();
    server.WriteCaCertificate(plugins.Path("ca_service.pem"));
    sink->WriteCaCertificate(plugins.Path("ca_sink.pem"));
    // The server and the sink each write their own certificate, while app.json names a single
    // ca_bundle, so the two are joined in one file.
    ca = plugins.WriteFile("ca.pem",
                           plugins.ReadFile("ca_service.pem") + plugins.ReadFile("ca_sink.pem"));
    plugins.WriteFile("app.json", "{\"sls_log_end_point\": \"" + sink->Endpoint() +
                                      "\", \"ca_bundle\": \"" + ca +
                                      "\", \"install_api_production_url\": \"" +
                                      server.BaseUrl() + "/\", " +
                                      "\"uploader_credential_signing_key\": \"" + kSigningKey +
                                      "\"}");
    // The stream is a local of the constructor, so the copied library is flushed and closed before
    // a benchmark loads it.
    std::ifstream in(SORBEL_LIBRARY, std::ios::binary);
    std::ofstream out(plugins.Path("libSorbel.so"), std::ios::binary);
    out << in.rdbuf();
    environment.Set("TMPDIR", tmp.path());
    // The XDG rules want the runtime folder open to its owner alone, hence 0700.
    mkdir(tmp.Path("run").c_str(), 0700);
    environment.Set("XDG_RUNTIME_DIR", tmp.Path("run"));
  }
};

void BM_InstallUploadRun(benchmark::State& state) {
  Service service;
  zarn_testing::InstallerEngine engine;
  const std::string sorbel = service.plugins.Path("libSorbel.so");
  engine.Push(service.tmp.path() + "/");
  engine.Call(sorbel, "uploadlog");
  // Counted by hand for comparison with the stored keys after the loop: 5 runs must leave 6 keys,
  // which also needs a separate key for each run.
  size_t runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The log is written anew before each run, outside the measured time, so that each one starts
    // from the full 1 MB.
    service.tmp.WriteFile("qebzx_install_upload.log", service.log);
    state.ResumeTiming();
    engine.Call(sorbel, "doUpload");
    ++runs;
  }
  engine.End();
  // The installer's end runs once more, with the process-name line it writes.
  if (service.store->Keys("bkt").size() != runs + 1)
    state.SkipWithError("a run stored nothing");
  state.SetBytesProcessed(state.iterations() * kLogBytes);
}
// Real time is measured because CPU time would leave out the waiting on the network.
BENCHMARK(BM_InstallUploadRun)->Unit(benchmark::kMillisecond)->UseRealTime();

// Builds the same Service as the upload run, so the server and the bytes match, but uses only the
// server, the log and the CA bundle.
void BM_BarePutBaseline(benchmark::State& state) {
  Service service;
  for (auto _ : state) {
    net::HttpRequest request;
    request.method = "PUT";
    request.url = service.server.BaseUrl() + "/bare";
    request.body = service.log;
    request.ca_bundle = service.ca;
    request.connect_timeout_ms = 10000;
    request.total_timeout_ms = 30000;
    net::HttpResponse response;
    if (net::PerformHttpRequest(request, &response) != net::kHttpOk)
      state.SkipWithError("the PUT failed");
  }
  state.SetBytesProcessed(state.iterations() * kLogBytes);
}
BENCHMARK(BM_BarePutBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
