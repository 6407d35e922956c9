// The file work of an upload pass: copies, zips, dump text files and the one
// confined deletion.
#ifndef UPLOADER_REPORT_FILE_OPS_H_
#define UPLOADER_REPORT_FILE_OPS_H_

#include <string>
#include <vector>

namespace app {

// Copies every file below |source| to the same relative place below
// |destination|, creating folders and replacing files. Copies the rest after a
// failure and answers false when any copy failed.
bool CopyDirTree(const std::string& source, const std::string& destination);
// Copies |file| into |folder| under its own name, replacing; true on success.
bool CopyFileToDir(const std::string& file, const std::string& folder);

// The value after |prefix| on the first line that holds it (trailing CRs
// removed); empty when none or the file cannot be read. Opened read-only.
std::string ReadDumpInfo(const std::string& file, const std::string& prefix);

// |dump| with the first ".dmp" of its file name and all after it replaced by
// ".zip" / ".txt"; without ".dmp" in the name the extension is appended. A
// ".dmp" in a folder above (a data folder may hold one) is left alone.
std::string DumpZipPath(const std::string& dump);
std::string DumpTextPath(const std::string& dump);

// Zip of a folder: first-level files by name, first-level folders as "name/",
// deeper ones joined with two slashes ("logs//sub/file"). Deflate, streamed,
// zip64 when needed, UTF-8 names. False when any part fails; the half-written
// zip is then removed by the caller.
bool ZipFolder(const std::string& zip_path, const std::string& folder);
// Zip of files: each existing file under its file name.
bool ZipFiles(const std::string& zip_path, const std::vector<std::string>& files);

// Every deletion of a run goes through here: |target| is removed (recursively
// for a folder, never following links) only when it lies strictly below
// |data_folder|, compared absolute and lexically normalised, with no symbolic
// link between the two. Otherwise it logs
// "<what> refused, outside the data folder: <path>" and answers EPERM.
// kFileOnly unlinks one entry (a folder then fails with EISDIR). Returns 0 or
// an errno value; a target that does not exist gives ENOENT.
enum class RemoveMode { kRecursive, kFileOnly };
int RemoveInsideDataFolder(const std::string& data_folder,
                           const std::string& target,
                           const std::string& what,
                           RemoveMode mode = RemoveMode::kRecursive);

}  // namespace app

#endif  // UPLOADER_REPORT_FILE_OPS_H_
