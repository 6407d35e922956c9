// Every call the SDK received, in order, with the rules that decide results
// and the firings tied to calls. With a log file set, each call is also
// appended to it as one JSON line and written at once.
//
// The calls are kept in memory only once a test has asked for them (read,
// cleared or waited for them): the library the client ships is this one, and
// a record kept there would grow with every call for the life of the process
// with no one to read it.
#ifndef PLATFORM_ZEGO_CALL_JOURNAL_H_
#define PLATFORM_ZEGO_CALL_JOURNAL_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <json/value.h>

#include "zego/zego_script.h"

namespace platform {
namespace base {
class RotatingLogFile;
}  // namespace base

namespace zego {

class CallJournal {
 public:
  struct Firing {
    std::string after;  // a call name; "" fires at InitSDK
    int delay_ms = 0;
    std::string callback;
    Json::Value args;
  };

  CallJournal();
  ~CallJournal();

  // Appends the call; true with |*result| set when a rule decides it.
  bool Add(const std::string& name, const Json::Value& args, Json::Value* result);
  std::vector<script::CallRecord> Calls();
  void Clear();
  bool WaitFor(const std::string& name, size_t count, std::chrono::milliseconds bound);

  void SetRule(const std::string& name, const Json::Value& result, int times);
  void ClearRules();
  void AddFiring(const Firing& firing);
  // The firings tied to |name|, removed from the list.
  std::vector<Firing> TakeFirings(const std::string& name);

  // Opens (or with "" closes) the JSON-lines file.
  void SetFile(const std::string& path);
  // The SDK's own text log, one JSON line a call: a file of |limit| bytes
  // (held to the bounds below) and one older copy.
  void SetTextLog(const std::string& path, unsigned long long limit);

  // The file size a page may ask for in SetLogLevel: the real SDK takes one
  // to a hundred megabytes; a line here is one call, and 10 MiB holds days of
  // lessons. A smaller size is raised to 64 KiB, which still holds a lesson's
  // start.
  static constexpr unsigned long long kMaxTextLogFileBytes = 10u << 20;
  static constexpr unsigned long long kMinTextLogFileBytes = 64u << 10;
  static constexpr std::size_t kTextLogRotatedFiles = 1;
  // A call's arguments carry the page's texts (side information, URLs); a
  // longer line is cut.
  static constexpr std::size_t kTextLogLineBytes = 4096;

 private:
  struct Rule {
    Json::Value result;
    int times = -1;
  };

  std::mutex mutex_;
  std::condition_variable added_;
  std::vector<script::CallRecord> calls_;
  bool recording_ = false;  // a test asked for the calls
  std::map<std::string, Rule> rules_;
  std::vector<Firing> firings_;
  int fd_ = -1;
  std::unique_ptr<platform::base::RotatingLogFile> text_log_;
};

}  // namespace zego
}  // namespace platform

#endif  // PLATFORM_ZEGO_CALL_JOURNAL_H_
