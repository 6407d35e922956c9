#ifndef SRC_VORLA_EXTENSION_SYSTEM_WATCH_VORLA_EXTENSION_CHILD_PROCESS_WATCH_HOST_H_
#define SRC_VORLA_EXTENSION_SYSTEM_WATCH_VORLA_EXTENSION_CHILD_PROCESS_WATCH_HOST_H_

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/cef/ref_counted.h"
#include "src/vorla_extension_system/watch/vorla_extension_child_process_watcher.h"

namespace vorla_extension {

namespace ipc {
struct IPCMessage;
}

// The watchers of one channel host, one per watch id (the process name, or an
// extension id). Register and UnRegister come from the UI thread, FilterMessage
// and StartWatcher from the receive thread; all take the one lock. Watchers
// call the watch callback from their timer threads and take no lock of the
// host, so stopping a watcher under the lock cannot deadlock.
class VorlaExtensionChildProcessWatchHost {
 public:
  using WatchCallback = VorlaExtensionChildProcessWatcher::WatchCallback;

  explicit VorlaExtensionChildProcessWatchHost(WatchCallback watch_callback);
  // Stops every watcher.
  ~VorlaExtensionChildProcessWatchHost();
  VorlaExtensionChildProcessWatchHost(const VorlaExtensionChildProcessWatchHost&) = delete;
  VorlaExtensionChildProcessWatchHost& operator=(const VorlaExtensionChildProcessWatchHost&) =
      delete;

  // Creates the watcher of |watch_id| for |child_process| when the id is new;
  // a known id keeps its watcher and process. With |start_polling| the
  // watcher polls at once, so that a child that dies before its FIN is found
  // too (a FIN later keeps the same poll). |child_process| must be a child of
  // this process: one that is not (any more) counts as gone.
  void Register(const std::string& watch_id, pid_t child_process, bool start_polling = false);
  // True when a watcher was stopped and removed.
  bool UnRegister(const std::string& watch_id);
  // Starts the polling of a registered watcher; a watcher that already polls
  // or has no process is left as it is.
  void StartWatcher(const std::string& watch_id);
  // Consumes pongs (class 1001, 2013) and the FIN (class 1000, 2020), which
  // starts the watcher named by the FIN's process type.
  bool FilterMessage(const ipc::IPCMessage& message);

  // Whether |watch_id| has a watcher (polling, reported or not yet started).
  bool IsRegistered(const std::string& watch_id) const;
  // Whether the watcher of |watch_id| polls now.
  bool IsPolling(const std::string& watch_id) const;
  // The polls the watcher of |watch_id| has ended; -1 without a watcher.
  int64_t PollCount(const std::string& watch_id) const;

  // The poll period of watchers registered from now on (tests shorten it).
  void set_period_ms(int64_t period_ms);

 private:
  const WatchCallback watch_callback_;
  mutable std::mutex lock_;
  int64_t period_ms_ = VorlaExtensionChildProcessWatcher::kDefaultPeriodMs;
  std::map<std::string, platform::cef::RefPtr<VorlaExtensionChildProcessWatcher>> watchers_;
};

}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_WATCH_VORLA_EXTENSION_CHILD_PROCESS_WATCH_HOST_H_
