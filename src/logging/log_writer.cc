/*
 * Passes lines from many threads to one thread through a queue guarded by mutex_. Post appends and
 * wakes Run, which pops one line at a time and hands it to write_. Stop sets stopping_, which
 * refuses new lines, and returns after Run has emptied the queue.
 */
#include "src/logging/log_writer.h"

namespace logging {

LogWriter::LogWriter(WriteFunction write) : write_(std::move(write)) {}

LogWriter::~LogWriter() {
  Stop();
}

void LogWriter::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_)
    return;
  running_ = true;
  stopping_ = false;
  thread_ = std::thread(&LogWriter::Run, this);
  thread_id_ = thread_.get_id();
}

void LogWriter::Stop() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_ || stopping_)
      return;
    stopping_ = true;
    // Moved out under the lock so that the join runs without it; Run needs mutex_ to drain and
    // would otherwise deadlock.
    thread = std::move(thread_);
  }
  wake_.notify_all();
  if (thread.joinable())
    thread.join();
  std::lock_guard<std::mutex> lock(mutex_);
  running_ = false;
  stopping_ = false;
  thread_id_ = std::thread::id();
}

bool LogWriter::Post(Line line) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_ || stopping_)
      return false;
    lines_.push_back(std::move(line));
  }
  wake_.notify_one();
  return true;
}

bool LogWriter::IsOnWriterThread() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_ && thread_id_ == std::this_thread::get_id();
}

bool LogWriter::IsRunning() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_ && !stopping_;
}

void LogWriter::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !lines_.empty(); });
    if (lines_.empty())
      return;  // stopping, and everything is written
    Line line = std::move(lines_.front());
    lines_.pop_front();
    // Unlocked so that posting threads do not wait for file output and write_ can call
    // IsOnWriterThread, which takes mutex_.
    lock.unlock();
    write_(line);
    lock.lock();
  }
}

}  // namespace logging
