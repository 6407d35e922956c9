#include "plugins/ambrel/unzip/unzip_to_dir.h"

#include <fcntl.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

// The archive as the zip reader sees it: a read-only file with a position of
// its own and a read cache filled with pread. The reader tells and seeks
// before nearly every header it reads; through stdio each of those was a
// system call, four thousand for an archive of a thousand entries.
struct CachedFile {
  int fd = -1;
  uint64_t size = 0;
  uint64_t position = 0;
  uint64_t cache_start = 0;
  size_t cache_length = 0;
  bool failed = false;
  size_t cache_size = 0;
  std::unique_ptr<unsigned char[]> cache;
};

constexpr size_t kReadCache = 64 * 1024;

// The zip reader calls the read, tell, seek and error functions below tens of
// thousands of times for one damaged archive. Under a fuzzer's coverage
// tracing they took most of its time while saying nothing about the archive,
// so a fuzz build leaves them untraced.
#if defined(__clang__)
#define UNTRACED_IO __attribute__((no_sanitize("coverage")))
#else
#define UNTRACED_IO
#endif

voidpf OpenCached(voidpf, const void* path, int mode) {
  if (!path || (mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ)
    return nullptr;
  const int fd = open(static_cast<const char*>(path), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return nullptr;
  struct stat info {};
  const bool stated = fstat(fd, &info) == 0;
  if (!stated || !S_ISREG(info.st_mode)) {
    const int error = !stated ? errno : S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    close(fd);
    errno = error;
    return nullptr;
  }
  auto* file = new CachedFile;
  file->fd = fd;
  file->size = static_cast<uint64_t>(info.st_size);
  // No larger than the file: most archives a reader is handed are small.
  file->cache_size = static_cast<size_t>(std::min<uint64_t>(kReadCache, file->size));
  file->cache.reset(new unsigned char[file->cache_size > 0 ? file->cache_size : 1]);
  return file;
}

UNTRACED_IO uLong ReadCached(voidpf, voidpf stream, void* buffer, uLong wanted) {
  auto* file = static_cast<CachedFile*>(stream);
  // Nothing lies past the end the file had when it was opened; the reader
  // reads there a few bytes at a time, tens of thousands of times, while it
  // walks the extra fields of a damaged header, so that answer comes first.
  if (file->position >= file->size)
    return 0;
  auto* out = static_cast<unsigned char*>(buffer);
  uLong done = 0;
  while (done < wanted && file->position < file->size) {
    if (file->position >= file->cache_start &&
        file->position < file->cache_start + file->cache_length) {
      const size_t offset = static_cast<size_t>(file->position - file->cache_start);
      const size_t take = std::min<uint64_t>(file->cache_length - offset, wanted - done);
      std::memcpy(out + done, file->cache.get() + offset, take);
      done += take;
      file->position += take;
      continue;
    }
    // A large read goes straight into the caller's buffer.
    const bool direct = wanted - done >= file->cache_size;
    unsigned char* target = direct ? out + done : file->cache.get();
    const size_t room = static_cast<size_t>(
        std::min<uint64_t>(direct ? wanted - done : file->cache_size, file->size - file->position));
    ssize_t got;
    do {
      got = pread(file->fd, target, room, static_cast<off_t>(file->position));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      file->failed = true;
      break;
    }
    if (got == 0)
      break;
    if (direct) {
      done += static_cast<uLong>(got);
      file->position += static_cast<uint64_t>(got);
    } else {
      file->cache_start = file->position;
      file->cache_length = static_cast<size_t>(got);
    }
  }
  return done;
}

uLong WriteNothing(voidpf, voidpf, const void*, uLong) {
  return 0;
}

UNTRACED_IO ZPOS64_T TellCached(voidpf, voidpf stream) {
  return static_cast<CachedFile*>(stream)->position;
}

UNTRACED_IO long SeekCached(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* file = static_cast<CachedFile*>(stream);
  uint64_t base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      break;
    case ZLIB_FILEFUNC_SEEK_CUR:
      base = file->position;
      break;
    case ZLIB_FILEFUNC_SEEK_END:
      base = file->size;
      break;
    default:
      return -1;
  }
  if (offset > UINT64_MAX - base)
    return -1;
  file->position = base + offset;
  return 0;
}

int CloseCached(voidpf, voidpf stream) {
  auto* file = static_cast<CachedFile*>(stream);
  const int result = close(file->fd);
  delete file;
  return result;
}

UNTRACED_IO int CachedError(voidpf, voidpf stream) {
  return static_cast<CachedFile*>(stream)->failed ? 1 : 0;
}

unzFile OpenZip(const std::string& path) {
  zlib_filefunc64_def functions{};
  functions.zopen64_file = &OpenCached;
  functions.zread_file = &ReadCached;
  functions.zwrite_file = &WriteNothing;
  functions.ztell64_file = &TellCached;
  functions.zseek64_file = &SeekCached;
  functions.zclose_file = &CloseCached;
  functions.zerror_file = &CachedError;
  return unzOpen2_64(path.c_str(), &functions);
}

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

namespace {

// Reads every entry's name and refuses the unsafe ones; the names in order,
// and their headers when |infos| is not null.
UnzipStep ReadCheckedNames(unzFile zip,
                           std::vector<std::string>* names,
                           std::string* failed_entry,
                           std::vector<unz_file_info64>* infos = nullptr) {
  unz_global_info64 global;
  if (unzGetGlobalInfo64(zip, &global) != UNZ_OK)
    return UnzipStep::kGlobalInfo;
  int status = unzGoToFirstFile(zip);
  if (status != UNZ_OK && status != UNZ_END_OF_LIST_OF_FILE)
    return UnzipStep::kEntryInfo;
  while (status == UNZ_OK) {
    std::string name;
    if (!CurrentName(zip, &name))
      return UnzipStep::kEntryInfo;
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
      *failed_entry = name;
      return UnzipStep::kEntryInfo;
    }
    if (!IsContainedName(name) || IsSymbolicLinkEntry(info)) {
      *failed_entry = name;
      return UnzipStep::kRefusedName;
    }
    names->push_back(name);
    if (infos)
      infos->push_back(info);
    status = unzGoToNextFile(zip);
  }
  if (status != UNZ_END_OF_LIST_OF_FILE)
    return UnzipStep::kEntryInfo;
  return UnzipStep::kOk;
}

}  // namespace

UnzipStep CheckZipNames(const std::string& zip_path, std::string* failed_entry) {
  std::string ignored;
  if (!failed_entry)
    failed_entry = &ignored;
  failed_entry->clear();
  ZipHandle zip(OpenZip(zip_path));
  if (!zip)
    return UnzipStep::kOpen;
  std::vector<std::string> names;
  return ReadCheckedNames(zip.get(), &names, failed_entry);
}

UnzipStep UnzipToDirSteps(const std::string& zip_path,
                          const std::string& folder,
                          size_t copy_block,
                          const UnzipEntryHook& on_entry,
                          std::string* failed_entry) {
  return UnzipToDirWithOptions(zip_path, folder, copy_block, on_entry, UnzipOptions(), failed_entry,
                               nullptr);
}

UnzipStep UnzipToDirWithOptions(const std::string& zip_path,
                                const std::string& folder,
                                size_t copy_block,
                                const UnzipEntryHook& on_entry,
                                const UnzipOptions& options,
                                std::string* failed_entry,
                                int* system_error) {
  std::string ignored;
  if (!failed_entry)
    failed_entry = &ignored;
  failed_entry->clear();
  int ignored_error = 0;
  if (!system_error)
    system_error = &ignored_error;
  *system_error = 0;
  if (copy_block == 0)
    copy_block = kDefaultCopyBlock;
  errno = 0;
  ZipHandle zip(OpenZip(zip_path));
  if (!zip) {
    *system_error = errno;
    return UnzipStep::kOpen;
  }

  // First pass: every entry must be safe before a single byte is written.
  std::vector<std::string> names;
  std::vector<unz_file_info64> infos;
  UnzipStep checked = ReadCheckedNames(zip.get(), &names, failed_entry, &infos);
  if (checked != UnzipStep::kOk)
    return checked;
  if (options.max_total_bytes > 0) {
    uint64_t declared = 0;
    for (size_t index = 0; index < infos.size(); ++index) {
      declared += infos[index].uncompressed_size;
      if (declared > options.max_total_bytes || declared < infos[index].uncompressed_size) {
        *failed_entry = names[index];
        *system_error = EFBIG;
        return UnzipStep::kOutputFile;
      }
    }
  }

  std::vector<char> block(copy_block);
  uint64_t total_written = 0;
  int status = unzGoToFirstFile(zip.get());
  for (size_t index = 0; index < names.size(); ++index) {
    const std::string& name = names[index];
    const unz_file_info64& info = infos[index];
    if (status != UNZ_OK)
      return UnzipStep::kEntryInfo;
    if (on_entry)
      on_entry(index, names.size(), name);
    *failed_entry = name;
    fs::path target = fs::path(folder) / fs::path(name).lexically_normal();
    std::error_code error;
    bool is_folder_entry = name.back() == '/';
    fs::path parent = is_folder_entry ? target : target.parent_path();
    fs::create_directories(parent, error);
    if (error || !fs::is_directory(parent, error)) {
      *system_error = error ? error.value() : ENOTDIR;
      return UnzipStep::kFolders;
    }
    if (!is_folder_entry) {
      errno = 0;
      std::unique_ptr<FILE, FileCloser> out(std::fopen(target.c_str(), "wb"));
      if (!out) {
        *system_error = errno;
        return UnzipStep::kOutputFile;
      }
      if (unzOpenCurrentFile(zip.get()) != UNZ_OK)
        return UnzipStep::kOpenEntry;
      UnzipStep result = UnzipStep::kOk;
      uint64_t entry_written = 0;
      for (;;) {
        int got = unzReadCurrentFile(zip.get(), block.data(), static_cast<unsigned>(block.size()));
        if (got < 0) {
          result = UnzipStep::kRead;
          break;
        }
        if (got == 0)
          break;
        entry_written += static_cast<uint64_t>(got);
        total_written += static_cast<uint64_t>(got);
        // An entry that holds more than its header declared, or more than the
        // whole archive may, stops here instead of filling the disk.
        if (options.max_total_bytes > 0 &&
            (entry_written > info.uncompressed_size || total_written > options.max_total_bytes)) {
          *system_error = EFBIG;
          result = UnzipStep::kOutputFile;
          break;
        }
        errno = 0;
        if (std::fwrite(block.data(), 1, static_cast<size_t>(got), out.get()) !=
            static_cast<size_t>(got)) {
          *system_error = errno;
          result = UnzipStep::kOutputFile;
          break;
        }
      }
      // A CRC mismatch is reported when the entry is closed.
      if (unzCloseCurrentFile(zip.get()) != UNZ_OK && result == UnzipStep::kOk)
        result = UnzipStep::kRead;
      const unsigned long kUnix = 3;
      const unsigned long mode = (info.external_fa >> 16) & 0777;
      if (result == UnzipStep::kOk && options.keep_unix_modes && (info.version >> 8) == kUnix &&
          mode != 0 && fchmod(fileno(out.get()), static_cast<mode_t>(mode & 0755)) != 0) {
        *system_error = errno;
        result = UnzipStep::kOutputFile;
      }
      errno = 0;
      if (std::fclose(out.release()) != 0 && result == UnzipStep::kOk) {
        *system_error = errno;
        result = UnzipStep::kOutputFile;
      }
      if (result != UnzipStep::kOk)
        return result;
    }
    status = unzGoToNextFile(zip.get());
  }
  failed_entry->clear();
  return UnzipStep::kOk;
}

UnzipResult UnzipToDirChecked(const std::string& zip_path,
                              const std::string& folder,
                              size_t copy_block,
                              const UnzipEntryHook& on_entry,
                              std::string* failed_entry) {
  switch (UnzipToDirSteps(zip_path, folder, copy_block, on_entry, failed_entry)) {
    case UnzipStep::kOk:
      return UnzipResult::kOk;
    case UnzipStep::kOpen:
      return UnzipResult::kOpenFailed;
    case UnzipStep::kGlobalInfo:
    case UnzipStep::kEntryInfo:
    case UnzipStep::kRefusedName:
      return UnzipResult::kBadEntry;
    case UnzipStep::kFolders:
    case UnzipStep::kOutputFile:
      return UnzipResult::kCreateFailed;
    case UnzipStep::kOpenEntry:
      return UnzipResult::kEntryOpenFailed;
    case UnzipStep::kRead:
      return UnzipResult::kReadFailed;
  }
  return UnzipResult::kReadFailed;
}

bool UnzipToDir(const std::string& zip_path, const std::string& folder, size_t copy_block) {
  return UnzipToDirChecked(zip_path, folder, copy_block, UnzipEntryHook(), nullptr) ==
         UnzipResult::kOk;
}

}  // namespace unzip
