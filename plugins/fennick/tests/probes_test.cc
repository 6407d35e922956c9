// The machine probes over fixture texts and folders, and the live ones
// against /proc.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/base/clock.h"
#include "platform/os/icmp_echo.h"
#include "plugins/fennick/manager.h"
#include "plugins/fennick/my_ping.h"
#include "plugins/fennick/nvidia_memory.h"
#include "plugins/fennick/owned_threads.h"
#include "plugins/fennick/sys_probes.h"
#include "src/util/process_stats.h"
#include "testing/support/fake_clock.h"
#include "testing/support/temp_folder.h"

namespace fennick {
namespace {

namespace fs = std::filesystem;

TEST(Probes, FixedMountsSkipRemovableDevicesAndFileSystemsWithoutOne) {
  zarn_testing::TempFolder sys;
  sys.WriteFile("8:16/removable", "1\n");
  sys.WriteFile("8:0/removable", "0\n");
  sys.WriteFile("8:0/8:1/partition", "1\n");
  const std::string mountinfo =
      "22 1 8:17 / /media/usb rw - vfat /dev/sdb1 rw\n"
      "23 1 8:0 / / rw - ext4 /dev/sda rw\n"
      "24 1 8:0 /home /srv/bind rw - ext4 /dev/sda rw\n"
      "25 1 0:21 / /proc rw - proc proc rw\n"
      "26 1 0:5 / /tmp rw - tmpfs tmpfs rw\n"
      "27 1 259:3 / /data\\040disk rw - ext4 /dev/nvme0n1p3 rw\n"
      "truncated line\n"
      "28 1 x:y / /bad rw - ext4 /dev/x rw\n";
  // The partition 8:17 belongs to the removable disk 8:16.
  fs::create_directories(sys.Path("8:16/8:17"));
  fs::create_directory_symlink(sys.Path("8:16/8:17"), sys.Path("8:17"));
  fs::create_directory_symlink(sys.Path("8:0/8:1"), sys.Path("8:1"));
  std::vector<BlockMount> mounts = ParseBlockMounts(mountinfo);
  ASSERT_EQ(mounts.size(), 3u);
  EXPECT_EQ(mounts[2].mount_point, "/data disk");
  EXPECT_EQ(ListFixedMounts(mountinfo, sys.path()), (std::vector<std::string>{"/", "/data disk"}));
}

// A /proc root with two host-program processes of this user and one of
// another program.
void WriteProcess(const zarn_testing::TempFolder& proc,
                  const std::string& pid,
                  const std::string& executable,
                  uid_t uid,
                  uint64_t rss_kb,
                  uint64_t ticks) {
  proc.WriteFile(pid + "/status", "Name:\tx\nUid:\t" + std::to_string(uid) + "\t" +
                                      std::to_string(uid) + "\t0\t0\nVmRSS:\t" +
                                      std::to_string(rss_kb) + " kB\n");
  proc.WriteFile(pid + "/stat", pid + " (a (b) c) S 1 1 1 0 -1 0 0 0 0 0 " + std::to_string(ticks) +
                                    " 0 0 0 20 0 1 0 0 0 0\n");
  fs::create_symlink(executable, proc.Path(pid + "/exe"));
}

TEST(Probes, ClientProcessesAreSummedByExecutableAndUser) {
  zarn_testing::TempFolder proc;
  WriteProcess(proc, "100", "/opt/client/zarnclient", getuid(), 100 * 1024, 30);
  WriteProcess(proc, "101", "/opt/client/zarnclient (deleted)", getuid(), 50 * 1024, 20);
  WriteProcess(proc, "102", "/usr/bin/other", getuid(), 999, 999);
  WriteProcess(proc, "103", "/opt/client/zarnclient", getuid() + 1, 999, 999);
  proc.WriteFile("104/status", "garbage");
  ClientProcessTotals totals = SumClientProcesses(proc.path(), getuid());
  EXPECT_EQ(totals.count, 2);
  EXPECT_EQ(totals.rss_kb, 150u * 1024);
  EXPECT_EQ(totals.cpu_ticks, 50u);

  zarn_testing::FakeClock clock;
  ISysWin probes(
      &clock, [] { return true; }, proc.path());
  EXPECT_FLOAT_EQ(probes.GetProcessMemory(), 150.0f);
}

TEST(Probes, ClientCpuUsagePrimesMeasuresAndPrimesAgain) {
  zarn_testing::TempFolder proc;
  WriteProcess(proc, "100", "/opt/zarnclient", getuid(), 1, 100);
  zarn_testing::FakeClock clock;
  CPUusage2 usage(&clock, proc.path(), 1);
  EXPECT_EQ(usage.GetCpuUsage(), -2);
  clock.Advance(1000);
  const float measured = usage.GetCpuUsage();
  EXPECT_GE(measured, 0);
  EXPECT_EQ(usage.GetCpuUsage(), -2);
  // No time passed between the two readings.
  EXPECT_EQ(usage.GetCpuUsage(), -1);
}

TEST(Probes, MemoryAndCpuFromFixtureTexts) {
  zarn_testing::TempFolder proc;
  proc.WriteFile("meminfo", "MemTotal: 2048000 kB\nMemFree: 1 kB\nMemAvailable: 512000 kB\n");
  proc.WriteFile("stat", "cpu  100 0 100 800 0 0 0 0 0 0\n");
  zarn_testing::FakeClock clock;
  int waits = 0;
  ISysWin probes(
      &clock,
      [&] {
        ++waits;
        proc.WriteFile("stat", "cpu  150 0 150 900 0 0 0 0 0 0\n");
        return true;
      },
      proc.path());
  float total = 0;
  float used = 0;
  EXPECT_EQ(probes.GetMemoryInfo(&total, &used), 75u);
  EXPECT_FLOAT_EQ(total, 2000.0f);
  EXPECT_FLOAT_EQ(used, 1500.0f);
  int percent = -1;
  EXPECT_EQ(probes.GetCpuUsage(&percent), 50);
  EXPECT_EQ(percent, 50);
  EXPECT_EQ(waits, 1);

  // Hostile texts give the fallbacks.
  proc.WriteFile("meminfo", "MemTotal: 99999999999999999999999 kB\n");
  total = -1;
  EXPECT_EQ(probes.GetMemoryInfo(&total, &used), 0u);
  EXPECT_EQ(total, -1);
  proc.WriteFile("stat", "cpu\n");
  percent = -1;
  EXPECT_EQ(probes.GetCpuUsage(&percent), 0);
  EXPECT_EQ(percent, -1);
}

TEST(Probes, LiveMemoryMatchesProcMeminfo) {
  ISysWin probes(platform::base::SystemClock(), [] { return true; });
  float total = 0;
  float used = 0;
  probes.GetMemoryInfo(&total, &used);
  uint64_t total_kb = 0;
  uint64_t available_kb = 0;
  ASSERT_TRUE(util::ParseMemInfo(util::ReadProcText("/proc/meminfo"), &total_kb, &available_kb));
  EXPECT_FLOAT_EQ(total, static_cast<float>(total_kb / 1024));
  EXPECT_LE(used, total);
  EXPECT_FALSE(ISysWin::GetCpuType().empty());
}

TEST(Probes, ScreenScaleAndAdapters) {
  struct Case {
    int dpi;
    int scale;
  };
  for (const Case& c :
       {Case{96, 100}, Case{120, 125}, Case{144, 150}, Case{192, 200}, Case{108, 0}, Case{0, 0}})
    EXPECT_EQ(DpiToScale(c.dpi), c.scale) << c.dpi;
  EXPECT_EQ(ParseXftDpi("Xft.antialias:\t1\nXft.dpi:\t144\n"), 144);
  EXPECT_EQ(ParseXftDpi("Xft.dpi:\tnonsense\n"), 96);
  EXPECT_EQ(ParseXftDpi(""), 96);
  std::vector<GpuAdapter> kept = KeepNonMicrosoftAdapters(
      {{"Microsoft Basic Render Driver", 0, 0}, {"NVIDIA GeForce", 4096, 0}});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].name, "NVIDIA GeForce");
}

TEST(Probes, NvidiaMemoryFromItsExtensionFigures) {
  const std::string nvx = "GL_ARB_a GL_NVX_gpu_memory_info GL_ARB_b";
  struct Case {
    std::string extensions;
    int dedicated_kb;
    int available_kb;
    int percent;
  } kCases[] = {
      {nvx, 4096 * 1024, 1024 * 1024, 75},
      {nvx, 1000, 1000, 0},
      {"GL_NVX_gpu_memory_info_other", 4096, 1024, 0},  // another extension's name
      {"", 4096, 1024, 0},
      {nvx, 0, 0, 0},       // no dedicated memory reported
      {nvx, 1000, 2000, 0}, // more available than there is
      {nvx, 1000, -1, 0},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(NvxMemoryPercent(c.extensions, c.dedicated_kb, c.available_kb), c.percent)
        << c.extensions << " " << c.dedicated_kb << " " << c.available_kb;
  // Mesa has no such extension: the real query ends with 0, on this thread
  // and again, leaving no context current.
  EXPECT_EQ(GetGpuMemoryUsage(0), 0);
  EXPECT_EQ(GetGpuMemoryUsage(0), 0);
}

}  // namespace
}  // namespace fennick

namespace fennick {
namespace {

// Real echoes to this machine: a datagram ICMP socket where the system allows
// one, else a raw one.
TEST(LoopbackIcmp, EchoesToThisMachineAreAnswered) {
  platform::os::EchoReply reply;
  const char payload[] = "Data Buffer";
  ASSERT_EQ(platform::os::SendIcmpEcho("127.0.0.1", payload, sizeof(payload), 2000, &reply), 0);
  EXPECT_EQ(reply.status, 0);
  EXPECT_LT(reply.round_trip_ms, 2000u);

  settings::FennickSettings values;
  values.echo_pause_ms = 1;
  OwnedThreads waits;
  int delay = -5;
  int loss = -5;
  ASSERT_TRUE(PingHost("127.0.0.1", values, platform::base::SystemClock(), &waits, &delay, &loss));
  EXPECT_EQ(loss, 0);
  EXPECT_GE(delay, 0);
#if !defined(__SANITIZE_THREAD__)
  // The C library runs this lookup on a thread it starts itself, which
  // ThreadSanitizer does not see and cannot run under.
  EXPECT_EQ(platform::os::ResolveIpv4("localhost", 2000), "127.0.0.1");
#endif
  EXPECT_EQ(platform::os::ResolveIpv4("127.0.0.1", 2000), "127.0.0.1");
}

}  // namespace
}  // namespace fennick

namespace fennick {
namespace {

// A refresh is claimed through one flag, the first one included, so a slow
// first refresh and a later one never run together (they would list every
// adapter twice).
TEST(SampleCache, RefreshesNeverOverlap) {
  ReportSampleCache& cache = ReportSampleCache::GetInstance();
  cache.ResetForTesting();
  EXPECT_TRUE(cache.TryBeginRefresh(1000, 10000));
  EXPECT_FALSE(cache.TryBeginRefresh(1000, 10000));
  // Ten seconds later the first one still runs.
  EXPECT_FALSE(cache.TryBeginRefresh(11001, 10000));
  cache.EndRefresh();
  EXPECT_FALSE(cache.TryBeginRefresh(5000, 10000));
  EXPECT_TRUE(cache.TryBeginRefresh(11001, 10000));
  cache.EndRefresh();
  cache.ResetForTesting();
}

}  // namespace
}  // namespace fennick
