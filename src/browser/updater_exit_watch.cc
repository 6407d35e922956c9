/*
 * Watches a changing set of descriptors on one background thread and calls back with the run id
 * when one becomes ready. Watch and Stop change the shared state under the lock and write to an
 * eventfd, which wakes the thread out of poll so that it looks at that state again. The map owns
 * the descriptors: each is closed when its run ends or in Stop.
 */
#include "src/browser/updater_exit_watch.h"

#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "src/logging/logging.h"

namespace Corvane {

UpdaterExitWatch::UpdaterExitWatch(Ended ended)
    : ended_(std::move(ended)), wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (wake_fd_ < 0)
    LOG(ERROR) << "[UpdaterExitWatch] no wake-up descriptor, errno = " << errno;
}

UpdaterExitWatch::~UpdaterExitWatch() {
  Stop();
  if (wake_fd_ >= 0)
    close(wake_fd_);
}

bool UpdaterExitWatch::Watch(int run_id, int exit_fd) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!stopping_ && wake_fd_ >= 0) {
      runs_[exit_fd] = run_id;
      if (!thread_.joinable())
        thread_ = std::thread(&UpdaterExitWatch::Loop, this);
      // poll waits without a timeout on a list copied earlier, so a new descriptor is noticed only
      // after this wake-up.
      const uint64_t one = 1;
      ssize_t ignored = write(wake_fd_, &one, sizeof(one));
      (void)ignored;
      return true;
    }
  }
  close(exit_fd);
  return false;
}

void UpdaterExitWatch::Stop() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
    // The thread is moved out and joined after the lock is released, because Loop needs the lock
    // to see stopping_.
    thread = std::move(thread_);
    if (wake_fd_ >= 0) {
      const uint64_t one = 1;
      ssize_t ignored = write(wake_fd_, &one, sizeof(one));
      (void)ignored;
    }
  }
  if (thread.joinable())
    thread.join();
  std::lock_guard<std::mutex> hold(lock_);
  for (const auto& run : runs_)
    close(run.first);
  runs_.clear();
}

void UpdaterExitWatch::Loop() {
  for (;;) {
    std::vector<pollfd> watched = {{wake_fd_, POLLIN, 0}};
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (stopping_)
        return;
      for (const auto& run : runs_)
        watched.push_back({run.first, POLLIN, 0});
    }
    if (poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR)
        continue;
      LOG(ERROR) << "[UpdaterExitWatch] poll failed, errno = " << errno;
      return;
    }
    if (watched[0].revents) {
      // Reading resets the eventfd counter; otherwise poll would return at once on every round.
      uint64_t count;
      ssize_t ignored = read(wake_fd_, &count, sizeof(count));
      (void)ignored;
    }
    std::vector<int> ended;
    {
      std::lock_guard<std::mutex> hold(lock_);
      // Index 0 is the wake-up descriptor, so the runs start at 1.
      for (size_t i = 1; i < watched.size(); ++i) {
        if (!watched[i].revents)
          continue;
        auto run = runs_.find(watched[i].fd);
        if (run == runs_.end())
          continue;
        ended.push_back(run->second);
        close(run->first);
        runs_.erase(run);
      }
    }
    // With the lock released, the callback can call Watch without a deadlock.
    for (int run_id : ended)
      ended_(run_id);
  }
}

}  // namespace Corvane
