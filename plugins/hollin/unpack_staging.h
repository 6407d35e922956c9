// An unpack into a folder that others share (the unpack root, a course folder)
// lands all at once or not at all: the unpacker fills a folder of its own
// beside the target, and only a finished unpack is moved in. Files it replaces
// stay aside until every entry is in, so a failure at any step leaves the
// target as it was.
//
// The target is merged into, not swapped whole: it holds the files of earlier
// packages, which the unpack does not carry, and other packages may be moved
// into it meanwhile. So the move-in is many renames, and a process killed
// among them would leave some entries new and some old. Before the first
// rename the list of entries is written whole into the staging folder; the
// staging folder is locked (flock) while its owner lives. A staging folder
// found unlocked with its list still there belongs to a move-in that never
// finished: the next unpack into the same target (or Recover at start) takes
// every entry back, so the target is wholly as it was before that move-in.
#ifndef PLUGINS_HOLLIN_UNPACK_STAGING_H_
#define PLUGINS_HOLLIN_UNPACK_STAGING_H_

#include <string>
#include <vector>

namespace hollin {

class UnpackStaging {
 public:
  // First recovers what killed move-ins into |target| left, then makes the staging folder
  // beside |target| (and the folders above it when missing).
  explicit UnpackStaging(std::string target);
  // Removes the staging folder with all that is left in it, unless a failed move-in could not
  // take every entry back: then it stays, with its list, for the next recovery.
  ~UnpackStaging();
  UnpackStaging(const UnpackStaging&) = delete;
  UnpackStaging& operator=(const UnpackStaging&) = delete;

  bool ok() const { return !content_.empty(); }
  // Where the unpacker writes.
  const std::string& folder() const { return content_; }

  // Moves what the unpacker wrote into the target: a folder on both sides is merged, anything
  // else takes the target's name, the entry it replaces set aside. On a failure every moved
  // entry is taken back and every replaced one put back, and false is answered.
  bool MoveIn();

  // Takes back the move-ins into |target| that a killed process left unfinished, and removes
  // staging folders nobody owns any more. Folders of live unpacks are left alone.
  static void Recover(const std::string& target);
  // Recover for every target directly inside |folder|.
  static void RecoverAllIn(const std::string& folder);

  // Runs |hook| before each step of a move-in (each rename, and the removal of the list that
  // ends it) and of a take-back, with the entry's path below the target ("" for the list). A
  // hook answering false fails that move-in step as a failed rename would; a take-back goes on.
  static void SetStepHookForTesting(bool (*hook)(const std::string& relative));

 private:
  bool Plan(const std::string& relative, std::vector<std::string>* moves) const;
  bool MoveOne(const std::string& relative);

  std::string target_;
  std::string staging_;
  std::string content_;
  std::string aside_;
  int lock_fd_ = -1;
  // A take-back that failed midway: the list and the entries set aside are still needed.
  bool keep_ = false;
};

}  // namespace hollin

#endif  // PLUGINS_HOLLIN_UNPACK_STAGING_H_
