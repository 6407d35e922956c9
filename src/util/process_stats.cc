/*
 * Turns text from /proc into CPU, memory and descriptor figures for this process and the machine.
 * The CPU and memory readers fetch a whole text with ReadProcText and hand it to a parser, which
 * writes its outputs only once the full parse has succeeded. Memory and handle figures need a
 * single reading, whereas CPU use is the difference between two, so CpuUsageMeter keeps the last
 * reading under its mutex. The free CPU functions share one meter, and so their callers share its
 * baselines too.
 */
#include "src/util/process_stats.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace util {

namespace {

int64_t SteadyNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Accepts decimal digits alone: a sign, a blank or a trailing letter fails, and |value| is then
// left as it was.
bool ParseUnsigned(const std::string& text, uint64_t* value) {
  if (text.empty())
    return false;
  uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests for overflow before multiplying, since unsigned arithmetic would wrap silently:
    // 18446744073709551615 still passes, while the same number ending in 6 is refused.
    if (result > (UINT64_MAX - digit) / 10)
      return false;
    result = result * 10 + digit;
  }
  *value = result;
  return true;
}

// The number of kB on a "Name:   1234 kB" line whose name is |key|.
bool FindKbLine(const std::string& text, const std::string& key, uint64_t* kb) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // The colon is part of the comparison, so a longer name that merely begins with |key| does not
    // match.
    if (line.compare(0, key.size() + 1, key + ":") != 0)
      continue;
    std::istringstream fields(line.substr(key.size() + 1));
    std::string number;
    fields >> number;
    return ParseUnsigned(number, kb);
  }
  return false;
}

}  // namespace

double RoundTo3Decimals(double x) {
  return std::floor(x * 1000 + 0.5) / 1000;
}

bool ParseProcessCpuTicks(const std::string& stat_text, uint64_t* ticks) {
  size_t name_end = stat_text.rfind(')');
  if (name_end == std::string::npos)
    return false;
  std::istringstream fields(stat_text.substr(name_end + 1));
  // After the name come field 3 (state) onwards; utime and stime are 14 and 15.
  std::vector<std::string> values;
  std::string field;
  // Field 3 lands in values[0], so fields 14 and 15 are values[11] and values[12]; reading stops
  // there, and a text with fewer than 13 fields after the name is refused below.
  while (values.size() < 13 && fields >> field)
    values.push_back(field);
  uint64_t utime = 0;
  uint64_t stime = 0;
  if (values.size() < 13 || !ParseUnsigned(values[11], &utime) ||
      !ParseUnsigned(values[12], &stime)) {
    return false;
  }
  *ticks = utime + stime;
  return true;
}

bool ParseSystemCpuTimes(const std::string& proc_stat_text, SystemCpuTimes* times) {
  std::istringstream lines(proc_stat_text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    // The whole first word must match, which passes over the per-processor lines such as "cpu0".
    if (name != "cpu")
      continue;
    // user nice system idle iowait irq softirq steal; guest time is already
    // part of user time.
    uint64_t values[8] = {};
    std::string field;
    for (int i = 0; i < 8; ++i) {
      if (!(fields >> field) || !ParseUnsigned(field, &values[i]))
        return false;
    }
    // Summed in a local, so a line that fails halfway leaves |times| unchanged.
    SystemCpuTimes result;
    for (uint64_t v : values)
      result.total += v;
    result.idle = values[3] + values[4];
    *times = result;
    return true;
  }
  return false;
}

int SystemCpuPercent(const SystemCpuTimes& before, const SystemCpuTimes& after) {
  // The counters are unsigned: a reading that went backwards would wrap to a huge difference, and
  // an equal total would divide by zero below.
  if (after.total <= before.total || after.idle < before.idle)
    return 0;
  uint64_t total = after.total - before.total;
  uint64_t idle = after.idle - before.idle;
  if (idle > total)
    return 0;
  // With total going from 1000 to 1400 and idle from 800 to 1100, this is (400 - 300) * 100 / 400
  // = 25. The division truncates, so 2 busy ticks of 3 give 66.
  return static_cast<int>((total - idle) * 100 / total);
}

bool ParsePrivateMemoryKb(const std::string& smaps_rollup_text, uint64_t* kb) {
  uint64_t clean = 0;
  uint64_t dirty = 0;
  if (!FindKbLine(smaps_rollup_text, "Private_Clean", &clean) ||
      !FindKbLine(smaps_rollup_text, "Private_Dirty", &dirty)) {
    return false;
  }
  *kb = clean + dirty;
  return true;
}

bool ParseMemInfo(const std::string& meminfo_text, uint64_t* total_kb, uint64_t* available_kb) {
  uint64_t total = 0;
  uint64_t available = 0;
  if (!FindKbLine(meminfo_text, "MemTotal", &total) ||
      !FindKbLine(meminfo_text, "MemAvailable", &available) || available > total) {
    return false;
  }
  *total_kb = total;
  *available_kb = available;
  return true;
}

int CountHandles(const std::string& fd_folder) {
  DIR* dir = opendir(fd_folder.c_str());
  if (!dir)
    return 0;
  int count = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.')
      ++count;
  }
  closedir(dir);
  // The folder's own descriptor is open while it is listed.
  return count > 0 ? count - 1 : 0;
}

std::string ReadProcText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::string();
  std::ostringstream text;
  // Streams to the end of the file instead of asking for its size first, because /proc files
  // commonly report a size of 0.
  text << in.rdbuf();
  return text.str();
}

// sysconf returns -1 when it cannot tell; the floor of 1 keeps both values usable as divisors.
CpuUsageMeter::CpuUsageMeter()
    : processors_(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN))),
      ticks_per_second_(std::max(1L, sysconf(_SC_CLK_TCK))) {}

double CpuUsageMeter::GetProcessCpuUsage() {
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t ticks = 0;
  // A failed read returns 0 but keeps the stored reading, so the next good call measures from the
  // last good one.
  if (!ParseProcessCpuTicks(ReadProcText("/proc/self/stat"), &ticks))
    return 0;
  int64_t now_ms = SteadyNowMs();
  if (has_process_reading_) {
    int64_t elapsed_ms = now_ms - last_process_now_ms_;
    // Returns without moving the baseline, so frequent calls do not keep shortening the interval:
    // the next real measurement covers all the time since the stored reading.
    if (elapsed_ms <= min_interval_ms)
      return last_process_result_;
    // Ticks become milliseconds first: 50 ticks at 100 per second are 500 ms, which over 1000 ms
    // on 4 processors gives 500 * 100 / 1000 / 4 = 12.5 percent.
    uint64_t cpu_ms = (ticks - last_process_ticks_) * 1000 / ticks_per_second_;
    last_process_result_ = RoundTo3Decimals(static_cast<double>(cpu_ms) * 100 / elapsed_ms /
                                            processors_);
  } else {
    last_process_result_ = 0;
  }
  has_process_reading_ = true;
  last_process_ticks_ = ticks;
  last_process_now_ms_ = now_ms;
  return last_process_result_;
}

double CpuUsageMeter::GetSystemCpuUsage() {
  std::lock_guard<std::mutex> lock(mutex_);
  SystemCpuTimes times;
  if (!ParseSystemCpuTimes(ReadProcText("/proc/stat"), &times))
    return 0;
  // One reading holds only running totals, so the first becomes the baseline and there is no use
  // to report yet.
  if (!has_system_reading_) {
    has_system_reading_ = true;
    last_system_ = times;
    return 0;
  }
  int percent = SystemCpuPercent(last_system_, times);
  last_system_ = times;
  return percent;
}

double GetProcessMemoryMB() {
  uint64_t kb = 0;
  if (!ParsePrivateMemoryKb(ReadProcText("/proc/self/smaps_rollup"), &kb))
    return 0;
  return RoundTo3Decimals(static_cast<double>(kb) / 1024);
}

void GetSystemMemoryMB(double* total_mb, double* used_mb) {
  uint64_t total_kb = 0;
  uint64_t available_kb = 0;
  if (!ParseMemInfo(ReadProcText("/proc/meminfo"), &total_kb, &available_kb))
    return;
  *total_mb = std::round(static_cast<double>(total_kb) / 1024);
  *used_mb = std::round(static_cast<double>(total_kb - available_kb) / 1024);
}

int GetProcessHandleCount() {
  return CountHandles("/proc/self/fd");
}

namespace {
CpuUsageMeter& ProcessWideMeter() {
  // Constructed on first use, which C++ makes thread-safe. A call from one place moves the
  // baseline that the next caller elsewhere measures from.
  static CpuUsageMeter meter;
  return meter;
}
}  // namespace

double GetProcessCpuUsage() {
  return ProcessWideMeter().GetProcessCpuUsage();
}

double GetSystemCpuUsage() {
  return ProcessWideMeter().GetSystemCpuUsage();
}

}  // namespace util
