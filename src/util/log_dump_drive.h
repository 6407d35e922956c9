// The optional move of the dump and log folders to another drive (app.json
// "log_dump_drive"). This machine has no drive letters, so the live drive list
// is empty and no drive is ever accepted; the decision itself stays a function
// of the drive-list text.
#ifndef SRC_UTIL_LOG_DUMP_DRIVE_H_
#define SRC_UTIL_LOG_DUMP_DRIVE_H_

#include <string>

namespace util {

// The drive letter to use, or '\0': the first character of |log_dump_drive|,
// upper-cased, when it is a letter A-Z that |drive_list| (the logical-drive
// text: "C:\\\0D:\\\0...") contains.
char DecideLogDumpDrive(const std::string& log_dump_drive, const std::string& drive_list);

// Replaces the first character of |path| with |drive| (an empty path becomes
// the letter). Nothing for '\0'.
void ReplaceDriveLetter(char drive, std::string* path);

// The logical-drive text of this machine; always empty here.
std::string GetLogicalDriveString();

// Decides once per process from the settings' log_dump_drive and the drive
// list, then applies the accepted drive to |path|. Answers whether a drive is
// in use.
bool ApplyLogDumpDrive(std::string* path);

}  // namespace util

#endif  // SRC_UTIL_LOG_DUMP_DRIVE_H_
