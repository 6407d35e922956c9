// The file operations of the upgrade and download paths whose failure changes
// the outcome. A test replaces one of them to make a chosen call fail (the
// tests run as root, so permissions cannot).
#ifndef PLUGINS_AMBREL_FILE_SYSTEM_SEAM_H_
#define PLUGINS_AMBREL_FILE_SYSTEM_SEAM_H_

#include <string>
#include <system_error>

namespace ambrel {

class FileSystemSeam {
 public:
  virtual ~FileSystemSeam() = default;
  // Renames; an existing target is replaced only when it is an empty folder
  // or a file, as std::filesystem::rename does.
  virtual bool Rename(const std::string& from, const std::string& to, std::error_code* error);
  // Renames only when nothing stands at |to| (renameat2 RENAME_NOREPLACE).
  virtual bool RenameNoReplace(const std::string& from,
                               const std::string& to,
                               std::error_code* error);
  // Copies one file, replacing an existing one.
  virtual bool CopyFile(const std::string& from, const std::string& to, std::error_code* error);
  // Creates a folder and its missing parents; true when it exists afterwards.
  virtual bool CreateFolders(const std::string& folder, std::error_code* error);
};

// The process-wide real file system.
FileSystemSeam* RealFileSystem();

}  // namespace ambrel

#endif  // PLUGINS_AMBREL_FILE_SYSTEM_SEAM_H_
