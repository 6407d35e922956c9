// The worker threads of one manager's tasks and removals, with the stop flag
// they poll and the table of the outside tools they are running.
#ifndef PLUGINS_HOLLIN_PRELOAD_TASK_POOL_H_
#define PLUGINS_HOLLIN_PRELOAD_TASK_POOL_H_

#include <QObject>
#include <QThreadPool>

#include <atomic>
#include <mutex>
#include <set>

class QRunnable;

namespace platform {
namespace os {
class RunningTool;
}
}  // namespace platform

namespace qeb {
namespace preload {

class PreloadTaskPool : public QObject {
  Q_OBJECT

 public:
  // |maxThreads| is fixed for the pool's life.
  explicit PreloadTaskPool(int maxThreads);
  // Stops and waits for every runnable.
  ~PreloadTaskPool() override;

  // Clears the stop flag and queues |runnable| at priority 0.
  void start(QRunnable* runnable);
  // Sets the stop flag, drops what is queued and kills this pool's running
  // tools (never anybody else's).
  void stop();
  // Waits until every runnable has ended.
  void waitForDone();
  bool stopped() const { return m_stop.load(); }
  int maxThreadCount() const { return m_pool.maxThreadCount(); }

  // A task's tool while it runs. A tool tracked after a stop is killed at
  // once, so a stop can never miss a tool started just after it.
  void trackTool(platform::os::RunningTool* tool);
  void untrackTool(platform::os::RunningTool* tool);

 private:
  QThreadPool m_pool;
  std::atomic<bool> m_stop{false};
  std::mutex m_toolsMutex;
  std::set<platform::os::RunningTool*> m_tools;
};

}  // namespace preload
}  // namespace qeb

#endif  // PLUGINS_HOLLIN_PRELOAD_TASK_POOL_H_
