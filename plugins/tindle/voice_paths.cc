/*
 * Decides from strings alone, save for the symlink lookups in ResolveInsideRoots, whether a page's
 * input is acceptable. The functions share no state and report refusal by returning false, without
 * logging. DownloadThread passes each path through ResolveInsideRoots before it touches the disk,
 * and UploadFile tests its object name with IsValidObjectKey before any request.
 */
#include "plugins/tindle/voice_paths.h"

#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace tindle {

bool ResourceFolder(const std::string& module_folder, std::string* folder) {
  // Components of the module folder; the tn folder is the one before
  // "Tindle", and the resource folder sits beside it.
  size_t at = 0;
  size_t tn_start = std::string::npos;
  size_t previous_start = std::string::npos;
  while (at < module_folder.size()) {
    const size_t end = module_folder.find('/', at);
    const size_t stop = end == std::string::npos ? module_folder.size() : end;
    // A leading "Tindle" has no component before it, so it is skipped and the search goes on. For
    // "/a/extensions/t1/Tindle/2/" the match leaves tn_start at 14, the start of "t1", and the
    // result is "/a/localpages/resource/".
    if (module_folder.compare(at, stop - at, "Tindle") == 0 && stop > at &&
        previous_start != std::string::npos) {
      tn_start = previous_start;
      break;
    }
    if (stop > at)
      previous_start = at;
    at = stop + 1;
  }
  if (tn_start == std::string::npos)
    return false;
  std::string result = module_folder.substr(0, tn_start) + "resource/";
  const size_t extensions = result.find("extensions");
  if (extensions != std::string::npos)
    result.replace(extensions, std::strlen("extensions"), "localpages");
  *folder = result;
  return true;
}

bool ResolveInsideRoots(const std::string& path,
                        const std::vector<std::string>& roots,
                        std::string* resolved) {
  resolved->clear();
  if (path.empty() || path.find('\0') != std::string::npos)
    return false;
  // The pages name Windows paths: a '\\' separates components there, so it does here, before
  // the ".." it may hide is taken.
  std::string slashed = path;
  for (char& c : slashed) {
    if (c == '\\')
      c = '/';
  }
  std::error_code error;
  // The weak form accepts a path whose last parts don't exist yet, as a file still to be
  // downloaded needs.
  const std::filesystem::path result = std::filesystem::weakly_canonical(slashed, error);
  if (error || !result.is_absolute())
    return false;
  for (const std::string& root : roots) {
    if (root.empty())
      continue;
    const std::filesystem::path base = std::filesystem::weakly_canonical(root, error);
    if (error)
      continue;
    auto r = result.begin();
    bool inside = true;
    // Whole components are compared, so root "/a/b" takes in "/a/b/c" and "/a/b" itself but not
    // "/a/bc".
    for (auto b = base.begin(); b != base.end(); ++b) {
      if (b->empty())
        continue;  // a trailing separator
      if (r == result.end() || *r != *b) {
        inside = false;
        break;
      }
      ++r;
    }
    if (inside) {
      *resolved = result.string();
      return true;
    }
  }
  return false;
}

bool IsSingleFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string::npos &&
         name.find('\0') == std::string::npos;
}

bool IsValidObjectKey(const std::string& key) {
  if (key.empty() || key.size() > 1023 || key[0] == '/')
    return false;
  // Unsigned, so that UTF-8 bytes from 0x80 up don't turn negative and fail the control test.
  for (unsigned char c : key) {
    if (c < 0x20 || c == 0x7f)
      return false;
  }
  size_t at = 0;
  // After a trailing '/', at equals the size and the last segment is empty, which passes.
  while (at <= key.size()) {
    const size_t end = key.find('/', at);
    const std::string segment =
        key.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (segment == "." || segment == "..")
      return false;
    if (end == std::string::npos)
      break;
    at = end + 1;
  }
  return true;
}

bool IsValidHeaderLine(const std::string& line) {
  const size_t colon = line.find(':');
  if (colon == std::string::npos || colon == 0)
    return false;
  static const char kTokenExtras[] = "!#$%&'*+-.^_`|~";
  for (size_t i = 0; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    // strchr also finds the terminating NUL of kTokenExtras, hence the separate test for zero.
    if (!(std::isalnum(c) || std::strchr(kTokenExtras, c)) || c == 0)
      return false;
  }
  // An empty value passes; a CR or LF would let one line carry a second header.
  for (size_t i = colon + 1; i < line.size(); ++i) {
    if (line[i] == '\r' || line[i] == '\n' || line[i] == '\0')
      return false;
  }
  return true;
}

}  // namespace tindle
