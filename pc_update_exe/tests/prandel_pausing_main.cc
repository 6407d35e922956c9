// Prandel as the crash tests build it: the real program, which stops for good
// at the install step that PRANDEL_PAUSE_AT names, after creating the file
// PRANDEL_PAUSE_MARKER, so that a test can kill it exactly there. With
// PRANDEL_FILL_AT instead it fills the file system of PRANDEL_FILL_FILE at
// that step and at every later one, until a write fails as on a full disk,
// creates the marker and goes on.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "pc_update_exe/app/main_application.h"
#include "pc_update_exe/runner/install_files.h"

namespace {

void Touch(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0)
    close(fd);
}

// Writes to |path| until the disk takes no more, in ever smaller blocks so
// that not even one block is left.
void FillDisk(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0)
    return;
  static char block[1 << 20];
  for (size_t size = sizeof(block); size >= 512; size /= 2) {
    while (write(fd, block, size) == static_cast<ssize_t>(size)) {
    }
  }
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  const char* marker = getenv("PRANDEL_PAUSE_MARKER");
  const char* pause_at = getenv("PRANDEL_PAUSE_AT");
  const char* fill_at = getenv("PRANDEL_FILL_AT");
  const char* fill_file = getenv("PRANDEL_FILL_FILE");
  if (marker && (pause_at || (fill_at && fill_file))) {
    const std::string wanted = pause_at ? pause_at : fill_at;
    const std::string marker_path = marker;
    const std::string filler = pause_at ? std::string() : fill_file;
    // None reaches a program this one starts.
    for (const char* name :
         {"PRANDEL_PAUSE_AT", "PRANDEL_PAUSE_MARKER", "PRANDEL_FILL_AT", "PRANDEL_FILL_FILE"})
      unsetenv(name);
    // The disk stays full from that step on, as when another writer takes
    // whatever the run frees: it is filled again at every later step.
    auto full = std::make_shared<bool>(false);
    runner::SetInstallStepHook([wanted, marker_path, filler, full](const char* reached) {
      if (*full) {
        FillDisk(filler);
        return;
      }
      if (wanted != reached)
        return;
      if (!filler.empty()) {
        *full = true;
        FillDisk(filler);
        Touch(marker_path);
        return;
      }
      Touch(marker_path);
      for (;;)
        pause();
    });
  }
  std::vector<std::string> arguments(argv, argv + argc);
  return app::RunPrandel(arguments);
}
