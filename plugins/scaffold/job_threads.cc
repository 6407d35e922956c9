/*
 * Each job's thread shares a done flag with its entry in jobs_. Start and LiveCount join the
 * threads whose flag is set, and JoinAll waits for the others. mutex_ guards the list.
 */
#include "plugins/scaffold/job_threads.h"

#include <utility>

namespace scaffold {

JobThreads::~JobThreads() {
  JoinAll();
}

bool JobThreads::Start(std::function<void()> job, const std::atomic<bool>* refuse) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (refuse && refuse->load())
    return false;
  JoinFinished();
  auto done = std::make_shared<std::atomic<bool>>(false);
  jobs_.push_back(Job{std::thread([job = std::move(job), done] {
                        job();
                        // Set last, so JoinFinished, which joins under mutex_, never waits for a
                        // job still running.
                        done->store(true);
                      }),
                      done});
  return true;
}

size_t JobThreads::LiveCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  JoinFinished();
  return jobs_.size();
}

void JobThreads::JoinFinished() {
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = jobs_.erase(it);
    } else {
      ++it;
    }
  }
}

void JobThreads::JoinAll() {
  std::list<Job> jobs;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapped out so the joins run without mutex_; a job calling Start or LiveCount would
    // otherwise deadlock with them.
    jobs.swap(jobs_);
  }
  for (Job& job : jobs)
    job.thread.join();
}

}  // namespace scaffold
