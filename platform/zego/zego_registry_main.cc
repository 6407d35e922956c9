// zego_registry: the simulated SDK's loopback registry as a program of its
// own, so that SDKs in several processes meet. Prints its port on one line,
// then serves until its standard input closes or it receives SIGTERM.
//   zego_registry [port]
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/zego/registry_server.h"

int main(int argc, char** argv) {
  const int wanted = argc > 1 ? atoi(argv[1]) : 0;
  if (wanted < 0 || wanted > 65535) {
    fprintf(stderr, "zego_registry: port out of range\n");
    return 2;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the server's thread inherits it
  platform::zego::RegistryServer server;
  const uint16_t port = server.Start(static_cast<uint16_t>(wanted));
  if (port == 0) {
    fprintf(stderr, "zego_registry: cannot listen\n");
    return 1;
  }
  printf("%u\n", port);
  fflush(stdout);
  pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  struct sigaction ignore = {};
  ignore.sa_handler = [](int) {};
  sigaction(SIGTERM, &ignore, nullptr);
  sigaction(SIGINT, &ignore, nullptr);
  // Until stdin closes or a signal interrupts the wait.
  for (;;) {
    pollfd input = {STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, -1) < 0)
      break;
    char buffer[256];
    if (read(STDIN_FILENO, buffer, sizeof(buffer)) <= 0)
      break;
  }
  server.Stop();
  return 0;
}
