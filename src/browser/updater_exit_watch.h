// Waits for the ends of the updater runs the client started. The updater is
// detached (it must outlive the client it replaces), so its end is watched
// through a pidfd rather than reaped.
#ifndef SRC_BROWSER_UPDATER_EXIT_WATCH_H_
#define SRC_BROWSER_UPDATER_EXIT_WATCH_H_

#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace Corvane {

class UpdaterExitWatch {
 public:
  // Called on the watch thread, once per watched run, with no lock held.
  using Ended = std::function<void(int run_id)>;

  explicit UpdaterExitWatch(Ended ended);
  ~UpdaterExitWatch();
  UpdaterExitWatch(const UpdaterExitWatch&) = delete;
  UpdaterExitWatch& operator=(const UpdaterExitWatch&) = delete;

  // Takes over |exit_fd| (readable once the run ended). The thread starts
  // with the first run. False (and |exit_fd| closed) after Stop.
  bool Watch(int run_id, int exit_fd);
  // Joins the thread; runs still going are no longer watched.
  void Stop();

 private:
  void Loop();

  const Ended ended_;
  int wake_fd_;
  std::mutex lock_;
  std::map<int, int> runs_;  // exit fd -> run id
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace Corvane

#endif  // SRC_BROWSER_UPDATER_EXIT_WATCH_H_
