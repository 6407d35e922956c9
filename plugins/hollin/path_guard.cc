/*
 * Answers yes or no to whether a name, path, URL or address taken from outside may be used. The
 * functions keep no state between calls, and a caller treats false as a refusal. The root test
 * asks the file system as well as reading the text, so its answer holds for the links present at
 * the time of the call.
 */
#include "plugins/hollin/path_guard.h"

#include <arpa/inet.h>

#include <cctype>
#include <filesystem>
#include <system_error>

#include "platform/base/url.h"

namespace fs = std::filesystem;

namespace hollin {

bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string::npos && name.find('\0') == std::string::npos;
}

bool IsRelativeWithoutParent(const std::string& path) {
  if (path.find('\0') != std::string::npos || path.find('\\') != std::string::npos)
    return false;
  fs::path given(path);
  if (given.is_absolute())
    return false;
  for (const fs::path& part : given) {
    if (part == "..")
      return false;
  }
  return true;
}

bool IsInsideRoot(const std::string& path, const std::string& root, bool strictly) {
  if (root.empty() || path.empty())
    return false;
  // The leading part that exists is resolved through its links and the rest is appended, so a path
  // that is still to be created can be judged too.
  std::error_code error;
  fs::path normal_root = fs::weakly_canonical(fs::path(root), error);
  if (error)
    return false;
  fs::path normal_path = fs::weakly_canonical(fs::path(path), error);
  if (error)
    return false;
  normal_root = normal_root.lexically_normal();
  normal_path = normal_path.lexically_normal();
  // "a/b/" and "a/b" name the same folder.
  if (!normal_root.has_filename())
    normal_root = normal_root.parent_path();
  if (!normal_path.has_filename())
    normal_path = normal_path.parent_path();
  auto root_part = normal_root.begin();
  auto path_part = normal_path.begin();
  // Whole components are compared, not text: root "/a/b" refuses "/a/bc", which a prefix test
  // would accept. For "/a/b" itself the path is used up when the loop ends, which is what
  // |strictly| refuses.
  for (; root_part != normal_root.end(); ++root_part, ++path_part) {
    if (path_part == normal_path.end() || *path_part != *root_part)
      return false;
  }
  return !strictly || path_part != normal_path.end();
}

bool IsSafeDownloadUrl(const std::string& url) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7F)
      return false;
  }
  platform::base::UrlParts parts;
  if (!platform::base::SplitUrl(url, &parts))
    return false;
  if (parts.scheme != "http" && parts.scheme != "https")
    return false;
  // The scheme must start the text, so nothing can precede it on a command line.
  std::string prefix = url.substr(0, parts.scheme.size() + 3);
  for (char& c : prefix)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return prefix == parts.scheme + "://" && !parts.host.empty();
}

bool IsIpv6Literal(const std::string& text) {
  in6_addr address;
  return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

bool IsIpLiteral(const std::string& text) {
  in_addr address;
  return inet_pton(AF_INET, text.c_str(), &address) == 1 || IsIpv6Literal(text);
}

}  // namespace hollin
