#include "plugins/hollin/unpack_staging.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#include <utility>

namespace hollin {

namespace fs = std::filesystem;

namespace {

bool (*g_before_move_hook)(const std::string&) = nullptr;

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

}  // namespace

UnpackStaging::UnpackStaging(std::string target) {
  fs::path path = fs::path(std::move(target)).lexically_normal();
  if (!path.has_filename())
    path = path.parent_path();
  target_ = path.string();
  const fs::path parent = path.parent_path();
  std::error_code error;
  fs::create_directories(parent, error);
  // Beside the target, on its file system, so that entries move in by renames; hidden, so that
  // whoever lists the parent meanwhile does not take it for content.
  std::string pattern = (parent / ("." + path.filename().string() + ".unpack.XXXXXX")).string();
  if (path.filename().empty() || !mkdtemp(&pattern[0]))
    return;
  staging_ = pattern;
  if (mkdir((staging_ + "/content").c_str(), 0755) != 0 ||
      mkdir((staging_ + "/aside").c_str(), 0700) != 0)
    return;
  content_ = staging_ + "/content";
  aside_ = staging_ + "/aside";
}

UnpackStaging::~UnpackStaging() {
  if (staging_.empty())
    return;
  std::error_code ignored;
  fs::remove_all(staging_, ignored);
}

void UnpackStaging::SetBeforeMoveHookForTesting(bool (*hook)(const std::string&)) {
  g_before_move_hook = hook;
}

bool UnpackStaging::MoveIn() {
  if (!ok())
    return false;
  moved_.clear();
  if (!Exists(target_)) {
    if (g_before_move_hook && !g_before_move_hook(std::string()))
      return false;
    return rename(content_.c_str(), target_.c_str()) == 0;
  }
  if (Merge(std::string()))
    return true;
  TakeBack();
  return false;
}

bool UnpackStaging::Merge(const std::string& relative) {
  std::error_code error;
  fs::directory_iterator entries(Join(content_, relative), error);
  if (error)
    return false;
  for (const fs::directory_entry& entry : entries) {
    const std::string below = Join(relative, entry.path().filename().string());
    const std::string from = Join(content_, below);
    const std::string to = Join(target_, below);
    if (IsRealFolder(from) && fs::is_directory(to, error)) {
      // The target's folder, or the folder a link there points to, takes the entries one by one.
      if (!Merge(below))
        return false;
      continue;
    }
    if (!MoveOne(below, Exists(to)))
      return false;
  }
  return true;
}

bool UnpackStaging::MoveOne(const std::string& relative, bool replace) {
  const std::string from = Join(content_, relative);
  const std::string to = Join(target_, relative);
  const std::string kept = Join(aside_, relative);
  if (g_before_move_hook && !g_before_move_hook(relative))
    return false;
  if (replace) {
    std::error_code error;
    fs::create_directories(fs::path(kept).parent_path(), error);
    if (rename(to.c_str(), kept.c_str()) != 0)
      return false;
  }
  if (rename(from.c_str(), to.c_str()) != 0) {
    if (replace)
      rename(kept.c_str(), to.c_str());
    return false;
  }
  moved_.push_back({relative, replace});
  return true;
}

void UnpackStaging::TakeBack() {
  for (auto it = moved_.rbegin(); it != moved_.rend(); ++it) {
    const std::string to = Join(target_, it->relative);
    std::error_code ignored;
    fs::remove_all(to, ignored);
    if (it->replaced)
      rename(Join(aside_, it->relative).c_str(), to.c_str());
  }
  moved_.clear();
}

}  // namespace hollin
