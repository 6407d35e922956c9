// A test-only copy of every report: once installed on the report log, it gets
// every text handed to LogHandle::PushMsg and every record composed by
// LogHandle::MakeLogRecord, in order. Tests read reports here rather than from
// the report log, whose upload loop empties it while a test runs.
#ifndef QUILLET_TASK_REPORT_RECORDER_H_
#define QUILLET_TASK_REPORT_RECORDER_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace jw_chat {

class ReportRecorder {
 public:
  enum class Kind { kMessage, kRecord };
  struct Entry {
    Kind kind;
    std::string text;
  };

  void Add(Kind kind, const std::string& text) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      entries_.push_back({kind, text});
    }
    changed_.notify_all();
  }

  std::vector<Entry> Entries() {
    std::lock_guard<std::mutex> guard(lock_);
    return entries_;
  }

  // The texts that contain every one of `parts`.
  std::vector<std::string> Matching(const std::vector<std::string>& parts) {
    std::lock_guard<std::mutex> guard(lock_);
    return MatchingLocked(parts);
  }

  // Waits up to `timeout` until `count` texts contain every one of `parts`.
  bool WaitForMatching(const std::vector<std::string>& parts,
                       size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, timeout,
                             [&] { return MatchingLocked(parts).size() >= count; });
  }

  void Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    entries_.clear();
  }

 private:
  std::vector<std::string> MatchingLocked(const std::vector<std::string>& parts) {
    std::vector<std::string> found;
    for (const Entry& entry : entries_) {
      bool all = true;
      for (const std::string& part : parts)
        all = all && entry.text.find(part) != std::string::npos;
      if (all)
        found.push_back(entry.text);
    }
    return found;
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Entry> entries_;
};

}  // namespace jw_chat

#endif  // QUILLET_TASK_REPORT_RECORDER_H_
