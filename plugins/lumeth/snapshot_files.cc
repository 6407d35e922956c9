#include "plugins/lumeth/snapshot_files.h"

#include <fcntl.h>
#include <unistd.h>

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

}  // namespace lumeth
