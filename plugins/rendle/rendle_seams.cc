/*
 * Answers two questions about the machine, letting a stored function replace the real answer. One
 * mutex covers both functions, for setting as well as for calling them.
 */
#include "plugins/rendle/rendle_seams.h"

#include <mutex>
#include <thread>

#include "platform/os/folders.h"

namespace rendle {
namespace {

std::mutex& SeamMutex() {
  static std::mutex mutex;
  return mutex;
}
std::function<int()>& ProcessorSeam() {
  static std::function<int()> seam;
  return seam;
}
std::function<std::string()>& FolderSeam() {
  static std::function<std::string()> seam;
  return seam;
}

}  // namespace

// The replacement runs with the mutex held, so it must not call back into these functions. The
// machine's own count may be 0 when it is unknown.
int ProcessorCount() {
  std::lock_guard<std::mutex> lock(SeamMutex());
  if (ProcessorSeam())
    return ProcessorSeam()();
  return static_cast<int>(std::thread::hardware_concurrency());
}

std::string ProgramFolder() {
  std::lock_guard<std::mutex> lock(SeamMutex());
  if (FolderSeam())
    return FolderSeam()();
  return platform::os::GetProgramFolder();
}

void SetProcessorCountForTesting(std::function<int()> count) {
  std::lock_guard<std::mutex> lock(SeamMutex());
  ProcessorSeam() = std::move(count);
}

void SetProgramFolderForTesting(std::function<std::string()> folder) {
  std::lock_guard<std::mutex> lock(SeamMutex());
  FolderSeam() = std::move(folder);
}

}  // namespace rendle
