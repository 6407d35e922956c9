// The machine probes of the samplers, each a function of its input text or of
// an injectable /proc root, so fixtures can test them.
#ifndef PLUGINS_FENNICK_SYS_PROBES_H_
#define PLUGINS_FENNICK_SYS_PROBES_H_

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/clock.h"

namespace fennick {

// One sample wait of a sampler (its length is the owner's setting), cut short
// by the owner's stop; true when the whole wait passed.
using SampleWait = std::function<bool()>;

// Mount points of block-device file systems in a mountinfo text, one per
// device (its first mount), with the device's "major:minor".
struct BlockMount {
  std::string device;  // "8:1"
  std::string mount_point;
};
std::vector<BlockMount> ParseBlockMounts(const std::string& mountinfo_text);
// Whether the block device is removable, per <sys_dev_block>/<major:minor>/removable
// (for a partition, its disk's).
bool IsRemovableBlockDevice(const std::string& device, const std::string& sys_dev_block);
// The fixed drives: block mounts that are not removable.
std::vector<std::string> ListFixedMounts(const std::string& mountinfo_text,
                                         const std::string& sys_dev_block);
std::vector<std::string> ListFixedMounts();

// The host program's processes of this user (executable named |program|,
// extension children included) under |proc_root|.
struct ClientProcessTotals {
  uint64_t rss_kb = 0;
  uint64_t cpu_ticks = 0;  // utime + stime
  int count = 0;
};
ClientProcessTotals SumClientProcesses(const std::string& proc_root,
                                       uid_t uid,
                                       const std::string& program = "zarnclient");

// The DPI of the screen mapped to a scale: 96 -> 100, 120 -> 125, 144 -> 150,
// 192 -> 200, anything else 0.
int DpiToScale(int dpi);
// Xft.dpi of an X resource text, 96 when absent.
int ParseXftDpi(const std::string& resources);

// Display adapters without those named "Microsoft".
struct GpuAdapter {
  std::string name;
  uint32_t dedicated_mb = 0;
  uint32_t shared_mb = 0;
};
std::vector<GpuAdapter> KeepNonMicrosoftAdapters(const std::vector<GpuAdapter>& adapters);

// Per-process CPU meter of the system sampler: the own process's share of
// all processors since the last sample, at most every 250 ms.
class CPUusage {
 public:
  explicit CPUusage(platform::base::Clock* clock, std::string proc_root = "/proc");
  int16_t GetUsage();

 private:
  platform::base::Clock* clock_;
  std::string proc_root_;
  uint64_t last_system_ = 0;
  uint64_t last_process_ = 0;
  int16_t cached_ = 0;
  int64_t last_tick_ = 0;
  std::atomic<int> entries_{0};
};

// CPU use of every host-program process in percent of the machine. The first
// call primes (-2), the next measures, then it primes again.
class CPUusage2 {
 public:
  CPUusage2(platform::base::Clock* clock, std::string proc_root, long processors);
  float GetCpuUsage();

 private:
  platform::base::Clock* clock_;
  std::string proc_root_;
  long processors_;
  int64_t last_time_ms_ = 0;
  uint64_t last_cpu_ticks_ = 0;
  bool primed_ = false;
};

class ISysWin {
 public:
  ISysWin(platform::base::Clock* clock, SampleWait wait, std::string proc_root = "/proc");

  static std::string GetCpuType();
  // Adds every fixed drive's totals (whole gigabytes) into the process-wide
  // disk totals; a drive that cannot be measured leaves them as they were.
  static void GetDiskTotal(float* total_gb, float* used_gb);
  static std::vector<GpuAdapter> GetGpuInfo();
  // "WxH" of the X screen (of the monitor with the active window when there are
  // several); "0x0" without a display.
  static std::string GetResolution();
  static int GetDpiScale();
  // Busy percent of the machine over one wait; 0 (and |percent| untouched)
  // when no time passed.
  int GetCpuUsage(int* percent);
  // The memory load percent; total and used in MB. 0 when it cannot be read.
  unsigned GetMemoryInfo(float* total_mb, float* used_mb);
  // Resident memory of every host-program process in MB.
  float GetProcessMemory();

  CPUusage2& cpu_usage2() { return cpu_usage2_; }

 private:
  platform::base::Clock* clock_;
  SampleWait wait_;
  std::string proc_root_;
  CPUusage2 cpu_usage2_;
};

// Percent of GPU memory in use for vendor 0 (NVIDIA) or 1 (AMD); 0 when it
// cannot be measured.
int GetGpuMemoryUsage(int vendor);

}  // namespace fennick

#endif  // PLUGINS_FENNICK_SYS_PROBES_H_
