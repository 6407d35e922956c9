// The shipped local pages and plug-ins of the program folder and their copy in
// the data folder: the version check, the copy with its progress, and the
// URLs of the loading, starting and error pages.
#ifndef SRC_BROWSER_LOCAL_PAGES_H_
#define SRC_BROWSER_LOCAL_PAGES_H_

#include <cstdint>
#include <functional>
#include <string>

#include "platform/base/clock.h"

namespace Corvane {

// "file://" + the absolute path, percent-encoded except for the characters a
// path keeps ("/" and ":" among them), so blanks and non-ASCII names load.
std::string LocalFileUrl(const std::string& path);

// Removes a file, or a folder after renaming it to a random name beside it
// (a fast rename first, then the slow removal; the system's temporary folder
// is often another file system, where the rename would fail). Errors are
// logged and ignored.
void DeleteFileOrDir(const std::string& path);

// Files (not folders) under |folder|, recursively; 0 when it does not exist.
int64_t GetFileNumOfDir(const std::string& folder);

class LocalPages {
 public:
  // Progress of the copy, 0 to 100.
  using ProgressSink = std::function<void(int progress)>;

  LocalPages(std::string program_folder,
             std::string data_folder,
             std::string tn,
             ProgressSink progress,
             platform::base::Clock* clock = platform::base::SystemClock());

  // Read as JSON objects whose "default_version" / "version" is a text; any
  // other file counts as missing.
  bool GetDefaultVersion(bool from_copy, std::string* version) const;
  bool GetIndexFileVersion(bool from_copy, std::string* version) const;
  // Shipped and copied page versions differ, or one cannot be read.
  bool NeedCopyLocalPages() const;

  // Each false result sets |error_code| (1015, an errno value, or 0 for an
  // error while testing a shipped folder) and |reason|.
  bool CheckDefaultVersion(int* error_code, std::string* reason);
  bool CheckIndexFileVersion(int* error_code, std::string* reason);
  bool CopyBackupFile(int* error_code, std::string* reason);
  bool CopyIndexFile(int* error_code, std::string* reason);
  bool CopyDir(const std::string& from,
               const std::string& to,
               int64_t total,
               int64_t* done,
               int* error_code,
               std::string* reason);

  std::string ShippedPages() const { return program_folder_ + "/localpages"; }
  std::string ShippedExtensions() const { return program_folder_ + "/extensions"; }
  std::string CopiedPages() const { return data_folder_ + "/localpages/" + tn_; }
  std::string CopiedExtensions() const { return data_folder_ + "/extensions/" + tn_; }

 private:
  void SendProgress(int progress);

  std::string program_folder_;
  std::string data_folder_;
  std::string tn_;
  ProgressSink progress_;
  platform::base::Clock* clock_;
  // The last value sent, so that a value is sent once: a copy of thousands
  // of files would otherwise wake the UI thread for every file.
  int sent_progress_ = -1;
};

// The error page's URL for |error_code|: <program folder>/resources/error.html
// with "?error_code=" and, for a full disk (ENOSPC), "&error_detail=" and the
// mount point of |data_folder|. Empty when error.html does not exist.
std::string ErrorPageUrl(const std::string& program_folder,
                         int error_code,
                         const std::string& data_folder);

}  // namespace Corvane

#endif  // SRC_BROWSER_LOCAL_PAGES_H_
