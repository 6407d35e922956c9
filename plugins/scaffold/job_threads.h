// The threads of a plug-in's background jobs: each job runs on a thread of
// its own, the threads of finished jobs are joined when the next job starts,
// and JoinAll joins the rest, so no thread outlives its owner.
#ifndef PLUGINS_SCAFFOLD_JOB_THREADS_H_
#define PLUGINS_SCAFFOLD_JOB_THREADS_H_

#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace scaffold {

class JobThreads {
 public:
  JobThreads() = default;
  ~JobThreads();
  JobThreads(const JobThreads&) = delete;
  JobThreads& operator=(const JobThreads&) = delete;

  // Runs |job| on a new thread after joining the threads of finished jobs.
  // false, and nothing runs, when |refuse| is set: it is read under the same
  // lock as JoinAll takes, so a JoinAll that begins after a refusal was
  // passed over still joins the job it let in. A thread that cannot be made
  // throws std::system_error, as std::thread does, and nothing is kept.
  bool Start(std::function<void()> job, const std::atomic<bool>* refuse = nullptr);

  // Joins every job started so far; jobs may be started again afterwards.
  void JoinAll();

  // Joins the threads of finished jobs; the number still running.
  size_t LiveCount();

 private:
  // Under mutex_.
  void JoinFinished();

  struct Job {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mutex_;
  std::list<Job> jobs_;
};

}  // namespace scaffold

#endif  // PLUGINS_SCAFFOLD_JOB_THREADS_H_
