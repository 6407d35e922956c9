/*
 * Remembers where each requested picture should go and writes it once its data arrives.
 * PendingSnapshots::Request starts a snapshot and files the path under its id; Deliver takes the
 * path out again and writes the file. A mutex guards the table between the two. The free functions
 * choose the folder, check names and handle the bytes.
 */
#include "plugins/lumeth/snapshot_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "plugins/lumeth/base_helpers.h"
#include "plugins/lumeth/media_stream_engine.h"

namespace lumeth {

std::string GetDefaultSnapShotPath(const std::string& log_name) {
  std::string folder = GetDesktopPath();
  folder = folder.empty() ? GetTempPathUtf8() : folder + "/";
  ReplaceAll(&folder, "\\", "/");
  folder += "VANTOR_Picture/";
  MakeDirs(folder);
  MediaStreamEngine::GetInstance().Log(
      0, "[" + log_name + "::GetDefaultSnapShotPath] defaultSnapShotPath: " + folder);
  return folder;
}

// The explicit length 3 keeps the zero byte in the set; a plain literal would end before it.
bool IsSingleNameComponent(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

bool WritePictureFile(const std::string& path, const char* data, int length) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0)
    return false;
  bool ok = true;
  size_t done = 0;
  // Null data or a length of 0 or less counts as nothing to write: the file is left empty and the
  // result is true.
  const size_t total = length > 0 && data ? static_cast<size_t>(length) : 0;
  while (done < total) {
    ssize_t written = write(fd, data + done, total - done);
    if (written <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(written);
  }
  close(fd);
  return ok;
}

std::string TextOfBytes(const char* data, int length) {
  if (!data || length <= 0)
    return "";
  const void* nul = memchr(data, '\0', static_cast<size_t>(length));
  return std::string(data, nul ? static_cast<const char*>(nul) - data : length);
}

int PendingSnapshots::Request(const std::function<int()>& take,
                              const std::function<std::string()>& path) {
  // Held across take(), so a Deliver on another thread cannot look for the id before its path is
  // stored. The callbacks must not call back into this object.
  std::lock_guard<std::mutex> lock(lock_);
  const int snapshot_id = take();
  if (snapshot_id < 0)
    return snapshot_id;
  std::string file = path();
  // A path the system cannot open would only be skipped at the write.
  if (file.size() >= PATH_MAX) {
    // A reused id must not keep its earlier path.
    paths_.erase(snapshot_id);
    return snapshot_id;
  }
  if (paths_.size() >= kMaxPendingSnapshots && paths_.count(snapshot_id) == 0) {
    auto oldest = paths_.begin();
    for (auto it = paths_.begin(); it != paths_.end(); ++it) {
      if (it->second.order < oldest->second.order)
        oldest = it;
    }
    if (!dropped_logged_) {
      dropped_logged_ = true;
      MediaStreamEngine::GetInstance().Log(
          3, std::string("[") + owner_ + "::SnapShot] " + std::to_string(kMaxPendingSnapshots) +
                 " pictures wait for the SDK: the oldest request is forgotten, id " +
                 std::to_string(oldest->first));
    }
    paths_.erase(oldest);
  }
  paths_[snapshot_id] = Entry{std::move(file), next_order_++};
  return snapshot_id;
}

void PendingSnapshots::Deliver(int snapshot_id, const char* data, int length) {
  std::string path;
  {
    // Covers only the table, so a slow disk write does not hold up other requests.
    std::lock_guard<std::mutex> lock(lock_);
    auto it = paths_.find(snapshot_id);
    if (it == paths_.end())
      return;
    path = std::move(it->second.path);
    paths_.erase(it);
  }
  WritePictureFile(path, data, length);
}

size_t PendingSnapshots::size() {
  std::lock_guard<std::mutex> lock(lock_);
  return paths_.size();
}

}  // namespace lumeth
