// Wall time of a whole silent upgrade of the real Prandel (start, fetch of
// update.json, package download, unzip, the client swap, the fill of the new
// version folder, the steps after the install, reports, exit) against instant
// loopback peers, beside the same silent run when update.json offers nothing
// newer: the fixed cost of start-up, fetch and report. No attempt fails, so
// no wait between attempts runs. The tree is put back between runs, outside
// the measured time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "pc_update_exe/benchmarks/prandel_peers.h"
#include "platform/base/md5.h"
#include "platform/base/whole_file.h"
#include "testing/support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using prandel_bench::PrandelPeers;

double g_nothing_newer_seconds = 0;

std::string UpdateJson(const std::string& version, const std::string& package) {
  return R"({"strategy":{"force":false,"silent":true},"config":{"version":")" + version +
         R"(","content":{"cn":"c"},"package":{)" + package + "}}}";
}

// The full package of 1.0.0.2: the client stand-in, a small updater stand-in
// and 200 files of 4 KB, each listed with its MD5.
std::string FullPackageRecord(PrandelPeers* peers) {
  std::vector<std::pair<std::string, std::string>> files;
  std::string client;
  platform::base::ReadWholeFile(peers->program() + "/zarnclient", &client);
  files.emplace_back("zarnclient", client);
  files.emplace_back("Prandel", "#!/bin/sh\nexit 0\n");
  for (int i = 0; i < 200; ++i)
    files.emplace_back("res/f" + std::to_string(i), std::string(4096, static_cast<char>('a' + i % 26)));
  std::string group;
  for (const auto& file : files) {
    group += std::string(group.empty() ? "" : ",") + R"({"name":")" + file.first +
             R"(","tag":"add","old_md5":"","patch_md5":"","new_md5":")" +
             platform::base::Md5Hex(file.second) + R"("})";
  }
  files.insert(files.begin(), {"package_info_v3.json", R"({"file_group":[)" + group + "]}"});
  const std::string zip = zarn_testing::ZipBytes(files);
  peers->ServeFile("/p/full.zip", zip);
  return R"("full_package":{"download_url":")" + peers->Url("/p/full.zip") + R"(","md5":")" +
         platform::base::Md5Hex(zip) + R"(","space_required":{"decompress":1,"replace":1}})";
}

PrandelPeers* Peers() {
  static PrandelPeers* peers = [] {
    auto* made = new PrandelPeers();
    made->WriteAppJson(false);
    made->Keep();
    return made;
  }();
  return peers;
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One silent run per iteration from the kept tree; false when it did not end
// with |expected|.
bool TimeSilentRuns(benchmark::State& state, int expected, double* seconds) {
  for (auto _ : state) {
    state.PauseTiming();
    Peers()->Restore();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const int result = Peers()->Run({"--mode=silent", "--action=silent"});
    *seconds += Seconds(start);
    if (result != expected) {
      state.SkipWithError(("the silent run ended with " + std::to_string(result)).c_str());
      return false;
    }
  }
  return true;
}

void BM_SilentRunWithNothingNewer(benchmark::State& state) {
  Peers()->ServeCheck(UpdateJson("1.0.0.1", ""));
  double seconds = 0;
  if (TimeSilentRuns(state, 3, &seconds))
    g_nothing_newer_seconds = seconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SilentRunWithNothingNewer)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

void BM_WholeSilentUpgrade(benchmark::State& state) {
  Peers()->ServeCheck(UpdateJson("1.0.0.2", FullPackageRecord(Peers())));
  double seconds = 0;
  if (!TimeSilentRuns(state, 0, &seconds))
    return;
  if (!fs::exists(Peers()->root() + "/1.0.0.2/res/f199")) {
    state.SkipWithError("the new version was not installed");
    return;
  }
  if (g_nothing_newer_seconds > 0)
    state.counters["x_nothing_newer"] =
        seconds / static_cast<double>(state.iterations()) / g_nothing_newer_seconds;
}
BENCHMARK(BM_WholeSilentUpgrade)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
