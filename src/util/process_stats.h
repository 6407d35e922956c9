// Health figures of this process and of the machine, read from /proc. Each
// source is parsed by a pure function of its text, so fixtures can test the
// parsers; an unparsable text gives 0 (or false).
#ifndef SRC_UTIL_PROCESS_STATS_H_
#define SRC_UTIL_PROCESS_STATS_H_

#include <cstdint>
#include <mutex>
#include <string>

namespace util {

// floor(x * 1000 + 0.5) / 1000.
double RoundTo3Decimals(double x);

// utime + stime (fields 14 and 15) of a /proc/<pid>/stat text, in clock ticks.
// The command name may hold blanks and parentheses, so fields are counted
// after its last ')'.
bool ParseProcessCpuTicks(const std::string& stat_text, uint64_t* ticks);

struct SystemCpuTimes {
  uint64_t idle = 0;   // idle + iowait
  uint64_t total = 0;  // user nice system idle iowait irq softirq steal
};
// The aggregate "cpu" line of /proc/stat. Waiting for I/O counts as idle.
bool ParseSystemCpuTimes(const std::string& proc_stat_text, SystemCpuTimes* times);
// Busy percent between two readings, in whole numbers; 0 when no time passed.
int SystemCpuPercent(const SystemCpuTimes& before, const SystemCpuTimes& after);

// Private_Clean + Private_Dirty of a smaps_rollup text, in kB.
bool ParsePrivateMemoryKb(const std::string& smaps_rollup_text, uint64_t* kb);

// MemTotal and MemAvailable of a /proc/meminfo text, in kB.
bool ParseMemInfo(const std::string& meminfo_text, uint64_t* total_kb, uint64_t* available_kb);

// Entries of a /proc/<pid>/fd folder (its own reading handle excluded); 0 when
// it cannot be read.
int CountHandles(const std::string& fd_folder);

// Keeps the previous CPU readings between calls, so that each use is measured
// over the time since the last call.
class CpuUsageMeter {
 public:
  CpuUsageMeter();
  // Percent of all processors this process used since the previous
  // measurement, 3 decimals. Within |min_interval_ms| of it, the previous
  // result again (and the measurement is kept).
  double GetProcessCpuUsage();
  // Busy percent of the machine since the previous call; 0 on the first call.
  double GetSystemCpuUsage();

  int64_t min_interval_ms = 1000;

 private:
  std::mutex mutex_;
  const long processors_;
  const long ticks_per_second_;
  bool has_process_reading_ = false;
  uint64_t last_process_ticks_ = 0;
  int64_t last_process_now_ms_ = 0;
  double last_process_result_ = 0;
  bool has_system_reading_ = false;
  SystemCpuTimes last_system_;
};

// Private memory of this process in MB, 3 decimals; 0 on failure.
double GetProcessMemoryMB();
// Total and used physical memory in MB, rounded; both left as they are on
// failure.
void GetSystemMemoryMB(double* total_mb, double* used_mb);
// Open descriptors of this process.
int GetProcessHandleCount();

// The process-wide meter behind these two.
double GetProcessCpuUsage();
double GetSystemCpuUsage();

// The whole text of a (/proc) file; empty when it cannot be read.
std::string ReadProcText(const std::string& path);

}  // namespace util

#endif  // SRC_UTIL_PROCESS_STATS_H_
