// What an archive would write, read before any outside unpacker runs: every
// entry's name must stay inside the target folder and every entry must be a
// plain file or folder. Works for every format the unpacker takes (zip, tar,
// 7z, ...), not only for zips.
#ifndef PLUGINS_HOLLIN_ARCHIVE_NAMES_H_
#define PLUGINS_HOLLIN_ARCHIVE_NAMES_H_

#include <functional>
#include <string>
#include <vector>

namespace hollin {

enum class ArchiveCheck {
  kOk,
  kUnreadable,   // not an archive this reader knows, or damaged: nothing can be checked
  kRefusedName,  // a name that leaves the folder (absolute, "..", empty)
  kRefusedType,  // a link (symbolic or hard) or a device, pipe or socket
  kTooMany,      // more entries than any package of ours holds
};

// Most entries an archive may hold.
constexpr size_t kMaxArchiveEntries = 200000;

// true when |name| stays inside the folder it is unpacked into. '\\' counts as a separator,
// as unpackers turn it into one for archives made on Windows.
bool IsContainedArchiveName(const std::string& name);

// Reads the whole archive. |fresh| (may be null) receives the paths under |target| that the
// archive would create and that do not exist now, outermost only: removing them takes back
// what an interrupted unpack left. A path that cannot be looked at (too long, no right to
// search) is left out. |refused| names the offending entry. Reading ends as kUnreadable as
// soon as |give_up| (when given) answers true.
ArchiveCheck CheckArchive(const std::string& archive,
                          const std::string& target,
                          std::vector<std::string>* fresh,
                          std::string* refused,
                          const std::function<bool()>& give_up = nullptr);

}  // namespace hollin

#endif  // PLUGINS_HOLLIN_ARCHIVE_NAMES_H_
