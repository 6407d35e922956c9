/*
 * Copies trees, packs zips, reads values from dump text files and deletes within one folder for
 * the upload pass. Work on many files carries on after a failed file and folds the failure into
 * one bool, so a false result can leave partial output behind. Both zip functions feed
 * AddFileEntry, which streams a file in 64 KiB pieces, so memory use does not grow with file size.
 * RemoveInsideDataFolder settles whether a path may go before it deletes anything.
 */
#include "uploader/report/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <minizip/zip.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "uploader/util/upload_log.h"

namespace app {

namespace fs = std::filesystem;

namespace {

// Writes the file at |path| as entry |name| of |zip|, streamed.
bool AddFileEntry(zipFile zip, const std::string& name, const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat info;
  bool ok = fstat(fd, &info) == 0;
  zip_fileinfo file_info = {};
  // Zip64 must be chosen before the data is written. 0xffffffff is the zip64 marker in a 32-bit
  // size field, so a file of 4294967295 bytes already needs it, while one byte less does not.
  int large = ok && info.st_size >= 0xffffffffLL ? 1 : 0;
  // Bit 11: the entry name is UTF-8.
  ok =
      ok && zipOpenNewFileInZip4_64(zip, name.c_str(), &file_info, nullptr, 0, nullptr, 0, nullptr,
                                    Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                    Z_DEFAULT_STRATEGY, nullptr, 0, 0, 1 << 11, large) == ZIP_OK;
  if (ok) {
    char buffer[64 * 1024];
    for (;;) {
      ssize_t got = read(fd, buffer, sizeof(buffer));
      if (got < 0 && errno == EINTR)
        continue;
      if (got < 0) {
        ok = false;
        break;
      }
      if (got == 0)
        break;
      if (zipWriteInFileInZip(zip, buffer, static_cast<unsigned>(got)) != ZIP_OK) {
        ok = false;
        break;
      }
    }
    // The entry is closed even after a read or write error; closing flushes the deflate stream and
    // can itself fail, as on a full disk.
    if (zipCloseFileInZip(zip) != ZIP_OK)
      ok = false;
  }
  close(fd);
  return ok;
}

bool AddFolderEntry(zipFile zip, const std::string& name) {
  zip_fileinfo file_info = {};
  file_info.external_fa = 0x10;  // the MS-DOS directory attribute
  if (zipOpenNewFileInZip4_64(zip, name.c_str(), &file_info, nullptr, 0, nullptr, 0, nullptr, 0, 0,
                              0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0,
                              1 << 11, 0) != ZIP_OK) {
    return false;
  }
  return zipCloseFileInZip(zip) == ZIP_OK;
}

// Adds the contents of |folder|; |prefix| is "" at the top, "name/" for a
// first-level folder and "name//sub/" below it.
bool AddFolderContents(zipFile zip, const fs::path& folder, const std::string& prefix) {
  std::error_code error;
  bool ok = true;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    std::error_code type_error;
    // The link itself is examined, so a symbolic link is neither folder nor regular file and is
    // left out; this also prevents endless recursion through a link to a parent.
    fs::file_status status = it->symlink_status(type_error);
    if (fs::is_directory(status)) {
      // At the top "logs" becomes "logs/"; below it "sub" becomes "logs/" + "/" + "sub/", that is
      // "logs//sub/", and its files get that prefix directly.
      std::string entry = prefix.empty() ? name + "/" : prefix + "/" + name + "/";
      ok = AddFolderEntry(zip, entry) && ok;
      ok = AddFolderContents(zip, it->path(), entry) && ok;
    } else if (fs::is_regular_file(status)) {
      ok = AddFileEntry(zip, prefix + name, it->path().string()) && ok;
    }
  }
  return !error && ok;
}

// Absolute, lexically normalised form without trailing slashes, so that "/data/app/" and
// "/data/x/../app" both give "/data/app". An error gives an empty path, which
// RemoveInsideDataFolder refuses.
fs::path Normalized(const std::string& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  if (error)
    return fs::path();
  fs::path normal = absolute.lexically_normal();
  std::string text = normal.string();
  while (text.size() > 1 && text.back() == '/')
    text.pop_back();
  return fs::path(text);
}

}  // namespace

bool CopyDirTree(const std::string& source, const std::string& destination) {
  std::error_code error;
  bool ok = true;
  fs::recursive_directory_iterator it(source, error), end;
  if (error)
    return false;
  for (; it != end; it.increment(error)) {
    if (error) {
      ok = false;
      break;
    }
    std::error_code type_error;
    // Folders are made only as parents of copied files, so an empty source folder leaves no trace
    // in the destination.
    if (it->is_directory(type_error))
      continue;
    fs::path relative = it->path().lexically_relative(source);
    fs::path target = fs::path(destination) / relative;
    std::error_code copy_error;
    fs::create_directories(target.parent_path(), copy_error);
    copy_error.clear();
    fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, copy_error);
    if (copy_error)
      ok = false;
  }
  return ok;
}

bool CopyFileToDir(const std::string& file, const std::string& folder) {
  std::error_code error;
  fs::copy_file(file, fs::path(folder) / fs::path(file).filename(),
                fs::copy_options::overwrite_existing, error);
  return !error;
}

std::string ReadDumpInfo(const std::string& file, const std::string& prefix) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return std::string();
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && line.back() == '\r')
      line.pop_back();
    size_t found = line.find(prefix);
    if (found != std::string::npos)
      return line.substr(found + prefix.size());
  }
  return std::string();
}

namespace {

// |dump| up to the first ".dmp" of its file name (a folder above may hold one
// too), or whole when the name has none.
std::string DumpStem(const std::string& dump) {
  const size_t separator = dump.rfind('/');
  const size_t name = separator == std::string::npos ? 0 : separator + 1;
  // Searching from the file name on turns "/a.dmp/b.dmp.1" into "/a.dmp/b".
  const size_t found = dump.find(".dmp", name);
  return found == std::string::npos ? dump : dump.substr(0, found);
}

}  // namespace

std::string DumpZipPath(const std::string& dump) {
  return DumpStem(dump) + ".zip";
}

std::string DumpTextPath(const std::string& dump) {
  return DumpStem(dump) + ".txt";
}

bool ZipFolder(const std::string& zip_path, const std::string& folder) {
  zipFile zip = zipOpen64(zip_path.c_str(), APPEND_STATUS_CREATE);
  if (!zip)
    return false;
  bool ok = AddFolderContents(zip, folder, "");
  // zipClose comes first in the expression because it must run whatever ok says: it writes the
  // central directory and frees the handle.
  return zipClose(zip, nullptr) == ZIP_OK && ok;
}

bool ZipFiles(const std::string& zip_path, const std::vector<std::string>& files) {
  zipFile zip = zipOpen64(zip_path.c_str(), APPEND_STATUS_CREATE);
  if (!zip)
    return false;
  bool ok = true;
  for (const std::string& file : files) {
    std::error_code error;
    // A file that is missing is passed over without failing the zip, so a dump without its text
    // file still gets packed.
    if (!fs::is_regular_file(file, error))
      continue;
    ok = AddFileEntry(zip, fs::path(file).filename().string(), file) && ok;
  }
  return zipClose(zip, nullptr) == ZIP_OK && ok;
}

int RemoveInsideDataFolder(const std::string& data_folder,
                           const std::string& target,
                           const std::string& what,
                           RemoveMode mode) {
  fs::path root = Normalized(data_folder);
  fs::path path = Normalized(target);
  bool inside = !root.empty() && !path.empty() && path != root;
  if (inside) {
    std::string root_text = root.string();
    // The slash keeps a sibling out: with root "/data/app", "/data/app2/x" does not start with
    // "/data/app/". A root of "/" already ends in one.
    if (root_text != "/")
      root_text += "/";
    inside = path.string().compare(0, root_text.size(), root_text) == 0;
  }
  if (inside) {
    // No component from below the data folder to the target's parent may be
    // a link; the target itself, when a link, is removed as the link.
    fs::path walk = root;
    fs::path relative = path.lexically_relative(root);
    for (auto part = relative.begin(); inside && part != relative.end(); ++part) {
      walk /= *part;
      // The walk stops ahead of the target: for "/data/app/a/b" under "/data/app" only
      // "/data/app/a" is tested.
      if (walk == path)
        break;
      std::error_code error;
      if (fs::is_symlink(fs::symlink_status(walk, error)))
        inside = false;
    }
  }
  if (!inside) {
    LogWrite(3, what + " refused, outside the data folder: " + target);
    return EPERM;
  }
  if (mode == RemoveMode::kFileOnly) {
    struct stat info;
    // lstat looks at a link itself, so a link to a folder is unlinked rather than answered with
    // EISDIR.
    if (lstat(path.c_str(), &info) != 0)
      return errno;
    if (S_ISDIR(info.st_mode))
      return EISDIR;
    return unlink(path.c_str()) == 0 ? 0 : errno;
  }
  std::error_code error;
  // symlink_status makes a dangling link count as existing, so it is removed instead of giving
  // ENOENT.
  if (!fs::exists(fs::symlink_status(path, error)))
    return ENOENT;
  // remove_all removes a link itself and never follows links inside.
  fs::remove_all(path, error);
  return error ? error.value() : 0;
}

}  // namespace app
