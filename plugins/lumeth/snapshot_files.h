// The files still pictures are written to: a folder on the user's desktop,
// names the page chooses, and the write itself.
#ifndef PLUGINS_LUMETH_SNAPSHOT_FILES_H_
#define PLUGINS_LUMETH_SNAPSHOT_FILES_H_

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

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_SNAPSHOT_FILES_H_
