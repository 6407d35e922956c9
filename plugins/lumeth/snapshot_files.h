// The files still pictures are written to: a folder on the user's desktop,
// names the page chooses, and the write itself.
#ifndef PLUGINS_LUMETH_SNAPSHOT_FILES_H_
#define PLUGINS_LUMETH_SNAPSHOT_FILES_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace lumeth {

// "<Desktop>/VANTOR_Picture/" (the temporary folder instead of the desktop
// when there is none), with forward slashes; created when missing. |log_name|
// names the class in the log line.
std::string GetDefaultSnapShotPath(const std::string& log_name);

// True for a single name component: not empty, no "/" or "\", not "." or
// "..", no NUL. Page-chosen file names must stay inside their folder.
bool IsSingleNameComponent(const std::string& name);

// Writes exactly |length| bytes, replacing an existing file but never
// following a symbolic link. false when the file cannot be written.
bool WritePictureFile(const std::string& path, const char* data, int length);

// The text of a picture's bytes: up to the first NUL within |length|.
std::string TextOfBytes(const char* data, int length);

// Pictures asked of one object's SDK object that have not arrived. The SDK
// gives a picture with its next frame, so an honest page has one or two
// waiting; 32 cover a page asking at every frame of a 30 frames/s stream
// through a second of SDK delay. A picture the SDK never gives (its stream
// stopped or failed first) would otherwise hold its entry for the object's
// life, so past the bound the oldest request is forgotten: its picture, if it
// still comes, reaches the page's event but no file.
constexpr size_t kMaxPendingSnapshots = 32;

// The still pictures asked of the SDK, by snapshot id, with the file each
// goes to.
class PendingSnapshots {
 public:
  // |owner| names the class in the log line.
  explicit PendingSnapshots(const char* owner) : owner_(owner) {}
  PendingSnapshots(const PendingSnapshots&) = delete;
  PendingSnapshots& operator=(const PendingSnapshots&) = delete;

  // The snapshot id |take| gives (the SDK's call, made under the lock, so the
  // entry exists before the picture can arrive); for an id of 0 or more the
  // picture goes to the file |path| names, asked for then.
  int Request(const std::function<int()>& take, const std::function<std::string()>& path);
  // Writes the picture of |snapshot_id| to its file when one waits for it.
  void Deliver(int snapshot_id, const char* data, int length);
  // The requests waiting for their picture.
  size_t size();

 private:
  struct Entry {
    std::string path;
    uint64_t order;
  };

  const char* const owner_;
  std::mutex lock_;
  std::map<int, Entry> paths_;
  uint64_t next_order_ = 0;
  // A request was forgotten at the bound: logged once per object.
  bool dropped_logged_ = false;
};

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_SNAPSHOT_FILES_H_
