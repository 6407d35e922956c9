// The jobs of the engine's features, shared by all of them: the threads that
// run them, the stop of the whole engine, and the one cancellable job at a time
// (Upgrade or DownLoadAndUnzip) with its package count and progress answers.
#ifndef PLUGINS_AMBREL_JOB_CONTROL_H_
#define PLUGINS_AMBREL_JOB_CONTROL_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/base/sleeper.h"
#include "plugins/ambrel/engine_services.h"
#include "plugins/ambrel/http_connection.h"
#include "plugins/scaffold/job_threads.h"

namespace ems {

class JobControl : public lib_http::HttpConnection::Client {
 public:
  explicit JobControl(platform::base::Sleeper* sleeper);
  ~JobControl() override;

  // Runs |job| on a thread of its own. false when the engine is stopping.
  bool StartJob(std::function<void()> job);
  // Refuses new jobs; the running ones see IsCancelled() and their waits end.
  void BeginStop() { stopping_ = true; }
  // BeginStop, then joins the running jobs.
  void Stop();
  // Takes new jobs again.
  void Resume();
  bool stopping() const { return stopping_.load(); }
  // What connections watch so that a stop ends them.
  const std::atomic<bool>* stopping_flag() const { return &stopping_; }

  // The busy job. false when one runs already; otherwise it is marked busy,
  // with |callback| receiving its progress.
  bool BeginBusyJob(Callback* callback, uint32_t number, uint32_t count);
  // Ends the busy job: clears the cancel flag, the package state and the
  // progress callback.
  void EndBusyJob();
  // Asks the busy job to stop; false when none runs.
  bool CancelBusyJob();
  bool busy() const { return busy_.load(); }

  uint32_t package_number() const { return package_number_.load(); }
  uint32_t package_count() const { return package_count_.load(); }
  void set_package_state(uint32_t number, uint32_t count);
  // The busy job moves on to its next package.
  void NextPackage() { ++package_number_; }
  void set_progress_callback(Callback* callback);

  // Waits |ms| unless the busy job is cancelled or the engine stops first.
  void Wait(int64_t ms);

  // lib_http::HttpConnection::Client: the busy job's transfers.
  void OnProgress(int percent) override;
  bool IsCancelled() override;

 private:
  platform::base::Sleeper* sleeper_;
  std::atomic<bool> stopping_{false};

  // CancelBusyJob and the end of a job change busy_ and cancel_ together under state_mutex_,
  // so a cancel never outlives its job.
  std::mutex state_mutex_;
  std::atomic<bool> busy_{false};
  std::atomic<bool> cancel_{false};
  std::atomic<uint32_t> package_number_{0};
  std::atomic<uint32_t> package_count_{0};
  Callback* progress_callback_ = nullptr;  // under state_mutex_

  scaffold::JobThreads threads_;
};

}  // namespace ems

#endif  // PLUGINS_AMBREL_JOB_CONTROL_H_
