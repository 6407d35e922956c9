/*
 * Notes each SDK call as a JSON line and looks up whether a rule decides its result. Add is the
 * centre: under one mutex it feeds the in-memory list, the file and the text log, so all three
 * keep the same order, and it then wakes WaitFor. Calls, Clear and WaitFor switch the in-memory
 * list on for good, so a test must use one of them before the calls it wants to see. Firings are
 * just stored and handed over here.
 */
#include "platform/zego/call_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include "platform/base/json.h"
#include "platform/base/rotating_log.h"

namespace platform {
namespace zego {
namespace {

// Loops because write may take only part of the text. On an error the rest is dropped and the
// caller is not told.
void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0)
      return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

// Defined here, like the destructor, because the header only declares RotatingLogFile and
// unique_ptr needs the full type to delete it.
CallJournal::CallJournal() = default;

CallJournal::~CallJournal() {
  if (fd_ >= 0)
    close(fd_);
}

// When no rule applies, the result is left untouched and false is returned.
bool CallJournal::Add(const std::string& name, const Json::Value& args, Json::Value* result) {
  bool ruled = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (recording_)
      calls_.push_back({name, args});
    Json::Value line(Json::objectValue);
    line["call"] = name;
    line["args"] = args;
    const std::string text = platform::base::WriteCompactJson(line) + "\n";
    if (fd_ >= 0)
      WriteAll(fd_, text);
    if (text_log_)
      text_log_->WriteLine(text.substr(0, text.size() - 1));
    auto rule = rules_.find(name);
    // A negative count never runs out. With a count of 2, the first call leaves 1, the second
    // erases the rule, and the third finds none. The result is copied before the erase destroys
    // it.
    if (rule != rules_.end() && rule->second.times != 0) {
      *result = rule->second.result;
      ruled = true;
      if (rule->second.times > 0 && --rule->second.times == 0)
        rules_.erase(rule);
    }
  }
  // By now the line has been written and the mutex released, so a raise below neither loses the
  // line nor leaves the journal locked.
  added_.notify_all();
  // A rule may end the process the way a fault in the SDK would, for the
  // recoveries of the plug-ins above it.
  if (ruled && result->isObject() && (*result)["raise"].isInt())
    std::raise((*result)["raise"].asInt());
  return ruled;
}

std::vector<script::CallRecord> CallJournal::Calls() {
  std::lock_guard<std::mutex> lock(mutex_);
  recording_ = true;
  return calls_;
}

void CallJournal::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  recording_ = true;
  calls_.clear();
}

// Counts matching calls already in the list as well as new ones, so a count of 0 succeeds at once.
// False means the bound passed first.
bool CallJournal::WaitFor(const std::string& name, size_t count, std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mutex_);
  recording_ = true;
  return added_.wait_for(lock, bound, [&] {
    return static_cast<size_t>(std::count_if(calls_.begin(), calls_.end(), [&](const auto& call) {
             return call.name == name;
           })) >= count;
  });
}

// Replacing a rule also restarts its count.
void CallJournal::SetRule(const std::string& name, const Json::Value& result, int times) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (times == 0)
    rules_.erase(name);
  else
    rules_[name] = Rule{result, times};
}

void CallJournal::ClearRules() {
  std::lock_guard<std::mutex> lock(mutex_);
  rules_.clear();
  firings_.clear();
}

void CallJournal::AddFiring(const Firing& firing) {
  std::lock_guard<std::mutex> lock(mutex_);
  firings_.push_back(firing);
}

std::vector<CallJournal::Firing> CallJournal::TakeFirings(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Firing> taken;
  // Taken firings keep the order they were added in, and so do those left. From A1, B1, A2, taking
  // A gives A1, A2 and leaves B1.
  auto it = std::stable_partition(firings_.begin(), firings_.end(),
                                  [&](const Firing& f) { return f.after != name; });
  taken.assign(it, firings_.end());
  firings_.erase(it, firings_.end());
  return taken;
}

void CallJournal::SetFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ >= 0)
    close(fd_);
  // Appends to an existing file. If the open fails, fd_ is -1 and Add skips the file.
  fd_ = path.empty() ? -1 : open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

// A limit of 1000 becomes 65536 bytes, while a negative number, converted to a huge unsigned one,
// becomes 10485760.
void CallJournal::SetTextLog(const std::string& path, unsigned long long limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The page names the size (SetLogLevel's logFileSize, a negative number
  // included): held between the two bounds. Never through a link planted in
  // place of the log file: the tree's rotating log takes only our own file.
  const size_t file_bytes = static_cast<size_t>(std::min<unsigned long long>(
      std::max<unsigned long long>(limit, kMinTextLogFileBytes), kMaxTextLogFileBytes));
  text_log_ = platform::base::RotatingLogFile::Open(
      path, platform::base::LogFileBound{file_bytes, kTextLogRotatedFiles, kTextLogLineBytes});
}

}  // namespace zego
}  // namespace platform
