/*
 * Reads thread counts, thread names, mapped files and memory figures from /proc, where pid 0
 * stands for this process. A count holds only for the moment it is taken, so ThreadCountSettlesAt
 * polls ThreadCount. ResetPeak restarts the peak that StatusKib reads as "VmHWM:".
 */
#include "testing/support/process_probe.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace zarn_testing {
namespace {

std::string ProcFolder(pid_t pid) {
  return pid == 0 ? std::string("/proc/self") : "/proc/" + std::to_string(pid);
}

// ThreadSanitizer starts a background thread of its own when the process
// makes its first thread. A count taken before that and one taken after would
// differ by the sanitizer's thread, not ours: it is made to exist first.
void StartTheSanitizersOwnThread() {
#if defined(__SANITIZE_THREAD__)
  static const bool started = [] {
    pid_t tid = 0;
    std::thread([&tid] { tid = static_cast<pid_t>(::syscall(SYS_gettid)); }).join();
    // Joined is not yet gone: wait, bounded, until it is no longer listed.
    const std::string listed = "/proc/self/task/" + std::to_string(tid);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::access(listed.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
  }();
  (void)started;
#endif
}

}  // namespace

int ThreadCount(pid_t pid) {
  if (pid == 0)
    StartTheSanitizersOwnThread();
  DIR* tasks = opendir((ProcFolder(pid) + "/task").c_str());
  if (!tasks)
    return -1;
  int count = 0;
  // Leaves out "." and "..", so a process with one thread counts 1 and not 3.
  while (dirent* entry = readdir(tasks))
    count += entry->d_name[0] != '.';
  closedir(tasks);
  return count;
}

std::vector<std::string> ThreadNames() {
  std::vector<std::string> names;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks)
    return names;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.')
      continue;
    // A thread that ends between the listing and this open leaves the name empty, and the empty
    // name is still added.
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  closedir(tasks);
  return names;
}

int ThreadCountSettlesAt(int count, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // Counted before the deadline is looked at, so a bound of 0 still gives one real reading.
  int seen = ThreadCount();
  while (seen != count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    seen = ThreadCount();
  }
  return seen;
}

bool MapsHold(pid_t pid, const std::string& path) {
  std::ifstream maps(ProcFolder(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(path) != std::string::npos)
      return true;
  }
  return false;
}

long StatusKib(pid_t pid, const std::string& field) {
  std::ifstream status(pid == 0 ? std::string("/proc/self/status")
                                : "/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The field must include its colon, since the number is read right after it: in "VmRSS:
    // 1234 kB" atol skips the blanks and stops at the k, giving 1234.
    if (line.compare(0, field.size(), field) == 0)
      return std::atol(line.c_str() + field.size());
  }
  return 0;
}

bool ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  // The stream buffers the write, so a refusal by the kernel may show only once close has flushed
  // it.
  clear.close();
  return !clear.fail();
}

}  // namespace zarn_testing
