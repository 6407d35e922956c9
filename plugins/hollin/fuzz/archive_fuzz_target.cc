#include "plugins/hollin/fuzz/archive_fuzz_target.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "plugins/hollin/archive_names.h"

namespace hollin {
namespace fuzz {

namespace {

namespace fs = std::filesystem;

// A private folder for the process, in memory where the system has one,
// removed at exit. It holds the archive and the target folder "out", in which
// "kept" already exists.
struct Scratch {
  Scratch() {
    std::string pattern = fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    pattern += "/zarn_archive_fuzz_XXXXXX";
    if (!mkdtemp(pattern.data()))
      return;
    root = pattern;
    std::error_code error;
    fs::create_directories(root + "/out/kept", error);
    if (error)
      root.clear();
  }
  ~Scratch() {
    std::error_code ignored;
    if (!root.empty())
      fs::remove_all(root, ignored);
  }
  std::string root;
};

// Data blocks read before the check gives up, as it does at a stop or at the
// unpacker's time limit; counted rather than timed, so that an input checks
// the same way every time.
constexpr int kBlocksBeforeGivingUp = 4096;

}  // namespace

int FuzzArchiveCheck(const uint8_t* data, size_t size) {
  static Scratch scratch;
  if (scratch.root.empty())
    std::abort();
  const std::string archive = scratch.root + "/in.pkg";
  const std::string target = scratch.root + "/out";
  FILE* file = std::fopen(archive.c_str(), "wb");
  if (!file || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0)
    std::abort();

  std::vector<std::string> fresh;
  std::string refused;
  int blocks = 0;
  const ArchiveCheck check = CheckArchive(archive, target, &fresh, &refused,
                                          [&blocks] { return ++blocks > kBlocksBeforeGivingUp; });
  switch (check) {
    case ArchiveCheck::kOk:
      if (!refused.empty())
        std::abort();
      for (const std::string& path : fresh) {
        const fs::path relative = fs::path(path).lexically_relative(target);
        std::error_code error;
        if (relative.empty() || *relative.begin() == ".." || *relative.begin() == "." ||
            fs::symlink_status(path, error).type() != fs::file_type::not_found)
          std::abort();
      }
      break;
    case ArchiveCheck::kRefusedName:
      if (IsContainedArchiveName(refused))
        std::abort();
      break;
    case ArchiveCheck::kRefusedType:
      if (!IsContainedArchiveName(refused))
        std::abort();
      break;
    case ArchiveCheck::kUnreadable:
    case ArchiveCheck::kTooMany:
      break;
  }
  // Only a passed archive names what it would create.
  if (check != ArchiveCheck::kOk && !fresh.empty())
    std::abort();
  // The check reads; it never writes into the target.
  std::error_code error;
  for (const auto& item : fs::directory_iterator(target, error)) {
    if (item.path().filename() != "kept")
      std::abort();
  }
  return 0;
}

}  // namespace fuzz
}  // namespace hollin
