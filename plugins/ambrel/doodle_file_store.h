// The pages' drawing-board store: files below one root, written through a
// buffered writer per file. Every operation on a file runs on that file's
// serial queue, so appends, truncations, reads and removals take effect in
// call order; page calls return once the work is queued (reads wait for it).
#ifndef PLUGINS_AMBREL_DOODLE_FILE_STORE_H_
#define PLUGINS_AMBREL_DOODLE_FILE_STORE_H_

#include <sys/types.h>

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "plugins/ambrel/task_pool.h"

namespace ems {

constexpr size_t kDoodlePoolThreads = 10;
// Most writers kept open at once: past it the least recently used is closed (its next write
// opens it again to append). One open file per path ever written ran the process out of
// descriptors.
constexpr size_t kMaxOpenDoodleFiles = 64;

// One file's writer. Used only from its queue's tasks. A write is acknowledged only once the
// kernel has taken all of it (it is in the file's page cache with no error), so nothing the
// page was told is stored waits in a buffer of ours for a disk that may be full.
class DoodleFile {
 public:
  explicit DoodleFile(std::string path) : path_(std::move(path)) {}
  ~DoodleFile() { Close(); }
  // Mode 0 appends, mode 1 starts from an empty file.
  bool Open(int mode);
  // All of |content| or nothing: a write the disk cannot hold is cut back to the length the
  // file had before it, a file that this failed write created is removed, and a stored file
  // that mode 1 was to replace keeps its content.
  bool Write(const std::string& content);
  // false when closing reports an error.
  bool Close();
  bool is_open() const { return fd_ >= 0; }

 private:
  // Writes |content| beside the file and moves it over the file once whole.
  bool Replace(const std::string& content);

  std::string path_;
  int fd_ = -1;
  // The file did not exist before this writer opened it and nothing has been stored in it yet.
  bool created_empty_ = false;
  // Opened to start from an empty file over a stored one: the next write replaces it whole.
  bool replace_ = false;
};

class DoodleFileStore {
 public:
  explicit DoodleFileStore(std::string root);
  ~DoodleFileStore();

  // The admitted relative paths: simple names joined by '/', no "." or ".."
  // component.
  static bool IsValidPath(const std::string& relative);
  static const std::regex& PathPattern();

  // Starts (or restarts) the pool.
  void Start();
  // Runs every queued task, closes the writers and joins the pool.
  void Stop();

  // Runs the write on the file's queue and waits for it; false when it could not be queued
  // or the file could not be opened or written, so no failed write is acknowledged.
  bool Write(const std::string& relative, int mode, const std::string& content);
  // Waits for the file's earlier tasks, then reads it; a missing file is "".
  // false when the file exists but cannot be read.
  bool Read(const std::string& relative, std::string* out);
  // Direct entries of the folder, relative to the root, '/'-separated.
  std::vector<std::string> List(const std::string& relative);
  // Waits for the earlier tasks of the paths' files, then removes the paths
  // recursively. false when the pool does not run.
  bool Remove(const std::vector<std::string>& relatives);

  const std::string& root() const { return root_; }

 private:
  struct Entry {
    std::shared_ptr<SerialQueue> queue;
    std::shared_ptr<DoodleFile> file;
  };
  Entry EntryFor(const std::string& full_path);
  void FlushAll();
  // From a file's task: its writer is open and was just used. Closes the least recently used
  // writer (on its own queue) when too many are open.
  void NoteUsed(const std::string& full_path);

  std::string root_;
  TaskPool pool_;
  std::mutex mutex_;  // guards entries_, open_order_ and open_positions_
  std::map<std::string, Entry> entries_;
  // Open writers, least recently used first.
  std::list<std::string> open_order_;
  std::map<std::string, std::list<std::string>::iterator> open_positions_;
};

}  // namespace ems

#endif  // PLUGINS_AMBREL_DOODLE_FILE_STORE_H_
