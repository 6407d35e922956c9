/*
 * Reads one entry of a zip archive into memory through minizip and reports the outcome as a status
 * code. The contents are filled only on success, and the archive is closed on every path once it
 * has opened.
 */
#include "platform/dui/skin_archive.h"

#include <unzip.h>

namespace platform {
namespace dui {

int ReadSkinEntry(const std::string& archive_path,
                  const std::string& entry_name,
                  std::string* contents) {
  contents->clear();
  unzFile zip = unzOpen64(archive_path.c_str());
  if (zip == nullptr)
    return kSkinArchiveUnreadable;
  int result = kSkinOk;
  unz_file_info64 info{};
  // The final 1 asks for a case-sensitive name match.
  if (unzLocateFile(zip, entry_name.c_str(), 1) != UNZ_OK) {
    result = kSkinEntryMissing;
  } else if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
    result = kSkinEntryDamaged;
  } else if (info.uncompressed_size > kMaxSkinEntryBytes) {
    result = kSkinEntryTooLarge;
  } else if (unzOpenCurrentFile(zip) != UNZ_OK) {
    result = kSkinEntryDamaged;
  } else {
    char buffer[16384];
    for (;;) {
      // A negative result is an error, zero the end of the entry, and a positive one the number of
      // bytes read.
      int read = unzReadCurrentFile(zip, buffer, sizeof(buffer));
      if (read < 0) {
        result = kSkinEntryDamaged;
        break;
      }
      if (read == 0)
        break;
      // Checked before appending, so the string never grows past the limit.
      if (contents->size() + static_cast<size_t>(read) > kMaxSkinEntryBytes) {
        result = kSkinEntryTooLarge;  // the header understated the size
        break;
      }
      contents->append(buffer, static_cast<size_t>(read));
    }
    // A CRC mismatch shows only when the entry is closed.
    if (unzCloseCurrentFile(zip) != UNZ_OK && result == kSkinOk)
      result = kSkinEntryDamaged;
  }
  unzClose(zip);
  // Drops whatever was read before the failure.
  if (result != kSkinOk)
    contents->clear();
  return result;
}

}  // namespace dui
}  // namespace platform
