// An unpack into a folder that others share (the unpack root, a course folder)
// lands all at once or not at all: the unpacker fills a folder of its own
// beside the target, and only a finished unpack is moved in. Files it replaces
// stay aside until every entry is in, so a failure at any step leaves the
// target as it was.
#ifndef PLUGINS_HOLLIN_UNPACK_STAGING_H_
#define PLUGINS_HOLLIN_UNPACK_STAGING_H_

#include <string>
#include <vector>

namespace hollin {

class UnpackStaging {
 public:
  // Makes the staging folder beside |target| (and the folders above it when missing).
  explicit UnpackStaging(std::string target);
  // Removes the staging folder with all that is left in it.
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

  // Runs |hook| before each entry is moved in, with the entry's path below the target; a hook
  // answering false fails that move as a failed rename would.
  static void SetBeforeMoveHookForTesting(bool (*hook)(const std::string& relative));

 private:
  struct Moved {
    std::string relative;
    bool replaced = false;
  };
  bool Merge(const std::string& relative);
  bool MoveOne(const std::string& relative, bool replace);
  void TakeBack();

  std::string target_;
  std::string staging_;
  std::string content_;
  std::string aside_;
  std::vector<Moved> moved_;
};

}  // namespace hollin

#endif  // PLUGINS_HOLLIN_UNPACK_STAGING_H_
