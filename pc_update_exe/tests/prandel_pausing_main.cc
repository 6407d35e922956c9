// Prandel as the crash tests build it: the real program, which stops for good
// at the install step that PRANDEL_PAUSE_AT names, after creating the file
// PRANDEL_PAUSE_MARKER, so that a test can kill it exactly there.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pc_update_exe/app/main_application.h"
#include "pc_update_exe/runner/install_files.h"

int main(int argc, char** argv) {
  const char* step = getenv("PRANDEL_PAUSE_AT");
  const char* marker = getenv("PRANDEL_PAUSE_MARKER");
  if (step && marker) {
    const std::string wanted = step;
    const std::string marker_path = marker;
    // Neither reaches a program this one starts.
    unsetenv("PRANDEL_PAUSE_AT");
    unsetenv("PRANDEL_PAUSE_MARKER");
    runner::SetInstallStepHook([wanted, marker_path](const char* reached) {
      if (wanted != reached)
        return;
      int fd = open(marker_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (fd >= 0)
        close(fd);
      for (;;)
        pause();
    });
  }
  std::vector<std::string> arguments(argv, argv + argc);
  return app::RunPrandel(arguments);
}
