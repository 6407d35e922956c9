#include "plugins/hollin/preload_task_pool.h"

#include "platform/os/tool_runner.h"

namespace qeb {
namespace preload {

PreloadTaskPool::PreloadTaskPool(int maxThreads) {
  m_pool.setMaxThreadCount(maxThreads < 1 ? 1 : maxThreads);
}

PreloadTaskPool::~PreloadTaskPool() {
  stop();
  m_pool.waitForDone();
}

void PreloadTaskPool::start(QRunnable* runnable) {
  m_stop.store(false);
  m_pool.start(runnable, 0);
}

void PreloadTaskPool::stop() {
  m_stop.store(true);
  m_pool.clear();
  std::lock_guard<std::mutex> guard(m_toolsMutex);
  for (platform::os::RunningTool* tool : m_tools)
    tool->Kill();
}

void PreloadTaskPool::waitForDone() {
  m_pool.waitForDone();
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
