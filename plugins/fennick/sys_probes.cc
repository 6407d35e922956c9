/*
 * Gathers machine and client figures from /proc, /sys, the file systems, the X server and the
 * graphics driver. The parsers work on a given text or folder, and the ISysWin methods feed them
 * the live sources. A CPU rate needs two readings: CPUusage keeps the last one between calls,
 * CPUusage2 works in pairs of calls, and ISysWin::GetCpuUsage waits between two readings of its
 * own. Figures that cannot be read mostly come back as 0, and output parameters then keep the
 * caller's values.
 */
#include "plugins/fennick/sys_probes.h"

#include <dirent.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "plugins/fennick/nvidia_memory.h"
#include "plugins/fennick/tool.h"
#include "src/system_info/system_info.h"
#include "src/util/process_stats.h"

namespace fennick {
namespace {

std::string ReadText(const std::string& path) {
  return util::ReadProcText(path);
}

// Mount points escape blanks, tabs, newlines and backslashes as octal.
std::string UnescapeMountField(const std::string& field) {
  // A blank arrives as \040, which is 0 * 64 + 4 * 8 + 0 = 32. The first digit ends at 3 because
  // \377 is 255, the largest byte. A backslash without three such digits is copied as it is.
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                      (field[i + 3] - '0')));
      // Skips the three digits; the loop's own step passes the backslash.
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

uint64_t ParseUnsigned(const std::string& text) {
  // strtoull would accept leading blanks and a sign, and turn "-1" into a huge number, so the text
  // must begin with a digit. What follows the number, such as a newline, is ignored.
  if (text.empty() || text[0] < '0' || text[0] > '9')
    return 0;
  // strtoull sets errno on overflow but does not clear it on success, so an older value would look
  // like a failure.
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  return errno == ERANGE ? 0 : value;
}

// "VmRSS:" of a /proc/<pid>/status text, in kB.
bool ParseStatusField(const std::string& status, const char* name, std::string* value) {
  // Gives the rest of the first line that starts with |name|, blanks and unit included; the
  // callers read the number through a stream, which skips the blanks. |name| must include the
  // colon, or a longer field name could match.
  std::istringstream lines(status);
  std::string line;
  const size_t length = std::strlen(name);
  while (std::getline(lines, line)) {
    if (line.compare(0, length, name) == 0) {
      *value = line.substr(length);
      return true;
    }
  }
  return false;
}

long ProcessorCount() {
  // sysconf can answer -1; at least 1 keeps the count usable as a divisor.
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? count : 1;
}

}  // namespace

// Uses the first five fields of each line: "36 25 8:1 / /home rw" gives device "8:1" at "/home".
// Lines with fewer fields, or whose device is not two numbers around a colon, are skipped.
std::vector<BlockMount> ParseBlockMounts(const std::string& mountinfo_text) {
  std::vector<BlockMount> mounts;
  std::set<std::string> seen;
  std::istringstream lines(mountinfo_text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, mount_point;
    if (!(fields >> id >> parent >> device >> root >> mount_point))
      continue;
    const size_t colon = device.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= device.size())
      continue;
    const std::string major = device.substr(0, colon);
    if (major.find_first_not_of("0123456789") != std::string::npos ||
        device.substr(colon + 1).find_first_not_of("0123456789") != std::string::npos)
      continue;
    // Major 0 holds the file systems without a block device (proc, tmpfs,
    // overlay, ...).
    if (ParseUnsigned(major) == 0)
      continue;
    // A device can be mounted in several places; keeping only its first mount stops the disk sum
    // from counting its space twice.
    if (!seen.insert(device).second)
      continue;
    mounts.push_back(BlockMount{device, UnescapeMountField(mount_point)});
  }
  return mounts;
}

bool IsRemovableBlockDevice(const std::string& device, const std::string& sys_dev_block) {
  const std::string folder = sys_dev_block + "/" + device;
  // The device entry is a symbolic link into the device tree, so ".." leads from a partition to
  // its disk and not back to the folder of links.
  std::string flag = ReadText(folder + "/removable");
  if (flag.empty())
    flag = ReadText(folder + "/../removable");  // a partition: its disk's flag
  // With neither flag readable the device counts as fixed.
  return !flag.empty() && flag[0] == '1';
}

std::vector<std::string> ListFixedMounts(const std::string& mountinfo_text,
                                         const std::string& sys_dev_block) {
  std::vector<std::string> fixed;
  for (const BlockMount& mount : ParseBlockMounts(mountinfo_text)) {
    if (!IsRemovableBlockDevice(mount.device, sys_dev_block))
      fixed.push_back(mount.mount_point);
  }
  return fixed;
}

std::vector<std::string> ListFixedMounts() {
  return ListFixedMounts(ReadText("/proc/self/mountinfo"), "/sys/dev/block");
}

// Adds up memory and CPU ticks of the processes whose executable has the file name |program| and
// whose real user is |uid|. Processes may end while this runs; one whose link can no longer be
// read is passed over.
ClientProcessTotals SumClientProcesses(const std::string& proc_root,
                                       uid_t uid,
                                       const std::string& program) {
  ClientProcessTotals totals;
  DIR* listing = opendir(proc_root.c_str());
  if (!listing)
    return totals;
  std::vector<std::string> pids;
  while (dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    // In /proc the folders named by digits alone are the processes.
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
      pids.push_back(name);
  }
  closedir(listing);
  for (const std::string& pid : pids) {
    const std::string folder = proc_root + "/" + pid;
    char target[4096];
    // readlink adds no terminating NUL, so the text is built from the returned length. The link is
    // normally unreadable for other users' processes, which are skipped here.
    const ssize_t length = readlink((folder + "/exe").c_str(), target, sizeof(target) - 1);
    if (length <= 0)
      continue;
    std::string executable(target, static_cast<size_t>(length));
    // Linux appends this to the link once the file of a running program was removed or replaced,
    // as an update does; without the cut such a process would not be counted.
    const std::string deleted = " (deleted)";
    if (executable.size() > deleted.size() &&
        executable.compare(executable.size() - deleted.size(), deleted.size(), deleted) == 0)
      executable.resize(executable.size() - deleted.size());
    const size_t slash = executable.rfind('/');
    if (executable.substr(slash == std::string::npos ? 0 : slash + 1) != program)
      continue;
    const std::string status = ReadText(folder + "/status");
    std::string uid_field;
    if (!ParseStatusField(status, "Uid:", &uid_field))
      continue;
    std::istringstream uids(uid_field);
    // The field lists the real, effective, saved and file-system ids in that order; the first is
    // the one compared.
    unsigned long real_uid = 0;
    if (!(uids >> real_uid) || real_uid != uid)
      continue;
    std::string rss;
    if (ParseStatusField(status, "VmRSS:", &rss)) {
      std::istringstream value(rss);
      uint64_t kb = 0;
      if (value >> kb)
        totals.rss_kb += kb;
    }
    uint64_t ticks = 0;
    if (util::ParseProcessCpuTicks(ReadText(folder + "/stat"), &ticks))
      totals.cpu_ticks += ticks;
    // Counted even if its memory or ticks could not be read.
    ++totals.count;
  }
  return totals;
}

// Only these four values map, each to its percentage of 96: 144 gives 150. Others, such as 110, or
// the 0 that ReadScreen leaves without a display, give 0.
int DpiToScale(int dpi) {
  switch (dpi) {
    case 96:
      return 100;
    case 120:
      return 125;
    case 144:
      return 150;
    case 192:
      return 200;
    default:
      return 0;
  }
}

int ParseXftDpi(const std::string& resources) {
  std::istringstream lines(resources);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.compare(0, 8, "Xft.dpi:") != 0)
      continue;
    // strtod skips the tab after the colon, so a value of 143.6 is read and rounded to 144.
    const double dpi = std::strtod(line.c_str() + 8, nullptr);
    // The range keeps the conversion to int valid and drops text that is no number; the search
    // then goes on to later lines, and 96 is the default.
    if (dpi > 0 && dpi < 10000)
      return static_cast<int>(dpi + 0.5);
  }
  return 96;
}

std::vector<GpuAdapter> KeepNonMicrosoftAdapters(const std::vector<GpuAdapter>& adapters) {
  std::vector<GpuAdapter> kept;
  for (const GpuAdapter& adapter : adapters) {
    if (adapter.name.find("Microsoft") == std::string::npos)
      kept.push_back(adapter);
  }
  return kept;
}

CPUusage::CPUusage(platform::base::Clock* clock, std::string proc_root)
    : clock_(clock), proc_root_(std::move(proc_root)) {}

int16_t CPUusage::GetUsage() {
  // Works as a lock that does not block: the caller that finds 0 samples, and one that arrives
  // meanwhile gets the cached value at once. Each way out must take its own count back, or later
  // calls would never sample again.
  if (entries_.fetch_add(1) != 0) {
    entries_.fetch_sub(1);
    return cached_;
  }
  const int64_t now = clock_->SteadyMs();
  // Within 250 ms of the last sample the old value is repeated; last_tick_ 0 means there is no
  // sample yet.
  if (last_tick_ != 0 && now - last_tick_ <= 250) {
    entries_.fetch_sub(1);
    return cached_;
  }
  util::SystemCpuTimes system;
  uint64_t process = 0;
  if (util::ParseSystemCpuTimes(ReadText(proc_root_ + "/stat"), &system) &&
      util::ParseProcessCpuTicks(ReadText(proc_root_ + "/self/stat"), &process)) {
    // The first sample only sets the baseline; a rate needs a second one.
    if (last_tick_ != 0) {
      const uint64_t system_delta = system.total - last_system_;
      // Counters that did not advance or went back leave the cached value alone. With 50 process
      // ticks out of 2000 system ticks the rate is 2.5, stored as 2.
      if (system.total > last_system_ && system_delta != 0 && process >= last_process_) {
        // /proc/stat counts every processor, so this is a share of all of them.
        cached_ = static_cast<int16_t>((process - last_process_) * 100.0 / system_delta);
      }
    }
    last_system_ = system.total;
    last_process_ = process;
    // 0 is reserved for "no sample yet", so a reading taken at time 0 is stored as 1.
    last_tick_ = now == 0 ? 1 : now;
  }
  entries_.fetch_sub(1);
  return cached_;
}

CPUusage2::CPUusage2(platform::base::Clock* clock, std::string proc_root, long processors)
    : clock_(clock), proc_root_(std::move(proc_root)), processors_(processors) {}

// Calls come in pairs: the first stores a baseline and answers -2, the second answers the usage
// and clears the baseline, so a third starts anew. -1 means no time passed since the baseline,
// which is kept for another try. With no processor count the answer is 0.
float CPUusage2::GetCpuUsage() {
  Tool::GetInstance().Log(0, "[CPUusage2::GetCpuUsage] start");
  const int64_t now = clock_->SteadyMs();
  if (processors_ <= 0)
    return 0;
  const ClientProcessTotals totals = SumClientProcesses(proc_root_, getuid());
  // If the tick rate is unknown, 100 a second is assumed. 300 ticks at that rate on 4 processors
  // make 3000 / 4 = 750 ms.
  const long ticks_per_second = sysconf(_SC_CLK_TCK) > 0 ? sysconf(_SC_CLK_TCK) : 100;
  // CPU time in milliseconds, shared out over the processors.
  const uint64_t cpu_ms = totals.cpu_ticks * 1000 / static_cast<uint64_t>(ticks_per_second) /
                          static_cast<uint64_t>(processors_);
  if (primed_) {
    const int64_t interval = now - last_time_ms_;
    if (interval == 0) {
      Tool::GetInstance().Log(3, "[CPUUsage2::GetCpuUsage] time_delta is 0");
      return -1;
    }
    // A baseline of 750 ms and a reading of 1000 ms, taken 2000 ms apart, give 250 * 100 / 2000 =
    // 12.5 percent.
    const float usage =
        static_cast<float>((static_cast<double>(cpu_ms) - static_cast<double>(last_cpu_ticks_)) *
                           100.0 / static_cast<double>(interval));
    primed_ = false;
    last_time_ms_ = 0;
    last_cpu_ticks_ = 0;
    Tool::GetInstance().Log(0,
                            "[CPUUsage2::GetCpuUsage] end app_cpu_usage: " + std::to_string(usage));
    return usage;
  }
  primed_ = true;
  // Holds the milliseconds computed above, not ticks.
  last_cpu_ticks_ = cpu_ms;
  last_time_ms_ = now;
  Tool::GetInstance().Log(3, "[CPUUsage2::GetCpuUsage] last_cpu_time_usage_:" +
                                 std::to_string(cpu_ms) + "; last_time_:" + std::to_string(now));
  return -2;
}

ISysWin::ISysWin(platform::base::Clock* clock, SampleWait wait, std::string proc_root)
    : clock_(clock),
      wait_(std::move(wait)),
      proc_root_(proc_root),
      cpu_usage2_(clock, proc_root, ProcessorCount()) {}

std::string ISysWin::GetCpuType() {
  return util::GetCpuType();
}

void ISysWin::GetDiskTotal(float* total_gb, float* used_gb) {
  uint64_t total_sum = 0;
  uint64_t free_sum = 0;
  for (const std::string& mount : ListFixedMounts()) {
    uint64_t total = 0;
    uint64_t free = 0;
    // One mount that cannot be measured gives up the whole sum, and the caller's values stay as
    // they were.
    if (!Tool::StatvfsSpace(mount, &total, &free))
      return;
    const uint64_t gib = 1ull << 30;
    // Each mount is rounded up to whole GiB before it is added: 10.2 and 20.5 GiB count as 11 + 21
    // = 32. Free space is rounded the same way, so it does not exceed a total it was below, and
    // the unsigned difference does not wrap.
    total_sum += (total + gib - 1) / gib;
    free_sum += (free + gib - 1) / gib;
  }
  *total_gb = static_cast<float>(total_sum);
  *used_gb = static_cast<float>(total_sum - free_sum);
}

std::vector<GpuAdapter> ISysWin::GetGpuInfo() {
  std::vector<GpuAdapter> adapters;
  for (const util::DisplayAdapter& adapter : util::ListDisplayAdapters()) {
    GpuAdapter gpu;
    gpu.name = adapter.name;
    gpu.dedicated_mb = static_cast<uint32_t>(adapter.dedicated_mb);
    adapters.push_back(gpu);
  }
  return KeepNonMicrosoftAdapters(adapters);
}

namespace {

// All zeros mean that no screen could be read; the callers then answer "0x0" and scale 0.
struct ScreenFacts {
  int width = 0;
  int height = 0;
  int dpi = 0;
};

// With RandR reporting two or more monitors, the size of the one holding the
// active window (its centre); false when that does not decide it.
bool ActiveMonitorSize(xcb_connection_t* connection, xcb_window_t root, int* width, int* height) {
  // This reply belongs to the connection's cache and must not be freed, unlike the replies below.
  const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection, &xcb_randr_id);
  if (!randr || !randr->present)
    return false;
  // The monitor request exists from RandR 1.5 on, so the server's version is asked first.
  xcb_randr_query_version_reply_t* version = xcb_randr_query_version_reply(
      connection, xcb_randr_query_version(connection, 1, 5), nullptr);
  const bool has_monitors =
      version && (version->major_version > 1 ||
                  (version->major_version == 1 && version->minor_version >= 5));
  free(version);
  if (!has_monitors)
    return false;
  xcb_randr_get_monitors_reply_t* monitors = xcb_randr_get_monitors_reply(
      connection, xcb_randr_get_monitors(connection, root, 1), nullptr);
  if (!monitors)
    return false;
  bool found = false;
  // With a single monitor the root window's size, already filled in by ReadScreen, is kept.
  if (xcb_randr_get_monitors_monitors_length(monitors) >= 2) {
    static const char kActive[] = "_NET_ACTIVE_WINDOW";
    // The 1 asks only for an existing atom; none exists when no window manager or other client has
    // used the name.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, sizeof(kActive) - 1, kActive), nullptr);
    xcb_window_t active = XCB_NONE;
    if (atom && atom->atom != XCB_NONE) {
      xcb_get_property_reply_t* property = xcb_get_property_reply(
          connection,
          xcb_get_property(connection, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
      // The property holds one 32-bit window id; a shorter value leaves |active| at none.
      if (property && xcb_get_property_value_length(property) >= 4)
        std::memcpy(&active, xcb_get_property_value(property), sizeof(active));
      free(property);
    }
    free(atom);
    // The window may be missing or close meanwhile. Each reply is requested only if the one before
    // it came, and free accepts null, so the clean-up needs no tests.
    xcb_get_geometry_reply_t* geometry =
        active != XCB_NONE
            ? xcb_get_geometry_reply(connection, xcb_get_geometry(connection, active), nullptr)
            : nullptr;
    xcb_translate_coordinates_reply_t* origin =
        geometry ? xcb_translate_coordinates_reply(
                       connection, xcb_translate_coordinates(connection, active, root, 0, 0),
                       nullptr)
                 : nullptr;
    if (geometry && origin) {
      // A window's geometry is relative to its parent, so its position is first translated to the
      // root. With a left edge at 1900 and a width of 800 the centre is 2300, which lies on a
      // monitor covering 1920 to 3839 although the window begins on its neighbour.
      const int x = origin->dst_x + geometry->width / 2;
      const int y = origin->dst_y + geometry->height / 2;
      for (xcb_randr_monitor_info_iterator_t it =
               xcb_randr_get_monitors_monitors_iterator(monitors);
           it.rem && !found; xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* monitor = it.data;
        // The far edges are excluded, so a point on the border of two adjacent monitors belongs to
        // just one.
        if (x >= monitor->x && x < monitor->x + monitor->width && y >= monitor->y &&
            y < monitor->y + monitor->height) {
          *width = monitor->width;
          *height = monitor->height;
          found = true;
        }
      }
    }
    free(origin);
    free(geometry);
  }
  free(monitors);
  return found;
}

ScreenFacts ReadScreen() {
  ScreenFacts facts;
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display)
    return facts;
  int screen_number = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
  // xcb_connect returns an object even when it fails, and that object must still be disconnected
  // to free it.
  if (!connection || xcb_connection_has_error(connection)) {
    if (connection)
      xcb_disconnect(connection);
    return facts;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  // Moves on to the screen that the display name selects.
  for (int i = 0; i < screen_number && screens.rem; ++i)
    xcb_screen_next(&screens);
  if (screens.rem) {
    xcb_screen_t* screen = screens.data;
    facts.width = screen->width_in_pixels;
    facts.height = screen->height_in_pixels;
    // When this answers false, the size stays that of the whole root window, which spans all
    // monitors.
    ActiveMonitorSize(connection, screen->root, &facts.width, &facts.height);
    // The length counts 32-bit units, so up to 256 KiB of resources are read. Without the property
    // the text stays empty and the dpi becomes 96.
    xcb_get_property_cookie_t cookie = xcb_get_property(
        connection, 0, screen->root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, 65536);
    std::string resources;
    if (xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr)) {
      resources.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                       static_cast<size_t>(xcb_get_property_value_length(reply)));
      free(reply);
    }
    facts.dpi = ParseXftDpi(resources);
  }
  xcb_disconnect(connection);
  return facts;
}

}  // namespace

std::string ISysWin::GetResolution() {
  const ScreenFacts facts = ReadScreen();
  return std::to_string(facts.width) + "x" + std::to_string(facts.height);
}

int ISysWin::GetDpiScale() {
  return DpiToScale(ReadScreen().dpi);
}

// Measures the whole machine over the time that wait_ takes. If either reading or the wait fails,
// the answer is 0 and |percent| is not written.
int ISysWin::GetCpuUsage(int* percent) {
  util::SystemCpuTimes before;
  util::SystemCpuTimes after;
  if (!util::ParseSystemCpuTimes(ReadText(proc_root_ + "/stat"), &before))
    return 0;
  if (!wait_())
    return 0;
  if (!util::ParseSystemCpuTimes(ReadText(proc_root_ + "/stat"), &after))
    return 0;
  // No ticks passed between the readings; going on would divide by zero.
  if (after.total <= before.total)
    return 0;
  const uint64_t total = after.total - before.total;
  // An idle count that went back is taken as no idle time, and one above the total is cut to it,
  // so the result stays within 0 to 100. A total of 400 with 300 idle gives 25.
  const uint64_t idle = after.idle >= before.idle ? after.idle - before.idle : 0;
  const int value = static_cast<int>((total - (idle > total ? total : idle)) * 100 / total);
  *percent = value;
  return value;
}

// Returns the percent in use and writes the megabytes. With 16384000 kB in total and 4096000
// available it writes 16000 and 12000 and returns 75; on failure it returns 0 and writes nothing.
unsigned ISysWin::GetMemoryInfo(float* total_mb, float* used_mb) {
  uint64_t total_kb = 0;
  uint64_t available_kb = 0;
  if (!util::ParseMemInfo(ReadText(proc_root_ + "/meminfo"), &total_kb, &available_kb) ||
      total_kb == 0)
    return 0;
  // Without this cap the unsigned subtraction below would wrap to a huge value.
  if (available_kb > total_kb)
    available_kb = total_kb;
  *total_mb = static_cast<float>(total_kb / 1024);
  *used_mb = static_cast<float>((total_kb - available_kb) / 1024);
  return static_cast<unsigned>((total_kb - available_kb) * 100 / total_kb);
}

float ISysWin::GetProcessMemory() {
  Tool::GetInstance().Log(0, "[ISysWin::GetProcessMemory] start");
  // Resident sizes are added per process, so memory that several client processes share counts
  // once for each of them.
  const ClientProcessTotals totals = SumClientProcesses(proc_root_, getuid());
  const float mb = static_cast<float>(totals.rss_kb) / 1024.0f;
  Tool::GetInstance().Log(0,
                          "[ISysWin::GetProcessMemory] end app_mem_usage: " + std::to_string(mb));
  return mb;
}

int GetGpuMemoryUsage(int vendor) {
  // NVIDIA's figures come from its GL extension; AMD's driver publishes its
  // VRAM use in sysfs.
  if (vendor == 0)
    return ReadNvidiaMemoryPercent();
  if (vendor != 1)
    return 0;
  for (const util::DisplayAdapter& adapter : util::ListDisplayAdapters()) {
    if (adapter.vendor != "1002")
      continue;
    const uint64_t used = ParseUnsigned(ReadText(adapter.device_path + "/mem_info_vram_used"));
    const uint64_t total = ParseUnsigned(ReadText(adapter.device_path + "/mem_info_vram_total"));
    // An adapter whose total is missing or unreadable is passed over; the first one with a total
    // gives the answer.
    if (total == 0)
      continue;
    return static_cast<int>(used * 100 / total);
  }
  return 0;
}

}  // namespace fennick
