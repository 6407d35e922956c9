#include "plugins/hollin/unpack_staging.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "platform/base/whole_file.h"
#include "plugins/hollin/archive_names.h"

namespace hollin {

namespace fs = std::filesystem;

namespace {

bool (*g_step_hook)(const std::string&) = nullptr;

// The list of a move-in's entries, '\0' after each, in the staging folder.
constexpr char kMovesName[] = "moves";
// What mkdtemp puts after a staging folder's prefix.
constexpr size_t kUniqueLength = 6;
constexpr char kStagingMark[] = ".unpack.";
// A list is one name per entry moved in, at most one per archive entry: kMaxArchiveEntries
// names of a few hundred bytes each fit with room to spare, and a larger one is no list of ours.
constexpr off_t kMaxMovesBytes = 64 << 20;

bool Step(const std::string& relative) {
  return !g_step_hook || g_step_hook(relative);
}

// Move-ins and take-backs of this process one at a time: a take-back puts back what its own
// move-in replaced, which must not interleave with another package moving into the same files.
// Each is renames only, so the wait is short.
std::mutex& MoveLock() {
  static std::mutex lock;
  return lock;
}

std::string Join(const std::string& folder, const std::string& relative) {
  return relative.empty() ? folder : folder + "/" + relative;
}

bool IsRealFolder(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool Exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

std::string StagingPrefix(const std::string& target_name) {
  return "." + target_name + kStagingMark;
}

// The target name in a staging folder's name (".<name>.unpack.XXXXXX"), or "" for any other.
std::string TargetNameOf(const std::string& staging_name) {
  const size_t tail = sizeof(kStagingMark) - 1 + kUniqueLength;
  if (staging_name.size() <= 1 + tail || staging_name[0] != '.' ||
      staging_name.compare(staging_name.size() - tail, sizeof(kStagingMark) - 1, kStagingMark) != 0)
    return std::string();
  const std::string name = staging_name.substr(1, staging_name.size() - 1 - tail);
  return name == "." || name == ".." ? std::string() : name;
}

// Entries of a list read back: each a path below the target, never leaving it.
bool ParseMoves(const std::string& text, std::vector<std::string>* moves) {
  if (!text.empty() && text.back() != '\0')
    return false;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\0', start);
    const std::string relative = text.substr(start, end - start);
    start = end + 1;
    const fs::path path(relative);
    // One entry per entry of the archive at most: a longer list is none of ours, and its many
    // short names would cost many times their bytes.
    if (relative.empty() || path.is_absolute() || moves->size() >= kMaxArchiveEntries)
      return false;
    for (const fs::path& part : path) {
      if (part.empty() || part == "." || part == "..")
        return false;
    }
    moves->push_back(relative);
  }
  return true;
}

// Whether the folders on the way from |folder| (itself included) to the entry |relative| below it
// are folders, not links that would carry a rename elsewhere. A staging folder holds only what
// its unpacker wrote, which has no links; one that has them was put there by someone else.
bool NoLinkOnTheWay(const std::string& folder, const std::string& relative) {
  std::string way = folder;
  size_t start = 0;
  for (;;) {
    struct stat info {};
    if (lstat(way.c_str(), &info) == 0 && !S_ISDIR(info.st_mode))
      return false;
    const size_t slash = relative.find('/', start);
    if (slash == std::string::npos)
      return true;
    way = folder + "/" + relative.substr(0, slash);
    start = slash + 1;
  }
}

// Reads a list left in a staging folder: a regular file, never waited on (a pipe in its place),
// followed through a link or read past kMaxMovesBytes.
bool ReadMoves(const std::string& list, std::vector<std::string>* moves) {
  const int fd = open(list.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat info {};
  std::string text;
  bool read = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxMovesBytes;
  if (read) {
    text.resize(static_cast<size_t>(info.st_size));
    read = platform::base::ReadAllAt(fd, 0, text.size(), &text[0]);
  }
  close(fd);
  return read && ParseMoves(text, moves);
}

// Undoes |moves| in reverse: an entry moved in goes back into the staging folder, and the
// entry it replaced comes back from aside. Each step is a rename whose outcome the next
// take-back can see (an entry's staging copy is there again once it was taken back), so a take-
// back killed midway is finished by the next one. False when an entry could not be put back.
bool TakeBack(const std::string& staging, const std::string& target,
              const std::vector<std::string>& moves) {
  bool whole = true;
  for (auto it = moves.rbegin(); it != moves.rend(); ++it) {
    const std::string from = Join(staging + "/content", *it);
    const std::string to = Join(target, *it);
    const std::string kept = Join(staging + "/aside", *it);
    if (!NoLinkOnTheWay(staging + "/content", *it) || !NoLinkOnTheWay(staging + "/aside", *it)) {
      whole = false;
      continue;
    }
    if (!Exists(from) && Exists(to)) {
      Step(*it);
      if (rename(to.c_str(), from.c_str()) != 0)
        whole = false;
    }
    if (Exists(kept)) {
      Step(*it);
      if (rename(kept.c_str(), to.c_str()) != 0)
        whole = false;
    }
  }
  return whole;
}

// Finishes the staging folder |staging| of |target| when its owner is gone: what it had moved
// in is taken back, and the folder removed.
void RecoverOne(const std::string& staging, const std::string& target) {
  const int fd = open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return;
  struct stat info {};
  // A live unpack holds its folder's lock; one removed meanwhile has no links left. A folder of
  // another user is no unpack of ours: what it lists is not taken back, nor is it removed.
  if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &info) == 0 && info.st_nlink > 0 &&
      info.st_uid == geteuid()) {
    const std::string list = staging + "/" + kMovesName;
    bool clear = true;
    if (Exists(list)) {
      std::vector<std::string> moves;
      // Removed only once every entry is back: a folder that cannot be taken back whole keeps
      // the entries set aside, for a later try.
      clear =
          ReadMoves(list, &moves) && TakeBack(staging, target, moves) && unlink(list.c_str()) == 0;
    }
    if (clear) {
      std::error_code ignored;
      fs::remove_all(staging, ignored);
    }
  }
  close(fd);
}

}  // namespace

UnpackStaging::UnpackStaging(std::string target) {
  fs::path path = fs::path(std::move(target)).lexically_normal();
  if (!path.has_filename())
    path = path.parent_path();
  target_ = path.string();
  const fs::path parent = path.parent_path();
  std::error_code error;
  fs::create_directories(parent, error);
  if (path.filename().empty())
    return;
  Recover(target_);
  std::lock_guard<std::mutex> serial(MoveLock());
  // Beside the target, on its file system, so that entries move in by renames; hidden, so that
  // whoever lists the parent meanwhile does not take it for content. Locked before anything is
  // in it; a recovery in another process may still have taken the fresh folder for a dead one
  // and removed it, and then a new one is made.
  for (int attempt = 0; attempt < 3 && lock_fd_ < 0; ++attempt) {
    std::string pattern =
        (parent / (StagingPrefix(path.filename().string()) + "XXXXXX")).string();
    if (!mkdtemp(&pattern[0]))
      return;
    const int fd = open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (fd >= 0 && flock(fd, LOCK_EX) == 0 && fstat(fd, &info) == 0 && info.st_nlink > 0) {
      lock_fd_ = fd;
      staging_ = pattern;
    } else if (fd >= 0) {
      close(fd);
    }
  }
  if (lock_fd_ < 0 || mkdir((staging_ + "/content").c_str(), 0755) != 0 ||
      mkdir((staging_ + "/aside").c_str(), 0700) != 0)
    return;
  content_ = staging_ + "/content";
  aside_ = staging_ + "/aside";
}

UnpackStaging::~UnpackStaging() {
  if (lock_fd_ < 0)
    return;
  if (!keep_) {
    std::error_code ignored;
    fs::remove_all(staging_, ignored);
  }
  close(lock_fd_);
}

void UnpackStaging::SetStepHookForTesting(bool (*hook)(const std::string&)) {
  g_step_hook = hook;
}

void UnpackStaging::Recover(const std::string& target) {
  fs::path path = fs::path(target).lexically_normal();
  if (!path.has_filename())
    path = path.parent_path();
  if (path.filename().empty())
    return;
  const std::string prefix = StagingPrefix(path.filename().string());
  const fs::path parent = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  std::error_code error;
  std::vector<std::string> found;
  for (auto it = fs::directory_iterator(parent, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() == prefix.size() + kUniqueLength && name.compare(0, prefix.size(), prefix) == 0)
      found.push_back(it->path().string());
  }
  std::lock_guard<std::mutex> serial(MoveLock());
  for (const std::string& staging : found)
    RecoverOne(staging, path.string());
}

void UnpackStaging::RecoverAllIn(const std::string& folder) {
  std::error_code error;
  std::vector<std::pair<std::string, std::string>> found;
  for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    const std::string name = TargetNameOf(it->path().filename().string());
    if (!name.empty())
      found.emplace_back(it->path().string(), (fs::path(folder) / name).string());
  }
  std::lock_guard<std::mutex> serial(MoveLock());
  for (const auto& [staging, target] : found)
    RecoverOne(staging, target);
}

bool UnpackStaging::MoveIn() {
  if (!ok())
    return false;
  std::lock_guard<std::mutex> serial(MoveLock());
  if (!Exists(target_)) {
    if (!Step(std::string()))
      return false;
    // What took the name meanwhile is kept: the move-in fails instead.
    return platform::base::MoveWithoutReplacing(content_, target_) == 0;
  }
  std::vector<std::string> moves;
  if (!Plan(std::string(), &moves))
    return false;
  std::string list;
  for (const std::string& relative : moves) {
    list += relative;
    list.push_back('\0');
  }
  const std::string list_path = staging_ + "/" + kMovesName;
  if (platform::base::WriteWholeFile(list_path, list) != platform::base::kWholeFileOk)
    return false;
  bool moved = true;
  for (const std::string& relative : moves) {
    if (!MoveOne(relative)) {
      moved = false;
      break;
    }
  }
  // The list's removal is the move-in's one point of no return: before it, a recovery takes
  // every entry back; after it, it only clears away the entries that were replaced.
  if (moved && Step(std::string()) && unlink(list_path.c_str()) == 0)
    return true;
  keep_ = !(TakeBack(staging_, target_, moves) && unlink(list_path.c_str()) == 0);
  return false;
}

bool UnpackStaging::Plan(const std::string& relative, std::vector<std::string>* moves) const {
  std::error_code error;
  for (auto it = fs::directory_iterator(Join(content_, relative), error);
       !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    const std::string below = relative.empty() ? name : relative + "/" + name;
    std::error_code ignored;
    if (IsRealFolder(Join(content_, below)) && fs::is_directory(Join(target_, below), ignored)) {
      // The target's folder, or the folder a link there points to, takes the entries one by one.
      if (!Plan(below, moves))
        return false;
      continue;
    }
    moves->push_back(below);
  }
  return !error;
}

bool UnpackStaging::MoveOne(const std::string& relative) {
  const std::string from = Join(content_, relative);
  const std::string to = Join(target_, relative);
  if (Exists(to)) {
    const std::string kept = Join(aside_, relative);
    std::error_code error;
    fs::create_directories(fs::path(kept).parent_path(), error);
    if (!Step(relative) || platform::base::MoveWithoutReplacing(to, kept) != 0)
      return false;
  }
  // An entry that took the name after the look above is never moved over: the move-in fails
  // and is taken back.
  return Step(relative) && platform::base::MoveWithoutReplacing(from, to) == 0;
}

}  // namespace hollin
