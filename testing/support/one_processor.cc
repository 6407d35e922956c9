/*
 * Narrows the processor set of whole processes thread by thread through their /proc task folders,
 * and on destruction puts back the sets that the constructor saved.
 */
#include "testing/support/one_processor.h"

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace zarn_testing {

namespace {

// Gives every thread of |process| the set |set|; false when one of them
// (still there) refused it, or the process's threads cannot be listed.
bool SetForEveryThread(pid_t process, const cpu_set_t& set) {
  const std::string tasks = "/proc/" + std::to_string(process) + "/task";
  DIR* threads = opendir(tasks.c_str());
  if (!threads)
    return false;
  bool ok = true;
  while (const dirent* entry = readdir(threads)) {
    const int id = atoi(entry->d_name);
    // atoi gives 0 for "." and "..", which are skipped: an id of 0 would mean the calling thread.
    if (id > 0 && sched_setaffinity(id, sizeof(set), &set) != 0)
      ok = false;
  }
  closedir(threads);
  return ok;
}

}  // namespace

OneProcessor::OneProcessor(const std::vector<pid_t>& other_processes) {
  const int processor = sched_getcpu();
  if (processor < 0)
    return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(processor, &one);
  std::vector<pid_t> processes{getpid()};
  processes.insert(processes.end(), other_processes.begin(), other_processes.end());
  ok_ = true;
  for (const pid_t process : processes) {
    Pinned pinned{process, {}};
    // The saved set is that of the process's main thread, and the destructor gives it to every
    // thread.
    if (process <= 0 || sched_getaffinity(process, sizeof(pinned.saved), &pinned.saved) != 0) {
      ok_ = false;
      continue;
    }
    // Kept before the pinning, so that a process pinned only in part is restored too.
    pinned_.push_back(pinned);
    if (!SetForEveryThread(process, one))
      ok_ = false;
  }
}

OneProcessor::~OneProcessor() {
  for (const Pinned& pinned : pinned_)
    SetForEveryThread(pinned.process, pinned.saved);
}

}  // namespace zarn_testing
