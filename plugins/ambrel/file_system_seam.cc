#include "plugins/ambrel/file_system_seam.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace ambrel {

bool FileSystemSeam::Rename(const std::string& from, const std::string& to, std::error_code* error) {
  fs::rename(from, to, *error);
  return !*error;
}

bool FileSystemSeam::RenameNoReplace(const std::string& from,
                                     const std::string& to,
                                     std::error_code* error) {
#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif
  if (syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    error->clear();
    return true;
  }
  *error = std::error_code(errno, std::generic_category());
  return false;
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
  return fs::is_directory(folder, *error);
}

FileSystemSeam* RealFileSystem() {
  static FileSystemSeam real;
  return &real;
}

}  // namespace ambrel
