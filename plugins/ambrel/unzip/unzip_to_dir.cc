#include "plugins/ambrel/unzip/unzip_to_dir.h"

#include <minizip/unzip.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace unzip {

namespace {

struct ZipCloser {
  void operator()(void* zip) const { unzClose(zip); }
};
using ZipHandle = std::unique_ptr<void, ZipCloser>;

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

bool CurrentName(unzFile zip, std::string* name) {
  unz_file_info64 info;
  if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
    return false;
  std::vector<char> buffer(info.size_filename + 1, '\0');
  if (unzGetCurrentFileInfo64(zip, &info, buffer.data(), buffer.size(), nullptr, 0, nullptr, 0) !=
      UNZ_OK)
    return false;
  name->assign(buffer.data(), info.size_filename);
  return true;
}

// A name stays inside the target when it is relative and its normalised form
// neither climbs out nor names the target itself.
bool IsContainedName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos)
    return false;
  fs::path normal = fs::path(name).lexically_normal();
  if (normal.empty() || normal.is_absolute())
    return false;
  auto first = normal.begin();
  return first != normal.end() && *first != ".." && *first != ".";
}

}  // namespace

bool UnzipToDir(const std::string& zip_path, const std::string& folder, size_t copy_block) {
  if (copy_block == 0)
    copy_block = kDefaultCopyBlock;
  ZipHandle zip(unzOpen64(zip_path.c_str()));
  if (!zip)
    return false;

  // First pass: every name must be safe before a single byte is written.
  std::vector<std::string> names;
  int status = unzGoToFirstFile(zip.get());
  while (status == UNZ_OK) {
    std::string name;
    if (!CurrentName(zip.get(), &name) || !IsContainedName(name))
      return false;
    names.push_back(name);
    status = unzGoToNextFile(zip.get());
  }
  if (status != UNZ_END_OF_LIST_OF_FILE)
    return false;

  std::vector<char> block(copy_block);
  status = unzGoToFirstFile(zip.get());
  for (const std::string& name : names) {
    if (status != UNZ_OK)
      return false;
    fs::path target = fs::path(folder) / fs::path(name).lexically_normal();
    std::error_code error;
    bool is_folder_entry = name.back() == '/';
    fs::path parent = is_folder_entry ? target : target.parent_path();
    fs::create_directories(parent, error);
    if (error || !fs::is_directory(parent, error))
      return false;
    if (!is_folder_entry) {
      std::unique_ptr<FILE, FileCloser> out(std::fopen(target.c_str(), "wb"));
      if (!out || unzOpenCurrentFile(zip.get()) != UNZ_OK)
        return false;
      bool ok = true;
      for (;;) {
        int got = unzReadCurrentFile(zip.get(), block.data(), static_cast<unsigned>(block.size()));
        if (got < 0) {
          ok = false;
          break;
        }
        if (got == 0)
          break;
        if (std::fwrite(block.data(), 1, static_cast<size_t>(got), out.get()) !=
            static_cast<size_t>(got)) {
          ok = false;
          break;
        }
      }
      // A CRC mismatch is reported when the entry is closed.
      if (unzCloseCurrentFile(zip.get()) != UNZ_OK)
        ok = false;
      if (std::fclose(out.release()) != 0)
        ok = false;
      if (!ok)
        return false;
    }
    status = unzGoToNextFile(zip.get());
  }
  return true;
}

}  // namespace unzip
