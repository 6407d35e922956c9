// Prandel, the updater: one job per run, named by --action.
#include <string>
#include <vector>

#include "pc_update_exe/app/main_application.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  return app::RunPrandel(arguments);
}
