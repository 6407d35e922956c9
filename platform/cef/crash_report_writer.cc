#include "platform/cef/crash_report_writer.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "platform/base/uuid.h"
#include "platform/os/folders.h"

namespace platform {
namespace cef {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);

// Everything the handler reads is prepared at install time: it can neither
// allocate nor format with stdio.
struct sigaction g_previous[kSignalCount];
// The parent of the reports folder, and the reports folder's own name.
int g_parent_fd = -1;
char g_folder_name[256];
char g_partial_name[64];
char g_report_name[64];
char g_header[1024];
size_t g_header_size = 0;
std::atomic<const std::string*> g_report_path{nullptr};
// Big enough for the unwinder and the handler's buffers; only the
// installing thread runs on it (an alternate stack is per thread).
alignas(16) char g_alternate_stack[64 * 1024];
// 0 before a crash, 1 while a report is written, 2 after.
std::atomic<int> g_state{0};

void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
}

void WriteText(int fd, const char* text) {
  WriteAll(fd, text, strlen(text));
}

void WriteNumber(int fd, uintptr_t value, unsigned base) {
  char digits[32];
  size_t at = sizeof(digits);
  do {
    digits[--at] = "0123456789abcdef"[value % base];
    value /= base;
  } while (value != 0 && at > 0);
  WriteAll(fd, digits + at, sizeof(digits) - at);
}

void WriteSigned(int fd, long value) {
  if (value < 0) {
    WriteText(fd, "-");
    WriteNumber(fd, static_cast<uintptr_t>(-(value + 1)) + 1, 10);
    return;
  }
  WriteNumber(fd, static_cast<uintptr_t>(value), 10);
}

const char* SignalName(int signal_number) {
  switch (signal_number) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    case SIGABRT:
      return "SIGABRT";
  }
  return "?";
}

void CopyFile(int fd, const char* path) {
  int in = open(path, O_RDONLY | O_CLOEXEC);
  if (in < 0)
    return;
  char buffer[4096];
  for (;;) {
    ssize_t got = read(in, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      break;
    WriteAll(fd, buffer, static_cast<size_t>(got));
  }
  close(in);
}

void WriteReport(int signal_number, const siginfo_t* info) {
  mkdirat(g_parent_fd, g_folder_name, 0700);
  const int folder_fd = openat(g_parent_fd, g_folder_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0)
    return;
  int fd = openat(folder_fd, g_partial_name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    close(folder_fd);
    return;
  }
  WriteAll(fd, g_header, g_header_size);
  WriteText(fd, "Pid: ");
  WriteSigned(fd, getpid());
  WriteText(fd, "\nSignal: ");
  WriteSigned(fd, signal_number);
  WriteText(fd, " (");
  WriteText(fd, SignalName(signal_number));
  WriteText(fd, ")\nCode: ");
  WriteSigned(fd, info ? info->si_code : 0);
  WriteText(fd, "\nFault Address: 0x");
  WriteNumber(fd, info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0, 16);
  WriteText(fd, "\nBacktrace:\n");
  // Addresses only: naming them (backtrace_symbols_fd, dladdr) would take the
  // loader's lock. The module list below places each address.
  void* frames[64];
  int count = backtrace(frames, 64);
  for (int i = 0; i < count; ++i) {
    WriteText(fd, "#");
    WriteNumber(fd, static_cast<uintptr_t>(i), 10);
    WriteText(fd, " 0x");
    WriteNumber(fd, reinterpret_cast<uintptr_t>(frames[i]), 16);
    WriteText(fd, "\n");
  }
  WriteText(fd, "Modules:\n");
  CopyFile(fd, "/proc/self/maps");
  close(fd);
  // Only a whole report carries the name the dump move and the uploader take.
  renameat(folder_fd, g_partial_name, folder_fd, g_report_name);
  close(folder_fd);
}

void OnFatalSignal(int signal_number, siginfo_t* info, void*) {
  const int saved_errno = errno;
  int expected = 0;
  if (g_state.compare_exchange_strong(expected, 1)) {
    WriteReport(signal_number, info);
    g_state.store(2);
  } else {
    // Another thread is writing the report: give it time to finish before
    // this signal ends the process.
    for (int i = 0; i < 500 && g_state.load() == 1; ++i) {
      timespec pause = {0, 10 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
  }
  for (int i = 0; i < kSignalCount; ++i) {
    if (kSignals[i] == signal_number)
      sigaction(signal_number, &g_previous[i], nullptr);
  }
  // A fault happens again when the handler returns and then meets the
  // previous action; a sent signal (kill, raise, abort) must be sent again.
  if (!info || info->si_code <= 0)
    raise(signal_number);
  errno = saved_errno;
}

// Control characters would break the report's lines.
std::string OneLine(const std::string& text) {
  std::string line = text;
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20)
      c = '?';
  }
  return line;
}

int Install(const CrashReportInfo& info) {
  // The reports folder itself is made by the first crash: the client's start
  // tidies its logs only when that folder exists, as it did before any
  // process wrote reports.
  std::string folder = info.reports_folder;
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  const size_t slash = folder.rfind('/');
  if (slash == std::string::npos || slash == 0 ||
      folder.size() - slash - 1 >= sizeof(g_folder_name))
    return EINVAL;
  const std::string parent = folder.substr(0, slash);
  int result = platform::os::CreateFolders(parent, 0700);
  if (result != 0)
    return result;
  g_parent_fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (g_parent_fd < 0)
    return errno;
  snprintf(g_folder_name, sizeof(g_folder_name), "%s", folder.substr(slash + 1).c_str());
  const std::string id = platform::base::NewUuidV4();
  snprintf(g_partial_name, sizeof(g_partial_name), "%s.partial", id.c_str());
  snprintf(g_report_name, sizeof(g_report_name), "%s.dmp", id.c_str());
  int header = snprintf(g_header, sizeof(g_header), "Crash report\nProcess Type: %s\nVersion: %s\n",
                        OneLine(info.process_type).c_str(), OneLine(info.version).c_str());
  g_header_size = header < 0 ? 0 : std::min(static_cast<size_t>(header), sizeof(g_header) - 1);
  g_report_path = new std::string(folder + "/" + g_report_name);

  // The first backtrace() loads the unwinder, which allocates: do it now.
  void* warm_up[1];
  backtrace(warm_up, 1);

  stack_t stack = {};
  stack.ss_sp = g_alternate_stack;
  stack.ss_size = sizeof(g_alternate_stack);
  if (sigaltstack(&stack, nullptr) != 0)
    return errno;
  for (int i = 0; i < kSignalCount; ++i) {
    struct sigaction action = {};
    action.sa_sigaction = OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(kSignals[i], &action, &g_previous[i]);
  }
  return 0;
}

}  // namespace

int InstallCrashReportWriter(const CrashReportInfo& info) {
  static std::once_flag once;
  static int result = 0;
  std::call_once(once, [&info]() { result = Install(info); });
  return result;
}

std::string CrashReportPath() {
  const std::string* path = g_report_path.load();
  return path ? *path : std::string();
}

}  // namespace cef
}  // namespace platform
