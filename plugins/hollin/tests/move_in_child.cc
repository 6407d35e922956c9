// A run killed in the middle of a move-in, as a real process: unpacks "new" a.txt and b.txt into
// a staging folder of the target given, and sends itself SIGKILL at the given step of the
// move-in. Used where the test program has threads of its own and cannot fork safely.
//   hollin_move_in_child <target> <step>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "plugins/hollin/unpack_staging.h"

namespace {

int g_kill_at = 0;
int g_steps = 0;

bool KillAtStep(const std::string&) {
  if (++g_steps == g_kill_at)
    kill(getpid(), SIGKILL);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3)
    return 2;
  g_kill_at = std::atoi(argv[2]);
  hollin::UnpackStaging::SetStepHookForTesting(&KillAtStep);
  hollin::UnpackStaging staging(argv[1]);
  if (!staging.ok())
    return 3;
  for (const char* name : {"a.txt", "b.txt"}) {
    std::ofstream file(staging.folder() + "/" + name, std::ios::binary);
    file << "new";
    if (!file.flush())
      return 4;
  }
  return staging.MoveIn() ? 0 : 1;
}
