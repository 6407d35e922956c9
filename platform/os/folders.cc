/*
 * Finds the per-user and program folders, and creates folders with differing degrees of checking.
 * The lookups take an absolute environment value first and fall back to the home folder or /tmp.
 * Names of Windows objects become single path components inside a private runtime folder, which is
 * checked on each lookup. CreateFolders accepts whatever folders exist, while
 * CreateOwnFoldersBelow also verifies who can change each one.
 */
#include "platform/os/folders.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "platform/os/name_hash.h"

namespace platform {
namespace os {

namespace {

const char kRuntimeSubfolder[] = "zarnclient";

// Unset, empty and relative values all give an empty string, so callers need one test before
// falling back.
std::string AbsoluteEnv(const char* name) {
  const char* value = getenv(name);
  if (value == nullptr || value[0] != '/')
    return std::string();
  return value;
}

std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

std::string HomeFolder() {
  std::string home = AbsoluteEnv("HOME");
  if (!home.empty())
    return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no limit, hence the fixed size.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry;
  struct passwd* result = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result &&
      result->pw_dir && result->pw_dir[0] == '/') {
    return result->pw_dir;
  }
  return std::string();
}

// Checks that |folder| is a folder (not a link to one) private to this user.
int CheckPrivateFolder(const std::string& folder) {
  struct stat st;
  // lstat looks at the entry itself, so a link to a folder fails the next test with ENOTDIR.
  if (lstat(folder.c_str(), &st) != 0)
    return errno;
  if (!S_ISDIR(st.st_mode))
    return ENOTDIR;
  // Any group or world bit is enough to refuse: 0750 & 077 leaves 050.
  if (st.st_uid != geteuid() || (st.st_mode & 077) != 0)
    return EACCES;
  return 0;
}

bool IsContinuationByte(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

}  // namespace

std::string GetProgramFolder() {
  char buffer[PATH_MAX + 1];
  ssize_t length = readlink("/proc/self/exe", buffer, PATH_MAX);
  if (length <= 0)
    return std::string();
  // readlink writes no terminating NUL, so the length must be passed.
  std::string path(buffer, static_cast<size_t>(length));
  size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return std::string();
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string GetLocalAppDataFolder() {
  std::string folder = AbsoluteEnv("LOCALAPPDATA");
  if (folder.empty())
    folder = AbsoluteEnv("XDG_DATA_HOME");
  if (folder.empty()) {
    std::string home = HomeFolder();
    if (home.empty())
      return std::string();
    folder = StripTrailingSlashes(home) + "/.local/share";
  }
  folder = StripTrailingSlashes(folder);
  if (CreateFolders(folder, 0700) != 0)
    return std::string();
  return folder;
}

std::string GetUserConfigFolder() {
  std::string folder = AbsoluteEnv("XDG_CONFIG_HOME");
  if (folder.empty()) {
    std::string home = HomeFolder();
    if (home.empty())
      return std::string();
    folder = StripTrailingSlashes(home) + "/.config";
  }
  folder = StripTrailingSlashes(folder) + "/zarnclient";
  if (CreateFolders(folder, 0700) != 0)
    return std::string();
  return folder;
}

std::string GetDesktopFolder() {
  std::string folder = AbsoluteEnv("XDG_DESKTOP_DIR");
  if (!folder.empty())
    return StripTrailingSlashes(folder);
  std::string home = HomeFolder();
  if (home.empty())
    return std::string();
  return StripTrailingSlashes(home) + "/Desktop";
}

std::string GetTempFolderPath() {
  std::string folder = AbsoluteEnv("TMPDIR");
  if (folder.empty())
    folder = "/tmp";
  if (folder.back() != '/')
    folder += '/';
  return folder;
}

int GetUserRuntimeFolder(std::string* folder) {
  std::string base = AbsoluteEnv("XDG_RUNTIME_DIR");
  std::string path;
  if (!base.empty()) {
    path = StripTrailingSlashes(base);
    // A base of "/" keeps its slash, and adding another would give "//zarnclient".
    if (path != "/")
      path += "/";
    path += kRuntimeSubfolder;
  } else {
    path = std::string("/tmp/") + kRuntimeSubfolder + "-" + std::to_string(geteuid());
  }
  // Only the last component is created here: $XDG_RUNTIME_DIR belongs to the
  // session manager, and /tmp always exists.
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return errno;
  // Needed even after EEXIST, as the entry found may be a link, a file or another user's folder.
  // The caller's string is set only once this passes.
  int error = CheckPrivateFolder(path);
  if (error != 0)
    return error;
  *folder = path;
  return 0;
}

std::string NamedObjectComponent(const std::string& windows_name) {
  if (windows_name.empty())
    return std::string();
  std::string component;
  component.reserve(windows_name.size());
  for (size_t i = 0; i < windows_name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(windows_name[i]);
    // Escaping '%' itself keeps names distinct: "a/b" becomes "a%2Fb", while a literal "a%2Fb"
    // becomes "a%252Fb". Escaping '~' keeps it free to mark shortened names, so a full component
    // cannot equal a cut one.
    bool escape = c < 0x20 || c == 0x7F || c == '/' || c == '%' || c == '~' || (i == 0 && c == '.');
    if (escape) {
      // Room for '%', two digits and the NUL.
      char hex[4];
      std::snprintf(hex, sizeof(hex), "%%%02X", c);
      component += hex;
    } else {
      component += static_cast<char>(c);
    }
  }
  if (component.size() <= kMaxNamedObjectComponent)
    return component;

  const std::string hash = ShortNameHash(windows_name);
  // Leaves room for the '~' and the hash, so the result stays within the limit.
  size_t keep = kMaxNamedObjectComponent - 1 - hash.size();
  // Never cut inside a UTF-8 sequence or a %XX escape.
  while (keep > 0 && IsContinuationByte(static_cast<unsigned char>(component[keep])))
    --keep;
  // Every '%' here starts an escape. With "%2F", a cut after "%" drops one more byte and a cut
  // after "%2" drops two; a cut after "%2F" needs no change.
  if (keep >= 1 && component[keep - 1] == '%')
    keep -= 1;
  else if (keep >= 2 && component[keep - 2] == '%')
    keep -= 2;
  return component.substr(0, keep) + "~" + hash;
}

std::string GetNamedObjectPath(const std::string& windows_name) {
  std::string component = NamedObjectComponent(windows_name);
  if (component.empty())
    return std::string();
  std::string folder;
  if (GetUserRuntimeFolder(&folder) != 0)
    return std::string();
  return folder + "/" + component;
}

int CreateFolders(const std::string& folder, mode_t mode) {
  if (folder.empty())
    return EINVAL;
  size_t position = 0;
  while (position != std::string::npos) {
    // For "/a/b" the parts are "/a" and then "/a/b". The search starts one past the last slash, so
    // the leading one yields no part of its own.
    position = folder.find('/', position + 1);
    std::string part = folder.substr(0, position);
    if (part.empty() || part.back() == '/')
      continue;
    // Trying mkdir before looking means a folder made by another process in between is simply
    // accepted below.
    if (mkdir(part.c_str(), mode) == 0)
      continue;
    // Saved because stat may overwrite errno; the mkdir error is the one worth reporting.
    int error = errno;
    struct stat st;
    if (stat(part.c_str(), &st) != 0)
      return error;
    if (!S_ISDIR(st.st_mode))
      return ENOTDIR;
  }
  return 0;
}

namespace {

// A folder another user cannot change: ours or root's, and writable by no one
// else unless sticky (then others cannot rename or remove what is ours in it).
bool FolderOthersCannotChange(const struct stat& info) {
  if (!S_ISDIR(info.st_mode))
    return false;
  if (info.st_uid != geteuid() && info.st_uid != 0)
    return false;
  return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (info.st_mode & S_ISVTX) != 0;
}

}  // namespace

// Walks down by descriptor: each part is created and opened relative to the folder just checked,
// so renaming a parent meanwhile cannot redirect the walk. Exactly one folder descriptor is held
// between steps, and each return after the first open closes it.
int CreateOwnFoldersBelow(const std::string& base, const std::string& relative, mode_t mode) {
  if (base.empty() || base[0] != '/')
    return EINVAL;
  std::vector<std::string> parts;
  size_t start = 0;
  // The bound includes relative.size() so that a trailing slash yields an empty part: "a/" gives
  // "a", then "" at start 2, and EINVAL. All parts are validated before anything is created.
  while (!relative.empty() && start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos)
      end = relative.size();
    const std::string part = relative.substr(start, end - start);
    if (part.empty() || part == "." || part == "..")
      return EINVAL;
    parts.push_back(part);
    start = end + 1;
  }
  int folder = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0)
    return errno;
  struct stat info;
  if (fstat(folder, &info) != 0) {
    const int error = errno;
    close(folder);
    return error;
  }
  if (!FolderOthersCannotChange(info)) {
    close(folder);
    return EPERM;
  }
  for (const std::string& part : parts) {
    // An existing entry is accepted here because the open and the checks below judge it.
    if (mkdirat(folder, part.c_str(), mode) != 0 && errno != EEXIST) {
      const int error = errno;
      close(folder);
      return error;
    }
    const int next = openat(folder, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Taken before close, which may change errno.
    const int error = errno;
    close(folder);
    if (next < 0)
      return error;
    folder = next;
    if (fstat(folder, &info) != 0) {
      const int stat_error = errno;
      close(folder);
      return stat_error;
    }
    if (!FolderOthersCannotChange(info)) {
      close(folder);
      return EPERM;
    }
  }
  close(folder);
  // info describes the last folder opened, or the base when there are no parts. Root's folders are
  // accepted on the way but not as the end.
  return info.st_uid == geteuid() ? 0 : EPERM;
}

}  // namespace os
}  // namespace platform
