#include "plugins/hollin/preload_task_pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <system_error>
#include <utility>

#include "platform/os/tool_runner.h"

namespace qeb {
namespace preload {

struct PreloadTaskPool::State {
  std::mutex mutex;
  // A job was queued, or the pool is going away.
  std::condition_variable work;
  // The last running job ended or the queue was emptied.
  std::condition_variable done;
  std::deque<std::unique_ptr<PoolJob>> queue;
  int running = 0;
  // Threads waiting for a job.
  size_t idle = 0;
  bool quit = false;
};

PreloadTaskPool::PreloadTaskPool(int maxThreads)
    : m_maxThreads(std::clamp(maxThreads, 1, kMaxThreads)), m_state(std::make_shared<State>()) {}

PreloadTaskPool::~PreloadTaskPool() {
  stop();
  std::vector<std::thread> threads;
  std::deque<std::unique_ptr<PoolJob>> dropped;
  {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->quit = true;
    threads.swap(m_threads);
    // Started after the stop above, by a job still running.
    dropped.swap(m_state->queue);
  }
  m_state->work.notify_all();
  m_state->done.notify_all();
  dropped.clear();
  const std::thread::id self = std::this_thread::get_id();
  for (std::thread& thread : threads) {
    // Joining itself would never end; this thread leaves its loop as soon as
    // the job that held the last owner has been deleted, touching only the
    // shared state.
    if (thread.get_id() == self)
      thread.detach();
    else
      thread.join();
  }
}

bool PreloadTaskPool::start(std::unique_ptr<PoolJob>& job) {
  if (!job)
    return false;
  m_stop.store(false);
  std::shared_ptr<State> state = m_state;
  std::lock_guard<std::mutex> lock(state->mutex);
  if (state->quit || state->queue.size() >= kMaxQueued)
    return false;
  state->queue.push_back(std::move(job));
  // Every waiting job needs a thread of its own, up to the limit.
  if (state->idle < state->queue.size() && static_cast<int>(m_threads.size()) < m_maxThreads) {
    try {
      m_threads.emplace_back([state] {
        std::unique_lock<std::mutex> lock(state->mutex);
        for (;;) {
          ++state->idle;
          state->work.wait(lock, [&] { return state->quit || !state->queue.empty(); });
          --state->idle;
          if (state->quit)
            return;
          std::unique_ptr<PoolJob> current = std::move(state->queue.front());
          state->queue.pop_front();
          ++state->running;
          lock.unlock();
          current->run();
          // Deleting a task may release the last owner of the manager, and
          // with it this pool: that happens before the job counts as ended,
          // so waitForDone() never returns while a task still holds it.
          current.reset();
          lock.lock();
          if (--state->running == 0 && state->queue.empty())
            state->done.notify_all();
        }
      });
    } catch (const std::system_error&) {
      // No new thread: the threads already there take the job in turn.
      if (m_threads.empty()) {
        job = std::move(state->queue.back());
        state->queue.pop_back();
        return false;
      }
    }
  }
  state->work.notify_one();
  return true;
}

void PreloadTaskPool::stop() {
  m_stop.store(true);
  std::deque<std::unique_ptr<PoolJob>> dropped;
  {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    dropped.swap(m_state->queue);
    if (m_state->running == 0)
      m_state->done.notify_all();
  }
  // Outside the lock: a dropped task gives its id back to the manager.
  dropped.clear();
  std::lock_guard<std::mutex> guard(m_toolsMutex);
  for (platform::os::RunningTool* tool : m_tools)
    tool->Kill();
}

void PreloadTaskPool::waitForDone() {
  std::unique_lock<std::mutex> lock(m_state->mutex);
  m_state->done.wait(lock, [this] { return m_state->queue.empty() && m_state->running == 0; });
}

void PreloadTaskPool::trackTool(platform::os::RunningTool* tool) {
  std::lock_guard<std::mutex> guard(m_toolsMutex);
  m_tools.insert(tool);
  if (m_stop.load())
    tool->Kill();
}

void PreloadTaskPool::untrackTool(platform::os::RunningTool* tool) {
  std::lock_guard<std::mutex> guard(m_toolsMutex);
  m_tools.erase(tool);
}

}  // namespace preload
}  // namespace qeb
