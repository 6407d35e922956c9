/*
 * Gathers the updater's file hashing, URL and host handling, registry access, version-text search,
 * time stamps and tool runs. Much of it is a thin layer over the platform library that turns
 * failures into an empty string, null or false. Time stamps come from UpdaterClock, while
 * RunHiddenAndWait measures real elapsed time. ApplyCourgettePatch runs the patch tool through
 * RunHiddenAndWait, and its path override is state shared between calls.
 */
#include "pc_update_exe/util/updater_utils.h"

#include <errno.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <vector>

#include "pc_update_exe/util/updater_clock.h"
#include "pc_update_exe/util/updater_log.h"
#include "platform/base/clock.h"
#include "platform/base/md5.h"
#include "platform/base/url.h"
#include "platform/base/utf16.h"
#include "platform/base/uuid.h"
#include "platform/os/folders.h"
#include "platform/os/tool_runner.h"
#include "platform/os/registry_store.h"

namespace {

constexpr size_t kRegStringBuffer = 260;
std::string g_bspatch_override;

const std::regex& DottedQuad() {
  static const std::regex pattern("\\d+\\.\\d+\\.\\d+\\.\\d+", std::regex::ECMAScript);
  return pattern;
}

}  // namespace

const char kBspatchPath[] = "/usr/bin/bspatch";

// The size is taken first by seeking to the end and then compared with the bytes really read, so a
// read error or a file that shrinks midway gives no digest. A 10000-byte file arrives as 8192 and
// 1808 bytes; an empty file passes with 0 equal to 0 and gets the MD5 of no data.
std::string CalcFileMd5(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open())
    return std::string();
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  file.seekg(0, std::ios::beg);
  platform::base::Md5Builder md5;
  std::vector<char> block(8192);
  std::streamoff total = 0;
  while (file) {
    file.read(block.data(), static_cast<std::streamsize>(block.size()));
    std::streamsize got = file.gcount();
    if (got <= 0)
      break;
    md5.Update(block.data(), static_cast<size_t>(got));
    total += got;
  }
  if (total != size) {
    UpdaterLog(kLogError, "FATAL ERROR: read " + path + " failed!");
    return std::string();
  }
  platform::base::Md5Digest digest = md5.Finish();
  return platform::base::Md5DigestToHex(digest);
}

std::string NewUuidString() {
  return platform::base::NewUuidV4();
}

std::string HostOfUrl(const std::string& url) {
  // A text without an http(s) scheme is taken as a bare authority ("host[:port]").
  const bool has_scheme = url.compare(0, 7, "http://") == 0 || url.compare(0, 8, "https://") == 0;
  platform::base::UrlParts parts;
  if (!platform::base::SplitUrl(has_scheme ? url : "http://" + url, &parts))
    return std::string();
  const std::string& authority = parts.host;
  if (platform::base::IsDottedQuad(authority))
    return std::string();
  // Labels start and end with a letter or digit, with hyphens only inside: "a-b.example" passes,
  // "-a.example" and "a..example" do not.
  static const std::regex name("^[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*$");
  if (!std::regex_match(authority, name))
    return std::string();
  return authority;
}

std::string ReplaceHostByIp(const std::string& url, const std::string& host, const std::string& ip) {
  // find would report an empty host at position 0, and the address would be inserted before the
  // URL.
  if (host.empty())
    return std::string();
  size_t at = url.find(host);
  if (at == std::string::npos)
    return std::string();
  std::string result = url;
  result.replace(at, host.size(), ip);
  return result;
}

std::u16string Utf8ToUtf16(const std::string& text) {
  return platform::base::Utf8ToUtf16(text);
}

std::string Utf16ToUtf8(const std::u16string& text) {
  return platform::base::Utf16ToUtf8(text);
}

std::string PublicDesktopPath() {
  return platform::os::GetDesktopFolder();
}

// The result holds just the hive and path, not an open handle. Creation is tried only for ENOENT;
// another error gives null.
std::unique_ptr<UserRegKey> OpenUserRegKey(const std::string& subkey) {
  if (subkey.empty())
    return nullptr;
  platform::os::RegistryStore store;
  int result = store.KeyExists("HKEY_CURRENT_USER", subkey);
  if (result == ENOENT)
    result = store.CreateKey("HKEY_CURRENT_USER", subkey);
  if (result != 0)
    return nullptr;
  return std::unique_ptr<UserRegKey>(new UserRegKey{"HKEY_CURRENT_USER", subkey});
}

std::string QueryRegString(const std::string& name, const UserRegKey* key) {
  if (!key)
    return std::string();
  platform::os::RegistryStore store;
  std::string value;
  if (store.QueryString(key->hive, key->path, name, &value) != 0)
    return std::string();
  // The value is read with its terminating zero into a 260-byte buffer.
  if (value.size() + 1 > kRegStringBuffer)
    return std::string();
  // The longest value that gets here is 259 bytes, as the length is checked before the cut at the
  // first zero byte.
  return value.substr(0, value.find('\0'));
}

bool HasDottedQuad(const std::string& text) {
  return std::regex_search(text, DottedQuad());
}

// "setup_1.2.3.4.exe" gives "setup_"; a text that starts with the number gives an empty string as
// well.
std::string TextBeforeDottedQuad(const std::string& text) {
  std::smatch match;
  if (!std::regex_search(text, match, DottedQuad()))
    return std::string();
  return match.prefix().str();
}

std::string NowTimestampString() {
  time_t now = static_cast<time_t>(UpdaterClock()->NowMs() / 1000);
  struct tm local {};
  localtime_r(&now, &local);
  char text[32];
  strftime(text, sizeof(text), "%Y%m%d%H%M%S", &local);
  return text;
}

// At UTC+8 the result is 28800000 above the UTC milliseconds. The remainder is added back because
// struct tm holds whole seconds.
int64_t LocalNowMs() {
  int64_t now_ms = UpdaterClock()->NowMs();
  time_t seconds = static_cast<time_t>(now_ms / 1000);
  struct tm local {};
  localtime_r(&seconds, &local);
  // The local calendar time read back as if it were UTC: what the reports
  // have always carried.
  return static_cast<int64_t>(timegm(&local)) * 1000 + now_ms % 1000;
}

// True says only that the program exited by itself; a non-zero exit code still gives true, so
// callers must look at it.
bool RunHiddenAndWait(const std::vector<std::string>& argv, int* exit_code, int timeout_ms) {
  int ignored = 0;
  if (!exit_code)
    exit_code = &ignored;
  int error = 0;
  // Taken before the start, so the measured time covers the whole wait and an overrun can be told
  // from a signal.
  const auto started = std::chrono::steady_clock::now();
  std::unique_ptr<platform::os::RunningTool> tool = platform::os::RunningTool::Start(argv, &error);
  if (!tool) {
    *exit_code = error;
    return false;
  }
  const int status = tool->Wait(timeout_ms);
  if (status == platform::os::kToolKilled) {
    // Over its time or ended by a signal: either way it gave no exit code.
    const bool overran = std::chrono::steady_clock::now() - started >=
                         std::chrono::milliseconds(timeout_ms);
    *exit_code = overran ? ETIMEDOUT : platform::os::kToolKilled;
    return false;
  }
  *exit_code = status;
  return true;
}

void SetBspatchPathForTesting(const std::string& path) {
  g_bspatch_override = path;
}

// bspatch expects old, new, patch, which is not this function's parameter order. The default limit
// of ten minutes applies.
bool ApplyCourgettePatch(const std::string& old_file,
                         const std::string& patch_file,
                         const std::string& new_file,
                         int* tool_exit_code) {
  std::string tool = g_bspatch_override.empty() ? kBspatchPath : g_bspatch_override;
  int exit_code = 0;
  bool ran = RunHiddenAndWait({tool, old_file, new_file, patch_file}, &exit_code);
  if (tool_exit_code)
    *tool_exit_code = exit_code;
  return ran;
}
