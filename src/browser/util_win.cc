#include "src/browser/util_win.h"

#include <sys/random.h>
#include <unistd.h>

#include <map>
#include <vector>

#include "platform/os/folders.h"
#include "platform/os/mount_point.h"
#include "platform/os/process_command_line.h"
#include "platform/os/process_control.h"
#include "platform/os/executable_metadata.h"

namespace Corvane {

namespace {

// Empty parts are kept: "1..2" gives "1", "" and "2", and an empty text gives one empty part.
// CompareVersion relies on this when it counts parts, so "1.2.3.4." has five and is not
// comparable.
std::vector<std::string> SplitAtDots(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos)
      return parts;
    start = dot + 1;
  }
}

// Leading decimal digits, saturating rather than overflowing.
unsigned long long LeadingNumber(const std::string& part) {
  unsigned long long value = 0;
  for (char c : part) {
    if (c < '0' || c > '9')
      break;
    // Tested before the multiplication, so the value can reach at most 10000000000009, far below
    // the type's limit; digits after that are ignored.
    if (value > 1000000000000ull)
      break;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

}  // namespace

int CompareVersion(const std::string& a, const std::string& b) {
  std::vector<std::string> left = SplitAtDots(a);
  std::vector<std::string> right = SplitAtDots(b);
  if (left.size() != 4 || right.size() != 4)
    return 0;
  for (size_t i = 0; i < 4; ++i) {
    unsigned long long l = LeadingNumber(left[i]);
    unsigned long long r = LeadingNumber(right[i]);
    if (l != r)
      return l < r ? -1 : 1;
  }
  return 0;
}

std::string GetFileVersion(const std::string& path) {
  if (path.empty())
    return "0.0.0.0";
  return platform::os::ReadFileVersion(path);
}

std::string GetModuleFileVersion() {
  std::string version = GetFileVersion(GetModulePath());
  return version.empty() ? "0.0.0.0" : version;
}

std::string LoadWindowClassName() {
  std::map<std::string, std::string> fields;
  if (platform::os::ReadExecutableMetadata(GetModulePath(), &fields) != 0)
    return std::string();
  // A Windows string resource holds at most 99 characters in the caller's buffer.
  return fields[platform::os::kMetadataWindowClass].substr(0, 99);
}

std::string GetModulePath() {
  char path[4096];
  ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  // readlink writes no terminating NUL, so the string has to be built from the returned length.
  if (length <= 0)
    return std::string();
  return std::string(path, static_cast<size_t>(length));
}

// A backslash counts only when the path has no slash at all: "a/b\c" splits at index 1 and its
// file name is "b\c".
static size_t LastSeparator(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash != std::string::npos ? slash : path.rfind('\\');
}

std::string GetExeFileName(const std::string& path) {
  size_t separator = LastSeparator(path);
  return separator == std::string::npos ? std::string() : path.substr(separator + 1);
}

std::string GetExeFileName() {
  return GetExeFileName(GetModulePath());
}

std::string GetExeDir(const std::string& path) {
  size_t separator = LastSeparator(path);
  return separator == std::string::npos ? std::string() : path.substr(0, separator);
}

std::string GetExeDir() {
  return GetExeDir(GetModulePath());
}

std::string GetLocalAppDataDir() {
  return platform::os::GetLocalAppDataFolder();
}

void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
  if (from.empty())
    return;
  size_t position = 0;
  while ((position = text->find(from, position)) != std::string::npos) {
    text->replace(position, from.size(), to);
    // Stepping over the inserted text is what ends the loop when |to| contains |from|, as in
    // replacing "a" by "aa".
    position += to.size();
  }
}

// "C%3A%5Cdir" becomes "C:\dir". No replacement inserts a percent sign, so one pass cannot create
// a sequence for a later one.
std::string UnescapePathChars(const std::string& text) {
  std::string result = text;
  ReplaceAll(&result, "%2F", "/");
  ReplaceAll(&result, "%5C", "\\");
  ReplaceAll(&result, "%3A", ":");
  return result;
}

std::string RandomString() {
  static const char kAlphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890";
  constexpr unsigned kAlphabetSize = sizeof(kAlphabet) - 1;  // 62
  std::string result;
  while (result.size() < 8) {
    unsigned char byte = 0;
    // A failed draw is repeated, so a returned string has its full 8 characters.
    if (getrandom(&byte, 1, 0) != 1)
      continue;
    // Rejecting the top of the byte range keeps every character equally likely.
    if (byte >= 256 - 256 % kAlphabetSize)
      continue;
    // 256 % 62 is 8, so bytes 248 to 255 were skipped and each character stands for exactly four
    // byte values.
    result.push_back(kAlphabet[byte % kAlphabetSize]);
  }
  return result;
}

// Zero and negative values are kept from the platform call, since POSIX calls such as kill take
// them for process groups, not for one process.
bool IsProcessExisted(pid_t pid) {
  return pid > 0 && platform::os::IsProcessAlive(pid);
}

void KillProcessById(pid_t pid, platform::base::Clock* clock) {
  if (pid <= 0)
    return;
  platform::os::KillProcess(pid);
  clock->SleepMs(500);
}

void TerminateProcessThreads(pid_t pid) {
  if (pid > 0)
    platform::os::KillProcess(pid);
}

std::string GetProcessCommandLine(pid_t pid) {
  std::vector<std::string> argv;
  if (platform::os::ReadProcessCommandLine(pid, &argv) != 0)
    return std::string();
  std::string line;
  for (const std::string& argument : argv) {
    // Arguments are not quoted, so one that contains blanks cannot be told from several in the
    // result.
    if (!line.empty())
      line += ' ';
    line += argument;
  }
  return line;
}

std::string GetLogicalDriveString() {
  std::string drives;
  // The NUL is part of the string's length: "/" and "/home" give 8 bytes. Callers must go by
  // size(), as c_str() would appear to end after the first entry.
  for (const std::string& mount_point : platform::os::ListMountPoints())
    drives += mount_point + '\0';
  return drives;
}

int ResetDisplayOrientation() {
  return -1;
}

bool IsRunAsAdministrator() {
  return geteuid() == 0;
}

}  // namespace Corvane
