#include "pc_update_exe/runner/staged_file_record.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <set>

#include "pc_update_exe/app/main_application.h"
#include "pc_update_exe/runner/descriptor_io.h"
#include "pc_update_exe/runner/install_files.h"
#include "platform/base/whole_file.h"

namespace runner {

namespace {

// Copies are outstanding only a few at a time (the root files until the fill
// decides, the client's stand-in, the file being copied); names of copies
// already gone stay in the file until this many have gathered, then the
// record is rewritten with the outstanding ones only.
constexpr size_t kMaxGoneEntries = 64;
static_assert(static_cast<off_t>(kMaxGoneEntries * 4096 + kMaxBatchNameBytes) <=
                  kMaxStagedRecordBytes / 2,
              "a record a start reads holds a batch's names and the gone ones");
// The fixed temporary name a rewrite of the record writes, beside it: a kill
// leaves at most this one file, which the next start removes.
constexpr char kRewriteSuffix[] = ".new";

struct RecordState {
  std::mutex mutex;
  // A test's record; "" for the application's.
  std::string override_path;
  // The record |fd| is open on.
  std::string path;
  int fd = -1;
  std::set<std::string> outstanding;
  size_t entries_in_file = 0;
};

RecordState& State() {
  static RecordState* state = new RecordState();
  return *state;
}

// Writes |entries| (names each ended by a NUL) at |start|, the record's end.
// A full disk may take only part of them: the record then ends after the
// last whole one, so that the name cut short does not run into the next
// name written and hide it from the next start. 0 or an errno value.
int WriteEntries(int fd, off_t start, const std::string& entries) {
  if (WriteAll(fd, entries.data(), entries.size()))
    return 0;
  const int error = errno != 0 ? errno : EIO;
  struct stat info;
  off_t whole = start;
  if (fstat(fd, &info) == 0 && info.st_size > start) {
    const size_t written = static_cast<size_t>(info.st_size - start);
    const size_t end = entries.rfind('\0', std::min(written, entries.size()) - 1);
    if (end != std::string::npos)
      whole = start + static_cast<off_t>(end + 1);
  }
  // Shortening a file takes no space, so this holds on a full disk; the
  // write's error is the answer either way.
  const int shortened = ftruncate(fd, whole);
  (void)shortened;
  return error;
}

// Whether |path| has the shape of a staged copy's name: "<target>." and six
// letters or digits.
bool IsStagedName(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (path.empty() || path[0] != '/' || path.size() - slash < 9)
    return false;
  const size_t dot = path.size() - 7;
  if (path[dot] != '.')
    return false;
  for (size_t i = dot + 1; i < path.size(); ++i) {
    if (!isalnum(static_cast<unsigned char>(path[i])))
      return false;
  }
  return true;
}

// Whether the staged name |path| is of a folder being removed.
bool IsDeletingName(const std::string& path) {
  const size_t infix = sizeof(kDeletingInfix) - 1;
  return path.size() > infix + 6 && path.compare(path.size() - 6 - infix, infix, kDeletingInfix) == 0;
}

void CloseRecord(RecordState& state) {
  if (state.fd >= 0)
    close(state.fd);
  state.fd = -1;
  state.outstanding.clear();
  state.entries_in_file = 0;
}

// The record holds the outstanding names only, on the disk when it returns.
// The new record is written whole under kRewriteSuffix, flushed and renamed
// over the old one, so that a kill at any point leaves one of the two whole:
// the old one names every outstanding copy too (and gone ones, harmless). An
// old record emptied before the new names are written would lose them, and
// the copies they name would stay for good. On a failure the old record
// stays as it is.
void RewriteRecord(RecordState& state) {
  std::string contents;
  for (const std::string& name : state.outstanding)
    contents.append(name).push_back('\0');
  platform::base::WholeFileWriter writer(state.path, kRewriteSuffix);
  if (writer.Open() != platform::base::kWholeFileOk)
    return;
  // As private as the record it replaces.
  chmod(writer.temporary_path().c_str(), 0600);
  RunInstallStepHook("record-rewrite-opened");
  writer.Write(contents.data(), contents.size());
  RunInstallStepHook("record-rewrite-written");
  platform::base::WholeFileCheck check;
  check.length = static_cast<int64_t>(contents.size());
  if (writer.Commit(check) != platform::base::kWholeFileOk)
    return;
  RunInstallStepHook("record-rewrite-renamed");
  // The descriptor names the old file, which no name holds any more: names
  // are appended to the new one from now on (a failed open leaves the next
  // name to open it).
  close(state.fd);
  state.fd = open(state.path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  state.entries_in_file = state.outstanding.size();
  const size_t slash = state.path.rfind('/');
  FlushFolder(slash == 0 ? std::string("/") : state.path.substr(0, slash));
}

std::string RecordPathLocked(const RecordState& state) {
  if (!state.override_path.empty())
    return state.override_path;
  const std::string& update_file = app::MainApplication::GetInstance()->update_info_file_;
  const size_t slash = update_file.rfind('/');
  return slash == std::string::npos ? std::string()
                                    : update_file.substr(0, slash + 1) + kStagedFileRecordName;
}

}  // namespace

std::string StagedFileRecordPath() {
  RecordState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return RecordPathLocked(state);
}

void SetStagedFileRecordForTesting(const std::string& path) {
  RecordState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  CloseRecord(state);
  state.override_path = path;
}

int RecordStagedName(const std::string& staged) {
  return RecordStagedNames({staged});
}

int RecordStagedNames(const std::vector<std::string>& staged) {
  RecordState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  const std::string path = RecordPathLocked(state);
  std::string entries;
  for (const std::string& name : staged) {
    if (name.empty() || name[0] != '/')
      return EINVAL;
    entries.append(name).push_back('\0');
  }
  if (path.empty() || entries.empty())
    return EINVAL;
  if (path != state.path) {
    // Another application's record (a test's next tree): this one's
    // copies are none of it.
    CloseRecord(state);
    state.path = path;
  }
  if (state.fd < 0) {
    // O_NONBLOCK: a pipe in the record's place is refused at once, never
    // waited on (it does nothing to a regular file).
    state.fd = open(state.path.c_str(),
                    O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (state.fd < 0)
      return errno;
  }
  struct stat info;
  if (fstat(state.fd, &info) != 0)
    return errno;
  if (int error = WriteEntries(state.fd, info.st_size, entries))
    return error;
  if (fdatasync(state.fd) != 0)
    return errno;
  state.outstanding.insert(staged.begin(), staged.end());
  state.entries_in_file += staged.size();
  return 0;
}

void ForgetStagedName(const std::string& staged, bool flush) {
  ForgetStagedNames({staged}, flush);
}

void ForgetStagedNames(const std::vector<std::string>& staged, bool flush) {
  RecordState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  size_t erased = 0;
  for (const std::string& name : staged)
    erased += state.outstanding.erase(name);
  if (erased == 0 || state.fd < 0)
    return;
  if (state.outstanding.empty() && !flush) {
    // Every name left in the file is gone: a lost truncation leaves only
    // names of no file.
    if (ftruncate(state.fd, 0) == 0)
      state.entries_in_file = 0;
    return;
  }
  if (flush || state.entries_in_file - state.outstanding.size() > kMaxGoneEntries)
    RewriteRecord(state);
}

std::vector<std::string> RemoveRecordedStagedFiles(const std::string& path, std::string* note) {
  std::vector<std::string> removed;
  {
    RecordState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.path == path)
      CloseRecord(state);
  }
  // What a rewrite killed before its rename left: the record itself is whole
  // and names at least what this one does.
  unlink((path + kRewriteSuffix).c_str());
  // O_NONBLOCK: a pipe in the record's place must reach the check below,
  // not hold every start waiting for a writer.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT)
      *note = "staged-file record " + path + " cannot be read: " + std::to_string(errno);
    return removed;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
    close(fd);
    *note = "staged-file record " + path + " is not the updater's; left as it is";
    return removed;
  }
  if (info.st_size > kMaxStagedRecordBytes) {
    close(fd);
    unlink(path.c_str());
    *note = "staged-file record " + path + " too large (" + std::to_string(info.st_size) +
            " bytes); dropped";
    return removed;
  }
  std::string contents = ReadFromStart(fd, static_cast<size_t>(info.st_size));
  close(fd);
  // Each name ends in a NUL; a name cut by a power cut has none, and no
  // file of it was made.
  size_t start = 0;
  for (size_t end = contents.find('\0'); end != std::string::npos;
       start = end + 1, end = contents.find('\0', start)) {
    const std::string name = contents.substr(start, end - start);
    struct stat staged;
    // Only what the updater can have staged: a name of that shape, a
    // regular file of this user, or a folder of this user it was removing.
    if (!IsStagedName(name) || lstat(name.c_str(), &staged) != 0 || staged.st_uid != geteuid())
      continue;
    if (S_ISDIR(staged.st_mode) && IsDeletingName(name)) {
      std::error_code error;
      // remove_all removes links themselves, never what they point to.
      std::filesystem::remove_all(name, error);
      if (!error)
        removed.push_back(name);
      continue;
    }
    if (S_ISREG(staged.st_mode) && unlink(name.c_str()) == 0)
      removed.push_back(name);
  }
  unlink(path.c_str());
  return removed;
}

}  // namespace runner
