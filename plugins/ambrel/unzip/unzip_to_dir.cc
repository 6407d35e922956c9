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

// Symbolic links carry S_IFLNK in the upper half of the external attributes
// of entries made on Unix.
static bool IsSymbolicLinkEntry(const unz_file_info64& info) {
  const unsigned long kUnix = 3;
  const unsigned long kTypeMask = 0170000, kLink = 0120000;
  return (info.version >> 8) == kUnix && ((info.external_fa >> 16) & kTypeMask) == kLink;
}

UnzipResult UnzipToDirChecked(const std::string& zip_path,
                              const std::string& folder,
                              size_t copy_block,
                              const UnzipEntryHook& on_entry,
                              std::string* failed_entry) {
  std::string ignored;
  if (!failed_entry)
    failed_entry = &ignored;
  failed_entry->clear();
  if (copy_block == 0)
    copy_block = kDefaultCopyBlock;
  ZipHandle zip(unzOpen64(zip_path.c_str()));
  if (!zip)
    return UnzipResult::kOpenFailed;

  // First pass: every entry must be safe before a single byte is written.
  std::vector<std::string> names;
  int status = unzGoToFirstFile(zip.get());
  while (status == UNZ_OK) {
    std::string name;
    if (!CurrentName(zip.get(), &name))
      return UnzipResult::kBadEntry;
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(zip.get(), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK ||
        !IsContainedName(name) || IsSymbolicLinkEntry(info)) {
      *failed_entry = name;
      return UnzipResult::kBadEntry;
    }
    names.push_back(name);
    status = unzGoToNextFile(zip.get());
  }
  if (status != UNZ_END_OF_LIST_OF_FILE)
    return UnzipResult::kBadEntry;

  std::vector<char> block(copy_block);
  status = unzGoToFirstFile(zip.get());
  for (size_t index = 0; index < names.size(); ++index) {
    const std::string& name = names[index];
    if (status != UNZ_OK)
      return UnzipResult::kBadEntry;
    if (on_entry)
      on_entry(index, names.size(), name);
    *failed_entry = name;
    fs::path target = fs::path(folder) / fs::path(name).lexically_normal();
    std::error_code error;
    bool is_folder_entry = name.back() == '/';
    fs::path parent = is_folder_entry ? target : target.parent_path();
    fs::create_directories(parent, error);
    if (error || !fs::is_directory(parent, error))
      return UnzipResult::kCreateFailed;
    if (!is_folder_entry) {
      std::unique_ptr<FILE, FileCloser> out(std::fopen(target.c_str(), "wb"));
      if (!out)
        return UnzipResult::kCreateFailed;
      if (unzOpenCurrentFile(zip.get()) != UNZ_OK)
        return UnzipResult::kEntryOpenFailed;
      UnzipResult result = UnzipResult::kOk;
      for (;;) {
        int got = unzReadCurrentFile(zip.get(), block.data(), static_cast<unsigned>(block.size()));
        if (got < 0) {
          result = UnzipResult::kReadFailed;
          break;
        }
        if (got == 0)
          break;
        if (std::fwrite(block.data(), 1, static_cast<size_t>(got), out.get()) !=
            static_cast<size_t>(got)) {
          result = UnzipResult::kCreateFailed;
          break;
        }
      }
      // A CRC mismatch is reported when the entry is closed.
      if (unzCloseCurrentFile(zip.get()) != UNZ_OK && result == UnzipResult::kOk)
        result = UnzipResult::kReadFailed;
      if (std::fclose(out.release()) != 0 && result == UnzipResult::kOk)
        result = UnzipResult::kCreateFailed;
      if (result != UnzipResult::kOk)
        return result;
    }
    status = unzGoToNextFile(zip.get());
  }
  failed_entry->clear();
  return UnzipResult::kOk;
}

bool UnzipToDir(const std::string& zip_path, const std::string& folder, size_t copy_block) {
  return UnzipToDirChecked(zip_path, folder, copy_block, UnzipEntryHook(), nullptr) ==
         UnzipResult::kOk;
}

}  // namespace unzip
