/*
 * Answers paths from the running process and the platform's folder calls, converts and splits
 * text, and creates folders. The helpers keep no state, so callers need no setup or order, and
 * some build on others: the log folder comes from the module path, FolderOf and MakeDirs, and the
 * escape decoder from SplitString. The path lookups through dladdr and readlink answer an empty
 * string on failure instead of an error.
 */
#include "plugins/lumeth/base_helpers.h"

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/base/utf16.h"
#include "platform/os/folders.h"

namespace lumeth {

std::string GetModulePathA() {
  Dl_info info;
  // The function's own address lies in the module it is compiled into, so dladdr names that
  // module's file, not the host program's.
  if (dladdr(reinterpret_cast<const void*>(&GetModulePathA), &info) == 0 || !info.dli_fname)
    return std::string();
  char resolved[PATH_MAX];
  return realpath(info.dli_fname, resolved) ? std::string(resolved) : std::string(info.dli_fname);
}

std::u16string GetModulePathW() {
  return platform::base::Utf8ToUtf16(GetModulePathA());
}

std::string GetExePathAnsi() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  // readlink writes no terminating zero, so the string is built from the length it returns.
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

std::string GetDesktopPath() {
  std::string folder = platform::os::GetDesktopFolder();
  // Stops at one character, so a folder of "/" stays as it is.
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  return folder;
}

std::string GetTempPathUtf8() {
  return platform::os::GetTempFolderPath();
}

int64_t GetLocalTimeMs() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_usec / 1000;
}

std::string WideToUtf8(const std::u16string& text) {
  return platform::base::Utf16ToUtf8(text);
}

std::string AnsiToUtf8(const std::string& text) {
  return text;
}

std::string Utf8ToAnsi(const std::string& text) {
  return text;
}

std::string WideToLocal(const std::u16string& text) {
  return platform::base::Utf16ToUtf8(text);
}

std::u16string DecodeUnicodeEscapes(const std::string& text) {
  std::u16string out;
  for (const std::string& piece : SplitString(text, "\\u")) {
    // Text that starts with an escape splits into an empty first piece, which would otherwise add
    // a code unit 0 to the front.
    if (piece.empty())
      continue;
    // Leading hexadecimal digits, as strtoul reads them; a piece without any
    // gives the code unit 0.
    out.push_back(static_cast<char16_t>(std::strtoul(piece.c_str(), nullptr, 16)));
  }
  return out;
}

std::vector<std::string> SplitString(const std::string& text, const std::string& delimiter) {
  std::vector<std::string> pieces;
  // An empty delimiter would be found at every start without moving it on, and the loop below
  // would never end.
  if (delimiter.empty()) {
    pieces.push_back(text);
    return pieces;
  }
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(delimiter, start);
    if (at == std::string::npos) {
      // The rest is added even when empty, so "a,,b," split at "," gives "a", "", "b" and "".
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + delimiter.size();
  }
}

void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
  if (!text || from.empty())
    return;
  size_t at = 0;
  while ((at = text->find(from, at)) != std::string::npos) {
    text->replace(at, from.size(), to);
    // Steps over the inserted text: replacing "a" with "aa" would otherwise find its own output
    // for ever.
    at += to.size();
  }
}

int MakeDirs(const std::string& path) {
  if (path.size() >= 257)
    return -1;
  // Each separator ends one prefix to create, parents first: "a/b/c" creates "a/" and then "a/b/",
  // and "c" is left out.
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '/' && path[i] != '\\')
      continue;
    if (i == 0)
      continue;  // the root
    std::string prefix = path.substr(0, i + 1);
    for (char& c : prefix) {
      if (c == '\\')
        c = '/';
    }
    struct stat status;
    if (stat(prefix.c_str(), &status) == 0)
      continue;
    // EEXIST counts as success, since another thread or process may create the folder between the
    // stat and this call.
    if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST)
      return -1;
  }
  return 0;
}

std::string FolderOf(const std::string& file) {
  const size_t slash = file.find_last_of('/');
  return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

std::string GetLogFolderFor(const std::string& log_path) {
  std::string folder =
      (log_path.empty() || log_path == "./") ? FolderOf(GetModulePathA()) : log_path;
  folder += "log/";
  MakeDirs(folder);
  return folder;
}

}  // namespace lumeth
