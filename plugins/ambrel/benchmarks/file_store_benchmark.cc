// The page's file store: WriteFile calls per second from 1, 4 and 16 page
// threads, on one file and spread over 100 files, against plain appends with
// write(); ReadFile latency under that load with its order checked; the
// resident memory of 100 open writers.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugins/ambrel/ambrel_util.h"
#include "plugins/ambrel/default_extension_engine_win.h"
#include "plugins/scaffold/extension_context.h"
#include "testing/support/fake_extension_host.h"
#include "testing/support/recording_callbacks.h"
#include "testing/support/temp_folder.h"

namespace {

// One engine for the whole run, as one plug-in serves every page thread.
struct Store {
  Store() {
    zarn_testing::RemoveAtExit(program);
    zarn_testing::RemoveAtExit(data);
    program.WriteFile("app.json", "{\"pn\": \"p\", \"tn\": \"t\", \"server_url\": \"http://127.0.0.1:1\"}");
    ems::DefaultExtensionEngine::Options options;
    options.data_folder = data.path();
    ems::DefaultExtensionEngineWin::PlatformOptions platform;
    platform.program_folder = program.path();
    platform.plugin_folder = program.path();
    engine = std::make_unique<ems::DefaultExtensionEngineWin>(options, platform);
    context.Attach(&host, &host.events());
    engine->Initialize(&context);
  }
  ~Store() {
    engine->UnInitialize();
    context.Detach();
  }
  zarn_testing::RecordedAnswer Call(const std::string& method, const std::string& params) {
    zarn_testing::RecordingMethodCallback callback;
    engine->DispatchMethod(method, params, &callback);
    return callback.First();
  }
  zarn_testing::TempFolder program;
  zarn_testing::TempFolder data;
  zarn_testing::FakeExtensionHost host;
  ExtensionContext context;
  std::unique_ptr<ems::DefaultExtensionEngineWin> engine;
};

Store& TheStore() {
  static Store* store = new Store();  // lives to the end of the process
  return *store;
}

const char kLine[] = "0123456789012345678901234567890123456789012345678901234567890123\\n";

std::string FileFor(int thread, int64_t i, bool spread) {
  return spread ? "bench/f" + std::to_string((thread * 7919 + i) % 100) : "bench/one";
}

void BM_WriteFile(benchmark::State& state) {
  Store& store = TheStore();
  bool spread = state.range(0) != 0;
  int64_t i = 0;
  for (auto _ : state) {
    zarn_testing::RecordedAnswer answer = store.Call(
        "WriteFile", "{\"path\": \"" + FileFor(state.thread_index(), i++, spread) +
                         "\", \"content\": \"" + kLine + "\", \"mode\": 0}");
    if (answer.text != "{}") {
      state.SkipWithError("WriteFile failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteFile)->ArgName("spread")->Arg(0)->Arg(1)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

// Baseline: the same appends straight to a file descriptor.
void BM_PlainAppend(benchmark::State& state) {
  static zarn_testing::TempFolder folder;
  std::string path = folder.Path("plain" + std::to_string(state.thread_index()));
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const size_t length = sizeof(kLine) - 2;  // the JSON escape is one byte on disk
  for (auto _ : state) {
    if (write(fd, kLine, length) != static_cast<ssize_t>(length)) {
      state.SkipWithError("write failed");
      break;
    }
  }
  close(fd);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainAppend)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

// ReadFile latency while other page threads write; the read must hold the
// reader's own last write as the file's last line.
void BM_ReadFileUnderLoad(benchmark::State& state) {
  Store& store = TheStore();
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < state.range(0); ++t) {
    writers.emplace_back([&store, &stop, t] {
      for (int64_t i = 0; !stop.load(); ++i)
        store.Call("WriteFile", "{\"path\": \"" + FileFor(t, i, true) + "\", \"content\": \"" +
                                    kLine + "\", \"mode\": 0}");
    });
  }
  int64_t n = 0;
  for (auto _ : state) {
    std::string mark = "mark " + std::to_string(n++) + "\\n";
    state.PauseTiming();
    store.Call("WriteFile", "{\"path\": \"bench/read\", \"content\": \"" + mark + "\", \"mode\": 1}");
    state.ResumeTiming();
    zarn_testing::RecordedAnswer answer = store.Call("ReadFile", "{\"path\": \"bench/read\"}");
    Json::Value value;
    ems::ParseJson(answer.text, &value);
    if (value["content"].asString() != "mark " + std::to_string(n - 1) + "\n") {
      state.SkipWithError("ReadFile did not see the write before it");
      break;
    }
  }
  stop = true;
  for (std::thread& writer : writers)
    writer.join();
}
BENCHMARK(BM_ReadFileUnderLoad)->ArgName("writers")->Arg(0)->Arg(4)->Arg(16)->UseRealTime();

long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Resident memory that 100 open writers add.
void BM_HundredOpenWriters(benchmark::State& state) {
  Store& store = TheStore();
  double added = 0;
  int round = 0;
  for (auto _ : state) {
    long before = ResidentKiB();
    for (int f = 0; f < 100; ++f)
      store.Call("WriteFile", "{\"path\": \"writers" + std::to_string(round) + "/w" +
                                  std::to_string(f) + "\", \"content\": \"x\", \"mode\": 0}");
    added = static_cast<double>(ResidentKiB() - before);
    ++round;
  }
  state.counters["rss_added_KiB"] = added;
}
BENCHMARK(BM_HundredOpenWriters)->Iterations(1);

}  // namespace
