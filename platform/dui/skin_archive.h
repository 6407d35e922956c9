#ifndef PLATFORM_DUI_SKIN_ARCHIVE_H_
#define PLATFORM_DUI_SKIN_ARCHIVE_H_

#include <string>

namespace platform {
namespace dui {

enum SkinArchiveError {
  kSkinOk = 0,
  kSkinArchiveUnreadable = 1,  // missing, or not a zip archive
  kSkinEntryMissing = 2,
  kSkinEntryTooLarge = 3,
  kSkinEntryDamaged = 4,
};

// Skins are never large; a bigger entry is refused rather than read.
constexpr size_t kMaxSkinEntryBytes = 4 * 1024 * 1024;

// Reads the entry |entry_name| (exact case) of the zip |archive_path| into
// |contents| without extracting anything to disk. Returns a SkinArchiveError.
int ReadSkinEntry(const std::string& archive_path,
                  const std::string& entry_name,
                  std::string* contents);

}  // namespace dui
}  // namespace platform

#endif  // PLATFORM_DUI_SKIN_ARCHIVE_H_
