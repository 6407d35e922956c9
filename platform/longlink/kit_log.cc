#include "longlink/kit_log.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include <spdlog/spdlog.h>

#include "platform/base/rotating_log.h"

namespace base_chat::log {

namespace {

// The chat log. The SDK writes warnings and errors only: a lesson is a few
// hundred lines, and the report records it logs while uploading (at most a
// few hundred waiting, each bounded) are its largest part. 10 MiB holds many
// lessons; a server that makes the SDK log without end (2 GB in a minute was
// seen) turns the file over instead of filling the disk.
constexpr size_t kChatLogFileBytes = 10u << 20;
// Two older copies: the lesson before the flood is still there to upload.
constexpr size_t kChatLogRotatedFiles = 2;
// Twice the most of a peer's text the SDK shows in a line (64 KiB), so that a
// line showing one with its frame is never cut; a longer line is cut.
constexpr size_t kChatLogLineBytes = 128u << 10;
// One file a day: the days kept, the week a support question looks back on.
// Older days go when a log is opened.
constexpr size_t kChatLogDaysKept = 7;

constexpr platform::base::LogFileBound kChatLogBound{kChatLogFileBytes, kChatLogRotatedFiles,
                                                     kChatLogLineBytes};

std::atomic<int> g_level{kDebug};
std::atomic<bool> g_console{true};

std::mutex& SinkMutex() {
  static std::mutex mutex;
  return mutex;
}
CaptureSink& Capture() {
  static CaptureSink sink;
  return sink;
}
// The calls of each sink running now (under SinkMutex), by the sink's
// number, so that replacing the sink waits until no other thread is still
// inside the old one: its owner may free what it captured once the setter
// returns. Only the replaced sinks are waited for, so steady logging cannot
// starve the setter.
uint64_t& SinkNumber() {
  static uint64_t number = 0;
  return number;
}
// Never destroyed, like the mutex: threads of process-wide objects still log
// while the process exits.
std::map<uint64_t, int>& SinkCallsRunning() {
  static auto* running = new std::map<uint64_t, int>();
  return *running;
}
int CallsOfSinksUpTo(uint64_t number) {
  int calls = 0;
  for (const auto& entry : SinkCallsRunning())
    calls += entry.first <= number ? entry.second : 0;
  return calls;
}
std::condition_variable& SinkCallsEnded() {
  static auto* ended = new std::condition_variable();
  return *ended;
}
// Calls of the sink on this thread: a sink that logs, or replaces the sink,
// from inside itself waits only for the other threads.
thread_local int t_sink_depth = 0;
// Never destroyed, like the mutex: threads of process-wide objects still log
// while the process exits.
std::unique_ptr<platform::base::RotatingLogFile>& FileLog() {
  static auto* file = new std::unique_ptr<platform::base::RotatingLogFile>();
  return *file;
}

// The date of a day file of `prefix` ("<prefix>_YYYYMMDD.log" or one of its
// older copies "<prefix>_YYYYMMDD.N.log"); empty for any other name.
std::string DayOfFile(const std::string& name, const std::string& prefix) {
  const size_t date_at = prefix.size() + 1;
  if (name.compare(0, prefix.size(), prefix) != 0 || name.size() < date_at + 12 ||
      name[prefix.size()] != '_' || name.compare(name.size() - 4, 4, ".log") != 0)
    return std::string();
  const std::string date = name.substr(date_at, 8);
  for (char c : date) {
    if (!isdigit(static_cast<unsigned char>(c)))
      return std::string();
  }
  const std::string rest = name.substr(date_at + 8, name.size() - 4 - date_at - 8);
  if (!rest.empty()) {
    if (rest[0] != '.' || rest.size() < 2)
      return std::string();
    for (size_t i = 1; i < rest.size(); ++i) {
      if (!isdigit(static_cast<unsigned char>(rest[i])))
        return std::string();
    }
  }
  return date;
}

// Removes the day files of `prefix` older than the kChatLogDaysKept newest
// days, `today` among them.
void RemoveOldDays(const std::string& folder, const std::string& prefix, const std::string& today) {
  DIR* dir = opendir(folder.c_str());
  if (!dir)
    return;
  std::map<std::string, std::vector<std::string>> files_by_day;
  files_by_day[today];
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    const std::string day = DayOfFile(name, prefix);
    if (!day.empty())
      files_by_day[day].push_back(name);
  }
  closedir(dir);
  while (files_by_day.size() > kChatLogDaysKept) {
    for (const std::string& name : files_by_day.begin()->second)
      unlink((folder + "/" + name).c_str());
    files_by_day.erase(files_by_day.begin());
  }
}

std::string ArgText(const Arg& arg) {
  switch (arg.kind) {
    case Arg::kSigned:
      return std::to_string(arg.s);
    case Arg::kUnsigned:
      return std::to_string(arg.u);
    case Arg::kDouble: {
      char text[64];
      snprintf(text, sizeof(text), "%g", arg.d);
      return text;
    }
    case Arg::kText:
      return arg.text;
    case Arg::kPointer: {
      char text[32];
      snprintf(text, sizeof(text), "%p", arg.pointer);
      return text;
    }
  }
  return "";
}

// Formats one printf conversion `spec` (flags, width, precision, no length
// modifier) ending in `conversion` with an argument of whatever kind.
std::string ApplyConversion(const std::string& spec, char conversion, const Arg* arg) {
  if (!arg)
    return "";
  char text[512];
  std::string fmt = "%" + spec;
  switch (conversion) {
    case 'd':
    case 'i': {
      int64_t v = arg->kind == Arg::kSigned     ? arg->s
                  : arg->kind == Arg::kUnsigned ? static_cast<int64_t>(arg->u)
                  : arg->kind == Arg::kDouble   ? static_cast<int64_t>(arg->d)
                                                : 0;
      if (arg->kind == Arg::kText)
        return arg->text;
      fmt += PRId64;
      snprintf(text, sizeof(text), fmt.c_str(), v);
      return text;
    }
    case 'u':
    case 'x':
    case 'X': {
      uint64_t v = arg->kind == Arg::kUnsigned ? arg->u : static_cast<uint64_t>(arg->s);
      if (arg->kind == Arg::kText)
        return arg->text;
      fmt += conversion == 'u' ? PRIu64 : conversion == 'x' ? PRIx64 : PRIX64;
      snprintf(text, sizeof(text), fmt.c_str(), v);
      return text;
    }
    case 'f':
    case 'g':
    case 'e': {
      double v = arg->kind == Arg::kDouble     ? arg->d
                 : arg->kind == Arg::kSigned   ? static_cast<double>(arg->s)
                 : arg->kind == Arg::kUnsigned ? static_cast<double>(arg->u)
                                               : 0;
      fmt += conversion;
      snprintf(text, sizeof(text), fmt.c_str(), v);
      return text;
    }
    case 'p':
      return ArgText(*arg);
    case 's':
    default: {
      std::string value = ArgText(*arg);
      if (spec.empty())
        return value;
      fmt += 's';
      snprintf(text, sizeof(text), fmt.c_str(), value.c_str());
      return text;
    }
  }
}

const char* BaseName(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

}  // namespace

std::string FormatArgs(const char* format, const std::vector<Arg>& args) {
  std::string out;
  size_t next = 0;
  auto take = [&]() -> const Arg* { return next < args.size() ? &args[next++] : nullptr; };
  for (const char* p = format; *p; ++p) {
    if (*p != '%') {
      out.push_back(*p);
      continue;
    }
    const char* q = p + 1;
    if (*q == '%') {
      out.push_back('%');
      p = q;
      continue;
    }
    if (*q == '_') {
      const Arg* arg = take();
      if (arg)
        out += ArgText(*arg);
      p = q;
      continue;
    }
    // A printf conversion: flags, width, precision, length modifiers, letter.
    const char* r = q;
    while (*r && strchr("-+ #0", *r))
      ++r;
    while (isdigit(static_cast<unsigned char>(*r)))
      ++r;
    if (*r == '.') {
      ++r;
      while (isdigit(static_cast<unsigned char>(*r)))
        ++r;
    }
    std::string spec(q, r);
    while (*r && strchr("hlLqjzt", *r))
      ++r;
    if (*r && strchr("diuxXfgeps", *r)) {
      out += ApplyConversion(spec, *r, take());
      p = r;
      continue;
    }
    // "%0".."%9" not followed by a conversion: a numbered placeholder.
    if (isdigit(static_cast<unsigned char>(*q))) {
      size_t index = static_cast<size_t>(*q - '0');
      if (index < args.size())
        out += ArgText(args[index]);
      p = q;
      continue;
    }
    out.push_back('%');
  }
  return out;
}

void SetLevel(int level) {
  g_level = level;
}

int GetLevel() {
  return g_level;
}

void EnableConsole(bool enabled) {
  g_console = enabled;
}

void PrepareProcessState() {
  SinkMutex();
  Capture();
  FileLog();
  spdlog::default_logger_raw();
}

void Write(int level, const char* file, const char* function, int line, const std::string& text) {
  static const char* const kNames[] = {"?", "D", "I", "W", "E"};
  const char* name = level >= 1 && level <= 4 ? kNames[level] : kNames[0];
  std::string whole = std::string("[") + name + "][" + BaseName(file) + ":" +
                      std::to_string(line) + " " + function + "] " + text;
  while (!whole.empty() && whole.back() == '\n')
    whole.pop_back();
  if (g_console) {
    switch (level) {
      case kDebug:
        spdlog::debug("{}", whole);
        break;
      case kInfo:
        spdlog::info("{}", whole);
        break;
      case kWarn:
        spdlog::warn("{}", whole);
        break;
      default:
        spdlog::error("{}", whole);
        break;
    }
  }
  CaptureSink capture;
  uint64_t number = 0;
  {
    std::lock_guard<std::mutex> lock(SinkMutex());
    capture = Capture();
    number = SinkNumber();
    if (FileLog())
      FileLog()->WriteLine(whole);
    if (capture)
      ++SinkCallsRunning()[number];
  }
  if (!capture)
    return;
  // Called outside the lock: a sink may log or block.
  ++t_sink_depth;
  capture(level, whole);
  --t_sink_depth;
  {
    std::lock_guard<std::mutex> lock(SinkMutex());
    if (--SinkCallsRunning()[number] == 0)
      SinkCallsRunning().erase(number);
  }
  SinkCallsEnded().notify_all();
}

bool OpenFileLog(const std::string& folder, const std::string& prefix) {
  if (folder.empty())
    return false;
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return false;
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char date[16];
  strftime(date, sizeof(date), "%Y%m%d", &local);
  RemoveOldDays(folder, prefix, date);
  std::unique_ptr<platform::base::RotatingLogFile> file = platform::base::RotatingLogFile::Open(
      folder + "/" + prefix + "_" + date + ".log", kChatLogBound);
  if (!file)
    return false;
  std::lock_guard<std::mutex> lock(SinkMutex());
  FileLog() = std::move(file);
  return true;
}

void CloseFileLog() {
  std::unique_ptr<platform::base::RotatingLogFile> closed;
  std::lock_guard<std::mutex> lock(SinkMutex());
  closed = std::move(FileLog());
}

namespace {

// Setters of the sink that wait for calls still inside the sink they replaced.
std::atomic<int>& WaitingReplacements() {
  static std::atomic<int> waiting{0};
  return waiting;
}

}  // namespace

int CaptureSinkReplacementsWaiting() {
  return WaitingReplacements().load();
}

void SetCaptureSink(CaptureSink sink) {
  CaptureSink old;
  std::unique_lock<std::mutex> lock(SinkMutex());
  old = std::move(Capture());
  Capture() = std::move(sink);
  const uint64_t replaced = SinkNumber()++;
  if (CallsOfSinksUpTo(replaced) > t_sink_depth) {
    ++WaitingReplacements();
    SinkCallsEnded().wait(lock,
                          [replaced] { return CallsOfSinksUpTo(replaced) <= t_sink_depth; });
    --WaitingReplacements();
  }
  lock.unlock();
  // The old sink's copies die outside the lock: destroying one may log.
}

}  // namespace base_chat::log
