// Runs installer plug-in exports the way an install script would, in a process of its own:
//   installer_engine_runner <module path> <export> [<export>...]
// Exit code 0 when every export was found and called, 2 on bad arguments, 3 otherwise.
#include <cstdio>
#include <string>

#include "testing/installer_engine/installer_engine.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: installer_engine_runner <module> <export>...\n");
    return 2;
  }
  zarn_testing::InstallerEngine engine;
  engine.set_keep_modules_loaded(true);
  for (int i = 2; i < argc; ++i) {
    if (engine.Call(argv[1], argv[i]) != 0) {
      std::fprintf(stderr, "cannot call %s of %s\n", argv[i], argv[1]);
      return 3;
    }
  }
  engine.End();
  return 0;
}
