// The window channel's notice round trip (find is done once) against a bare
// Unix socket pair carrying the same bytes and a 4-byte answer.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "platform/os/window_channel.h"
#include "testing/support/temp_folder.h"

namespace {

// Answers each message with its byte count, so the sender can tell from the reply alone that the
// whole payload arrived.
class Answering : public platform::os::WindowMessageHandler {
 public:
  int OnCopyData(int64_t, const std::string& bytes) override {
    return static_cast<int>(bytes.size());
  }
  int OnActivate() override { return 0; }
  int OnClose() override { return 0; }
};

void BM_BareSocketPair(benchmark::State& state) {
  size_t bytes = static_cast<size_t>(state.range(0));
  int fds[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
  std::thread peer([fd = fds[1], bytes] {
    std::string buffer(bytes, '\0');
    for (;;) {
      size_t got = 0;
      // A stream socket may hand over a message in several pieces, so the peer reads until the
      // full count is there and only then answers. A 16 KiB message may need several rounds.
      while (got < bytes) {
        ssize_t n = read(fd, &buffer[got], bytes - got);
        // Zero means the other end was closed, which is how the benchmark ends this thread.
        if (n <= 0)
          return;
        got += static_cast<size_t>(n);
      }
      int answer = static_cast<int>(got);
      if (write(fd, &answer, sizeof(answer)) != sizeof(answer))
        return;
    }
  });
  std::string payload(bytes, 'n');
  for (auto _ : state) {
    if (write(fds[0], payload.data(), bytes) != static_cast<ssize_t>(bytes))
      state.SkipWithError("write failed");
    int answer = 0;
    if (read(fds[0], &answer, sizeof(answer)) != sizeof(answer))
      state.SkipWithError("read failed");
  }
  // The order matters: closing this end makes the peer's read return zero, so the join can finish.
  // The peer's own descriptor is closed only once its thread no longer uses it.
  close(fds[0]);
  peer.join();
  close(fds[1]);
}
BENCHMARK(BM_BareSocketPair)->Arg(512)->Arg(16 * 1024);

void BM_WindowCopyData(benchmark::State& state) {
  zarn_testing::TempFolder folder;
  std::string runtime = folder.Path("run");
  // The XDG rules ask for a runtime folder that only its owner can enter, hence mode 0700.
  mkdir(runtime.c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  Answering handler;
  std::unique_ptr<platform::os::WindowChannelListener> listener;
  if (platform::os::WindowChannelListener::Start("marovel", "Zarn Classroom", &handler,
                                                 &listener) != 0) {
    state.SkipWithError("listener failed");
    return;
  }
  std::string title = "Zarn Classroom";
  std::string entry = platform::os::FindWindowEntry("marovel", &title);
  std::string payload(static_cast<size_t>(state.range(0)), 'n');
  for (auto _ : state) {
    if (platform::os::SendWindowCopyData(entry, 0, payload, 2000) !=
        static_cast<int>(payload.size()))
      state.SkipWithError("send failed");
  }
  // The listener holds a pointer to the handler, so it is ended here while the handler and the
  // folder still exist. The variable is unset before the folder it names goes away.
  listener.reset();
  unsetenv("XDG_RUNTIME_DIR");
}
BENCHMARK(BM_WindowCopyData)->Arg(512)->Arg(16 * 1024);

}  // namespace
