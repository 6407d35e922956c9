/*
 * Passes each file operation to std::filesystem or the platform's move helper and turns failures
 * into a false result plus an error code instead of an exception. Callers hold a FileSystemSeam
 * pointer, normally the one from RealFileSystem.
 */
#include "plugins/ambrel/file_system_seam.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <filesystem>

#include "platform/base/whole_file.h"

namespace fs = std::filesystem;

namespace ambrel {

bool FileSystemSeam::Rename(const std::string& from, const std::string& to, std::error_code* error) {
  fs::rename(from, to, *error);
  return !*error;
}

bool FileSystemSeam::RenameNoReplace(const std::string& from,
                                     const std::string& to,
                                     std::error_code* error) {
  // The helper returns 0 or an errno-style number, which generic_category makes comparable with
  // std::errc values.
  const int failed = platform::base::MoveWithoutReplacing(from, to);
  *error = failed == 0 ? std::error_code() : std::error_code(failed, std::generic_category());
  return failed == 0;
}

bool FileSystemSeam::CopyFile(const std::string& from,
                              const std::string& to,
                              std::error_code* error) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, *error);
  return !*error;
}

bool FileSystemSeam::CreateFolders(const std::string& folder, std::error_code* error) {
  fs::create_directories(folder, *error);
  if (*error)
    return false;
  // create_directories returns false for a folder that already exists, so its result is ignored
  // and the folder itself is checked.
  return fs::is_directory(folder, *error);
}

FileSystemSeam* RealFileSystem() {
  // Built on first use, thread-safely, and owned here; callers must not delete it.
  static FileSystemSeam real;
  return &real;
}

}  // namespace ambrel
