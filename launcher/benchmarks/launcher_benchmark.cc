// The launcher's start of the client: from starting the launcher to the first
// line of the program config.ini names, beside starting that program directly
// with posix_spawn (the cost of the launcher itself is the difference).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/folders.h"
#include "testing/support/temp_folder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A temp root: the built launcher, config.ini naming 1.0.0.1/client, and the
// client, a script that writes one line.
struct Root {
  Root() {
    fs::copy_file(platform::os::GetProgramFolder() + "/launcher", folder.Path("launcher"));
    folder.WriteFile("config.ini",
                     "[version]\nver=1.0.0.1\nname=client\npath=" + folder.path() + "\n");
    client = folder.WriteFile("1.0.0.1/client", "#!/bin/sh\necho ready\n");
    chmod(client.c_str(), 0755);
  }
  zarn_testing::TempFolder folder;
  std::string client;
};

// Starts |program| with its standard output on a pipe, reads up to the first
// line, and reaps |program|; false on any failure.
bool StartAndReadFirstLine(const std::string& program) {
  int fds[2];
  if (pipe(fds) != 0)
    return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  int started = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  bool line = false;
  if (started == 0) {
    char c = 0;
    while (read(fds[0], &c, 1) == 1) {
      if (c == '\n') {
        line = true;
        break;
      }
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
  close(fds[0]);
  return line;
}

void BM_DirectSpawnOfTheClient(benchmark::State& state) {
  Root root;
  for (auto _ : state) {
    if (!StartAndReadFirstLine(root.client))
      state.SkipWithError("the client wrote no line");
  }
}
BENCHMARK(BM_DirectSpawnOfTheClient)->Unit(benchmark::kMillisecond);

void BM_LauncherToTheClientsFirstLine(benchmark::State& state) {
  Root root;
  // No display: the launcher never makes its application.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  const std::string launcher = root.folder.Path("launcher");
  for (auto _ : state) {
    if (!StartAndReadFirstLine(launcher))
      state.SkipWithError("the client wrote no line");
  }
}
BENCHMARK(BM_LauncherToTheClientsFirstLine)->Unit(benchmark::kMillisecond);

}  // namespace
