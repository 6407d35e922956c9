#include "pc_update_exe/runner/swapped_client_record.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pc_update_exe/app/main_application.h"
#include "pc_update_exe/runner/descriptor_io.h"
#include "platform/os/folders.h"

namespace runner {

namespace {

// A path of at most PATH_MAX (4096) bytes and two numbers; a larger record is
// none of ours and is not read.
constexpr off_t kMaxSwappedClientRecordBytes = 8192;

// The record's fields, each ended by a NUL: a record cut short by a power
// cut has fewer and is not acted on.
bool ReadFields(const std::string& record, std::vector<std::string>* fields) {
  // O_NONBLOCK: a pipe in the record's place must reach the check below,
  // not hold every start (the client's too) waiting for a writer.
  int fd = open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid() ||
      info.st_size > kMaxSwappedClientRecordBytes) {
    close(fd);
    return false;
  }
  std::string contents = ReadFromStart(fd, static_cast<size_t>(info.st_size));
  close(fd);
  size_t start = 0;
  for (size_t end = contents.find('\0'); end != std::string::npos;
       start = end + 1, end = contents.find('\0', start))
    fields->push_back(contents.substr(start, end - start));
  return start == contents.size();
}

bool ParseNumber(const std::string& text, unsigned long long* value) {
  if (text.empty() || text.size() > 20 ||
      text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  errno = 0;
  *value = strtoull(text.c_str(), nullptr, 10);
  return errno == 0;
}

}  // namespace

std::string SwappedClientRecordPath(const std::string& tn) {
  if (!app::IsValidTn(tn) || platform::os::GetLocalAppDataFolder().empty())
    return std::string();
  return app::DefaultCacheDir() + "/tmp/" + tn + "/" + kSwappedClientRecordName;
}

int RecordSwappedClient(const std::string& record,
                        const std::string& old_path,
                        dev_t device,
                        ino_t inode) {
  const size_t slash = record.rfind('/');
  if (record.empty() || slash == std::string::npos || old_path.empty())
    return EINVAL;
  const std::string folder = record.substr(0, slash);
  if (int made = platform::os::CreateFolders(folder, 0700))
    return made;
  // O_NONBLOCK: a pipe in the record's place is refused at once.
  int fd = open(record.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                0600);
  if (fd < 0)
    return errno;
  std::string contents = old_path;
  contents.push_back('\0');
  contents.append(std::to_string(static_cast<unsigned long long>(device))).push_back('\0');
  contents.append(std::to_string(static_cast<unsigned long long>(inode))).push_back('\0');
  int error = WriteAll(fd, contents.data(), contents.size()) ? 0 : errno != 0 ? errno : EIO;
  if (error == 0 && fsync(fd) != 0)
    error = errno;
  if (close(fd) != 0 && error == 0)
    error = errno;
  if (error != 0)
    return error;
  // The record's own name is on the disk too before "<client>.old" may be.
  return FlushFolder(folder);
}

SwappedClientRecord ReadSwappedClientRecord(const std::string& record,
                                            const std::string& old_path) {
  std::vector<std::string> fields;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  if (record.empty() || !ReadFields(record, &fields) || fields.size() != 3 ||
      fields[0] != old_path || !ParseNumber(fields[1], &device) ||
      !ParseNumber(fields[2], &inode))
    return SwappedClientRecord::kNone;
  struct stat info;
  const bool same = lstat(old_path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                    info.st_uid == geteuid() &&
                    static_cast<unsigned long long>(info.st_dev) == device &&
                    static_cast<unsigned long long>(info.st_ino) == inode;
  return same ? SwappedClientRecord::kRecordedFile : SwappedClientRecord::kOtherFile;
}

void ForgetSwappedClient(const std::string& record) {
  if (!record.empty())
    unlink(record.c_str());
}

}  // namespace runner
