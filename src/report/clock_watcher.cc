/*
 * Runs a callback whenever the system clock is set. Start creates the timer, an eventfd and the
 * thread; Run sleeps in poll on both descriptors until the kernel cancels the timer or Stop writes
 * to the eventfd. Run closes the timer descriptor, Stop closes the eventfd after the join, and a
 * stopped watcher can be started again.
 */
#include "src/report/clock_watcher.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace report {

namespace {

// An absolute timer far in the future: it never fires, it only gets
// cancelled when the clock is set.
bool ArmCancelOnSet(int timer_fd) {
  itimerspec spec{};
  spec.it_value.tv_sec = static_cast<time_t>(ClockWatcher::kArmedUntilSeconds);
  return timerfd_settime(timer_fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr) ==
         0;
}

}  // namespace

ClockWatcher::ClockWatcher() = default;

ClockWatcher::~ClockWatcher() {
  Stop();
}

bool ClockWatcher::Start(std::function<void()> on_change) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (thread_.joinable())
    return false;
  int timer_fd = timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC);
  if (timer_fd < 0)
    return false;
  if (!ArmCancelOnSet(timer_fd)) {
    close(timer_fd);
    return false;
  }
  stop_fd_ = eventfd(0, EFD_CLOEXEC);
  if (stop_fd_ < 0) {
    close(timer_fd);
    return false;
  }
  thread_ = std::thread(&ClockWatcher::Run, this, timer_fd, stop_fd_, std::move(on_change));
  return true;
}

// Joins outside the lock, so a callback still running may call IsRunning without a deadlock. It
// must not be called from the callback, as a thread cannot join itself.
void ClockWatcher::Stop() {
  std::thread thread;
  int stop_fd = -1;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    thread = std::move(thread_);
    stop_fd = stop_fd_;
    stop_fd_ = -1;
  }
  if (!thread.joinable())
    return;
  uint64_t one = 1;
  ssize_t ignored = write(stop_fd, &one, sizeof(one));
  (void)ignored;
  thread.join();
  close(stop_fd);
}

bool ClockWatcher::IsRunning() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return thread_.joinable();
}

void ClockWatcher::Run(int timer_fd, int stop_fd, std::function<void()> on_change) {
  std::string name = "listentimer" + std::to_string(getpid());
  // Linux allows 15 characters in a thread name: pid 12345 gives "listentimer1234".
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
  for (;;) {
    pollfd fds[2] = {{timer_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    if (fds[1].revents)
      break;
    if (fds[0].revents) {
      uint64_t expirations = 0;
      if (read(timer_fd, &expirations, sizeof(expirations)) < 0 && errno == ECANCELED) {
        // Armed again before the callback, so a clock change during it is noticed in the next
        // round.
        ArmCancelOnSet(timer_fd);
        on_change();
      }
    }
  }
  close(timer_fd);
}

}  // namespace report
