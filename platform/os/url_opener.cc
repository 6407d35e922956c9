/*
 * Hands web addresses to the desktop's opener program, either detached or waited for. Both ways
 * first pass the address through IsOpenableWebUrl and then ask FindUrlOpener for the program, so
 * nothing is spawned for a refused address. The override is the only shared state, and a mutex
 * guards it.
 */
#include "platform/os/url_opener.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/os/detached_process.h"
#include "platform/os/process_control.h"
#include "platform/os/process_spawn.h"

namespace platform {
namespace os {
namespace {

std::mutex g_opener_mutex;
std::string g_opener_override;

}  // namespace

bool IsOpenableWebUrl(const std::string& url) {
  // Read as unsigned so that bytes from 0x80 up, as in UTF-8, pass; as negative values they would
  // fall below 0x21.
  for (unsigned char c : url) {
    if (c < 0x21 || c == 0x7f)
      return false;
  }
  std::string lower;
  for (unsigned char c : url)
    lower.push_back(static_cast<char>(std::tolower(c)));
  size_t host_start;
  if (lower.compare(0, 7, "http://") == 0)
    host_start = 7;
  else if (lower.compare(0, 8, "https://") == 0)
    host_start = 8;
  else
    return false;
  size_t host_end = url.find_first_of("/?#", host_start);
  std::string authority = url.substr(
      host_start, host_end == std::string::npos ? std::string::npos : host_end - host_start);
  size_t at = authority.rfind('@');
  std::string host = at == std::string::npos ? authority : authority.substr(at + 1);
  // A bracketed IPv6 host holds colons itself, so it is settled before the port is cut. The ']'
  // has to sit past index 1, which refuses "[]"; npos is also greater than 1 and needs its own
  // test.
  if (!host.empty() && host[0] == '[')
    return host.find(']') > 1 && host.find(']') != std::string::npos;
  size_t colon = host.find(':');
  if (colon != std::string::npos)
    host = host.substr(0, colon);
  return !host.empty();
}

void SetUrlOpenerForTesting(const std::string& program) {
  std::lock_guard<std::mutex> lock(g_opener_mutex);
  g_opener_override = program;
}

std::string FindUrlOpener() {
  {
    std::lock_guard<std::mutex> lock(g_opener_mutex);
    if (!g_opener_override.empty())
      return g_opener_override;
  }
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "";
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos)
      end = folders.size();
    std::string folder = folders.substr(start, end - start);
    start = end + 1;
    if (folder.empty() || folder[0] != '/')
      continue;  // a relative entry would depend on the current folder
    std::string candidate = folder + "/xdg-open";
    struct stat info;
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return "/usr/bin/xdg-open";
}

int StartUrlOpener(const std::string& url) {
  if (!IsOpenableWebUrl(url))
    return EINVAL;
  return StartDetachedProcess({FindUrlOpener(), url});
}

int RunUrlOpener(const std::string& url, int timeout_ms) {
  if (!IsOpenableWebUrl(url))
    return -1;
  SpawnOptions options;
  options.argv = {FindUrlOpener(), url};
  pid_t pid = 0;
  if (SpawnProcess(options, &pid) != 0)
    return -1;
  int exit_code = -1;
  if (WaitForProcessExit(pid, timeout_ms, &exit_code) != 0) {
    KillProcess(pid);
    // Gives the killed opener up to 5 seconds to end; its exit status is dropped.
    WaitForProcessExit(pid, 5000, &exit_code);
    return -1;
  }
  return exit_code;
}

}  // namespace os
}  // namespace platform
