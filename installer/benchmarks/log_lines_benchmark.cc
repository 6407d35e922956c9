// Sorbel's Log through the real libSorbel.so and the engine: each line opens, appends to and
// closes the install upload log, beside appending the same lines through one open descriptor.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>

#include "testing/installer_engine/installer_engine.h"
#include "testing/support/temp_folder.h"

namespace {

const char kLine[] = "copying file 1234 of 5678: /opt/zarn/resources/pages/index.html";

void BM_SorbelLogLines(benchmark::State& state) {
  zarn_testing::TempFolder plugins;
  zarn_testing::TempFolder tmp;
  zarn_testing::ScopedEnvironment environment;
  environment.Set("TMPDIR", tmp.path());
  {
    std::ifstream in(SORBEL_LIBRARY, std::ios::binary);
    std::ofstream out(plugins.Path("libSorbel.so"), std::ios::binary);
    out << in.rdbuf();
  }
  const std::string sorbel = plugins.Path("libSorbel.so");
  zarn_testing::InstallerEngine engine;
  // Log registers no callback: without this the engine would unload the module after each line.
  engine.set_keep_modules_loaded(true);
  for (auto _ : state) {
    engine.Push(kLine);
    if (engine.Call(sorbel, "Log") != 0) {
      state.SkipWithError("Log could not be called");
      break;
    }
  }
  engine.End();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SorbelLogLines)->UseRealTime();

// The same line form appended through one descriptor kept open.
void BM_OpenDescriptorBaseline(benchmark::State& state) {
  zarn_testing::TempFolder tmp;
  int fd = open(tmp.Path("lines.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    state.SkipWithError("the file could not be opened");
    return;
  }
  for (auto _ : state) {
    char stamp[32];
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(stamp, sizeof(stamp), "%F %T", &local);
    const std::string line = std::string(stamp) + "    [LogInfo]: " + kLine + "\r\n";
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      state.SkipWithError("a write failed");
      break;
    }
  }
  close(fd);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenDescriptorBaseline)->UseRealTime();

}  // namespace
