#include "plugins/ambrel/doodle_file_store.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>

#include "platform/base/whole_file.h"
#include "plugins/ambrel/ambrel_util.h"

namespace fs = std::filesystem;

namespace ems {

bool DoodleFile::Open(int mode) {
  Close();
  struct stat before {};
  const bool existed = ::stat(path_.c_str(), &before) == 0;
  // A stored file is not cut here: its replacement takes its place only once whole (Write).
  replace_ = mode == 1 && existed;
  const int flags =
      O_WRONLY | O_CREAT | O_CLOEXEC | (mode == 1 && !existed ? O_TRUNC : O_APPEND);
  do {
    fd_ = ::open(path_.c_str(), flags, 0644);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0)
    return false;
  created_empty_ = !existed;
  return true;
}

bool DoodleFile::Replace(const std::string& content) {
  // Whole or not at all: the old contents stay until the new ones reached the disk.
  if (platform::base::WriteWholeFile(path_, content) == platform::base::kWholeFileOk) {
    // The descriptor held names the replaced file: later appends go to the new one (a failed
    // open here makes the next write open it again).
    Close();
    do {
      fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    return true;
  }
  return false;
}

bool DoodleFile::Write(const std::string& content) {
  if (fd_ < 0)
    return false;
  if (replace_) {
    // A replacement the disk cannot hold leaves the stored content as it was.
    replace_ = false;
    return Replace(content);
  }
  struct stat before {};
  if (::fstat(fd_, &before) != 0)
    return false;
  // A truncating open writes from the start; every other write goes to the end.
  const off_t start = before.st_size;
  if (::lseek(fd_, start, SEEK_SET) < 0)
    return false;
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t wrote = ::write(fd_, content.data() + done, content.size() - done);
    if (wrote < 0 && errno == EINTR)
      continue;
    if (wrote <= 0)
      break;
    done += static_cast<size_t>(wrote);
  }
  if (done == content.size()) {
    created_empty_ = false;
    return true;
  }
  // The disk is full (or failing): take back what part of this write got in, so the file holds
  // exactly what was acknowledged before.
  if (created_empty_) {
    Close();
    ::unlink(path_.c_str());
    return false;
  }
  while (::ftruncate(fd_, start) != 0 && errno == EINTR) {
  }
  return false;
}

bool DoodleFile::Close() {
  if (fd_ < 0)
    return true;
  // close() may report a deferred write error; the descriptor is gone either way.
  const bool ok = ::close(fd_) == 0;
  fd_ = -1;
  return ok;
}

DoodleFileStore::DoodleFileStore(std::string root) : root_(std::move(root)) {}

DoodleFileStore::~DoodleFileStore() {
  Stop();
}

const std::regex& DoodleFileStore::PathPattern() {
  static const std::regex pattern("([0-9a-zA-Z-_]+/)*([0-9a-zA-Z-_.]+)");
  return pattern;
}

bool DoodleFileStore::IsValidPath(const std::string& relative) {
  if (!MatchWhole(relative, PathPattern()))
    return false;
  // The pattern admits a last name of dots only; "." and ".." would name the
  // folder itself or its parent, outside what the page owns.
  for (const std::string& part : SplitString(relative, "/")) {
    if (part == "." || part == "..")
      return false;
  }
  return true;
}

void DoodleFileStore::Start() {
  // Replacements a killed process left unfinished, anywhere in the store; a writer still at work
  // (another client on the same store) keeps its file.
  platform::base::RemoveWholeFileLeftovers(root_, true);
  pool_.Resize(kDoodlePoolThreads);
}

void DoodleFileStore::Stop() {
  pool_.Stop(true);
  std::lock_guard<std::mutex> lock(mutex_);
  // The pool has run every task, so nothing else touches the writers now.
  for (auto& entry : entries_)
    entry.second.file->Close();
  entries_.clear();
  open_order_.clear();
  open_positions_.clear();
}

void DoodleFileStore::NoteUsed(const std::string& full_path) {
  std::shared_ptr<SerialQueue> victim_queue;
  std::shared_ptr<DoodleFile> victim_file;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = open_positions_.find(full_path);
    if (found != open_positions_.end())
      open_order_.erase(found->second);
    open_order_.push_back(full_path);
    open_positions_[full_path] = std::prev(open_order_.end());
    if (open_order_.size() <= kMaxOpenDoodleFiles)
      return;
    const std::string oldest = open_order_.front();
    open_order_.pop_front();
    open_positions_.erase(oldest);
    auto entry = entries_.find(oldest);
    if (entry == entries_.end())
      return;
    victim_queue = entry->second.queue;
    victim_file = entry->second.file;
  }
  // On the victim's own queue, after its earlier tasks: a write queued before the close still
  // finds it open, a later one opens it again.
  victim_queue->Post([victim_file] { victim_file->Close(); });
}

DoodleFileStore::Entry DoodleFileStore::EntryFor(const std::string& full_path) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry& entry = entries_[full_path];
  if (!entry.queue) {
    entry.queue = std::make_shared<SerialQueue>(&pool_);
    entry.file = std::make_shared<DoodleFile>(full_path);
  }
  return entry;
}

bool DoodleFileStore::Write(const std::string& relative, int mode, const std::string& content) {
  std::string full_path = root_ + "/" + relative;
  Entry entry = EntryFor(full_path);
  std::shared_ptr<DoodleFile> file = entry.file;
  auto result = std::make_shared<std::promise<bool>>();
  std::future<bool> written = result->get_future();
  const bool queued = entry.queue->Post([this, file, full_path, mode, content, result] {
    if (!file->is_open() || mode == 1) {
      std::error_code error;
      fs::create_directories(fs::path(full_path).parent_path(), error);
      if (!file->Open(mode)) {
        result->set_value(false);
        return;
      }
    }
    const bool ok = file->Write(content);
    NoteUsed(full_path);
    result->set_value(ok);
  });
  if (!queued)
    return false;
  // A pool that stops without waiting drops the task, and with it the promise.
  try {
    return written.get();
  } catch (const std::future_error&) {
    return false;
  }
}

bool DoodleFileStore::Read(const std::string& relative, std::string* out) {
  std::string full_path = root_ + "/" + relative;
  Entry entry = EntryFor(full_path);
  std::shared_ptr<DoodleFile> file = entry.file;
  auto result = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  std::future<std::pair<bool, std::string>> answer = result->get_future();
  bool queued = entry.queue->Post([file, full_path, result] {
    std::error_code error;
    if (!fs::exists(full_path, error)) {
      result->set_value({true, std::string()});
      return;
    }
    std::string content;
    bool ok = ReadWholeFile(full_path, &content);
    result->set_value({ok, content});
  });
  if (!queued)
    return false;
  auto value = answer.get();
  *out = value.second;
  return value.first;
}

void DoodleFileStore::FlushAll() {
  std::vector<std::shared_ptr<SerialQueue>> queues;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& entry : entries_)
      queues.push_back(entry.second.queue);
  }
  for (auto& queue : queues)
    queue->Flush();
}

std::vector<std::string> DoodleFileStore::List(const std::string& relative) {
  // Files whose first write is still queued are listed too.
  FlushAll();
  std::vector<std::string> names;
  std::string folder = relative.empty() ? root_ : root_ + "/" + relative;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    std::string path = it->path().string();
    // A replacement still being written, or left unfinished by a killed process (an older
    // client's ended in '~'): never a file of the page's, as '~' is in no page's name.
    if (platform::base::IsWholeFileTemporaryName(it->path().filename().string()) ||
        (!path.empty() && path.back() == '~'))
      continue;
    if (path.size() > root_.size() + 1)
      names.push_back(path.substr(root_.size() + 1));
  }
  return names;
}

bool DoodleFileStore::Remove(const std::vector<std::string>& relatives) {
  if (!pool_.running())
    return false;
  for (const std::string& relative : relatives) {
    std::string full_path = root_ + "/" + relative;
    // The writers at or below the path finish their queued work and close
    // before the files go; later writes start new files.
    std::vector<Entry> affected;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto it = entries_.begin(); it != entries_.end();) {
        const std::string& key = it->first;
        bool below = key == full_path ||
                     (key.size() > full_path.size() && key.compare(0, full_path.size(), full_path) == 0 &&
                      key[full_path.size()] == '/');
        if (below) {
          affected.push_back(it->second);
          it = entries_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (Entry& entry : affected) {
      std::shared_ptr<DoodleFile> file = entry.file;
      entry.queue->Post([file] { file->Close(); });
      entry.queue->Flush();
    }
    std::error_code error;
    fs::remove_all(full_path, error);
  }
  return true;
}

}  // namespace ems
