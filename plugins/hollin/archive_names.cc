#include "plugins/hollin/archive_names.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>

namespace fs = std::filesystem;

namespace hollin {

namespace {

struct ReaderCloser {
  void operator()(archive* reader) const { archive_read_free(reader); }
};

// The readers turn each entry's stored local time into a time with mktime(),
// which rereads the time zone under a lock of the C library that
// ThreadSanitizer cannot see, so two checks at once look like a race inside
// the C library. Headers are read one at a time under this lock instead, which
// it does see; a header is short work, the data is read outside it.
int ReadNextHeader(archive* reader, archive_entry** entry) {
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  return archive_read_next_header(reader, entry);
}

std::string Slashed(std::string name) {
  for (char& c : name) {
    if (c == '\\')
      c = '/';
  }
  return name;
}

}  // namespace

bool IsContainedArchiveName(const std::string& name) {
  const std::string slashed = Slashed(name);
  if (slashed.empty() || slashed[0] == '/' || slashed.find('\0') != std::string::npos)
    return false;
  // A drive letter ("C:...") is an absolute name to an unpacker made for Windows.
  if (slashed.size() >= 2 && slashed[1] == ':')
    return false;
  for (const auto& part : fs::path(slashed)) {
    if (part == "..")
      return false;
  }
  const fs::path normal = fs::path(slashed).lexically_normal();
  return !normal.empty() && !normal.is_absolute() && *normal.begin() != "." &&
         *normal.begin() != "..";
}

ArchiveCheck CheckArchive(const std::string& archive_path,
                          const std::string& target,
                          std::vector<std::string>* fresh,
                          std::string* refused,
                          const std::function<bool()>& give_up) {
  std::string ignored;
  if (!refused)
    refused = &ignored;
  refused->clear();
  std::unique_ptr<archive, ReaderCloser> reader(archive_read_new());
  if (!reader)
    return ArchiveCheck::kUnreadable;
  archive_read_support_filter_all(reader.get());
  archive_read_support_format_all(reader.get());
  if (archive_read_open_filename(reader.get(), archive_path.c_str(), 64 * 1024) != ARCHIVE_OK)
    return ArchiveCheck::kUnreadable;
  std::set<std::string> created;
  size_t count = 0;
  archive_entry* entry = nullptr;
  int status = ARCHIVE_OK;
  while ((status = ReadNextHeader(reader.get(), &entry)) == ARCHIVE_OK || status == ARCHIVE_WARN) {
    if (++count > kMaxArchiveEntries)
      return ArchiveCheck::kTooMany;
    const char* raw = archive_entry_pathname(entry);
    const std::string name = raw ? raw : "";
    *refused = name;
    if (!IsContainedArchiveName(name))
      return ArchiveCheck::kRefusedName;
    const mode_t type = archive_entry_filetype(entry);
    if (archive_entry_hardlink(entry) || archive_entry_symlink(entry) ||
        (type != AE_IFREG && type != AE_IFDIR))
      return ArchiveCheck::kRefusedType;
    if (fresh) {
      // The outermost part of the name that is not there yet.
      fs::path so_far(target);
      for (const auto& part : fs::path(Slashed(name)).lexically_normal()) {
        if (part.empty() || part == ".")
          continue;
        so_far /= part;
        struct stat info {};
        if (lstat(so_far.c_str(), &info) == 0)
          continue;
        // Only a name that is not there is one the unpack would create and a
        // failed unpack may take back. A name that cannot be looked at (too
        // long, under a file, no right to search) may name something that is
        // there: it is never counted as new, so nothing is removed for it.
        if (errno == ENOENT)
          created.insert(so_far.string());
        break;
      }
    }
    // Reading through the data finds damage that only shows past the headers. Block by block:
    // a few kilobytes of compressed archive can take minutes to read through, and no check
    // outlasts a stop or the unpacker's own time limit.
    for (;;) {
      if (give_up && give_up())
        return ArchiveCheck::kUnreadable;
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      const int read = archive_read_data_block(reader.get(), &block, &size, &offset);
      if (read == ARCHIVE_EOF)
        break;
      if (read == ARCHIVE_OK || read == ARCHIVE_WARN)
        continue;
      if (read == ARCHIVE_FATAL)
        return ArchiveCheck::kUnreadable;
      // Data this reader cannot decode (an unpacker may): passed over as before.
      if (archive_read_data_skip(reader.get()) < ARCHIVE_WARN)
        return ArchiveCheck::kUnreadable;
      break;
    }
  }
  refused->clear();
  if (status != ARCHIVE_EOF)
    return ArchiveCheck::kUnreadable;
  if (fresh)
    fresh->assign(created.begin(), created.end());
  return ArchiveCheck::kOk;
}

}  // namespace hollin
