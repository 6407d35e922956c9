// The simulated SDK's record of its calls (kept once a test asks for it) and
// its own log file, cut and rotated.
#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>

#include "platform/base/rotating_log.h"
#include "platform/base/url.h"
#include "platform/media_sdk/simulated_sdk.h"

namespace platform {
namespace media_sdk {
namespace {

constexpr const char* kLogFileName = "vantormedia.log";
// The SDK's log: a lesson's calls are a few thousand lines of about a
// hundred bytes, so 4 MiB holds several lessons. Past it the file becomes
// "vantormedia.1.log" (the one before goes) and a new one starts: at most
// twice this is on disk, whatever the pages call.
constexpr size_t kMaxLogBytes = 4 << 20;
constexpr size_t kRotatedLogFiles = 1;
// A call's arguments are mostly numbers and ids; those a page writes (side
// information, URLs, texts) can be long, and a line is cut at this length.
constexpr size_t kMaxLogLineBytes = 1024;

// Appends |line| to the log at |path| through the tree's rotating log, opened
// for the line: the line is in the file at once and survives the process
// being killed right after, and the processes that load the SDK share the file.
void AppendLogLine(const std::string& path, const std::string& line) {
  std::unique_ptr<platform::base::RotatingLogFile> file = platform::base::RotatingLogFile::Open(
      path, platform::base::LogFileBound{kMaxLogBytes, kRotatedLogFiles, kMaxLogLineBytes});
  if (file)
    file->WriteLine(line);
}

}  // namespace

void SimulatedSdk::SetLogFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(mutex_);
  log_path_ = folder.empty() ? std::string() : folder + "/" + kLogFileName;
}

void SimulatedSdk::RecordCall(const std::string& object,
                              const std::string& operation,
                              const std::string& arguments) {
  std::string path;
  int slow_ms = 0;
  int signal_number = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (record_calls_)
      calls_.push_back({object, operation, arguments});
    path = log_path_;
    auto slow = slow_calls_ms_.find(operation);
    if (slow != slow_calls_ms_.end())
      slow_ms = slow->second;
    auto raise = raise_on_.find(operation);
    if (raise != raise_on_.end())
      signal_number = raise->second;
  }
  call_arrived_.notify_all();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    held_released_.wait_for(lock, std::chrono::seconds(10),
                            [&] { return held_calls_.count(operation) == 0; });
  }
  if (!path.empty()) {
    const std::string line =
        platform::base::RedactUrlsForLog(object + " " + operation + " " + arguments);
    // Calls come from many threads: a rotation and the lines around it go
    // one after another.
    std::lock_guard<std::mutex> lock(log_mutex_);
    AppendLogLine(path, line);
  }
  // The line is in the file before the call takes its time, so a test that
  // reads it knows the call is running.
  if (slow_ms > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(slow_ms));
  // Ends the process the way a fault in the SDK would.
  if (signal_number > 0)
    std::raise(signal_number);
}

std::vector<script::Call> SimulatedSdk::Calls() {
  std::lock_guard<std::mutex> lock(mutex_);
  record_calls_ = true;
  return calls_;
}

bool SimulatedSdk::WaitForCall(const std::string& operation,
                               size_t skip,
                               std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mutex_);
  record_calls_ = true;
  return call_arrived_.wait_for(lock, bound, [&] {
    size_t seen = 0;
    for (const script::Call& call : calls_) {
      if (call.operation == operation && seen++ >= skip)
        return true;
    }
    return false;
  });
}

void SimulatedSdk::HoldCalls(const std::string& operation) {
  std::lock_guard<std::mutex> lock(mutex_);
  held_calls_.insert(operation);
}

void SimulatedSdk::ReleaseHeldCalls() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_calls_.clear();
  }
  held_released_.notify_all();
}

}  // namespace media_sdk
}  // namespace platform
