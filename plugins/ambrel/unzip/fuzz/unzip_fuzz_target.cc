#include "plugins/ambrel/unzip/fuzz/unzip_fuzz_target.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "plugins/ambrel/unzip/unzip_to_dir.h"

namespace unzip {
namespace fuzz {

namespace {

namespace fs = std::filesystem;

// A private folder for the process, in memory where the system has one,
// removed at exit. It holds the archive and the extraction folder "out".
struct Scratch {
  Scratch() {
    std::string pattern = (fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
    pattern += "/zarn_unzip_fuzz_XXXXXX";
    if (mkdtemp(pattern.data()))
      root = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    if (!root.empty())
      fs::remove_all(root, ignored);
  }
  std::string root;
};

}  // namespace

int FuzzUnzip(const uint8_t* data, size_t size) {
  static Scratch scratch;
  if (scratch.root.empty())
    std::abort();
  const std::string archive = scratch.root + "/in.zip";
  const std::string out = scratch.root + "/out";
  FILE* file = std::fopen(archive.c_str(), "wb");
  if (!file || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0)
    std::abort();
  fs::create_directory(out);

  std::string entry;
  const UnzipStep names = CheckZipNames(archive, &entry);
  const UnzipStep step = UnzipToDirSteps(archive, out, 512, UnzipEntryHook(), &entry);
  // The name check and the extraction agree on what they both look at.
  if ((names == UnzipStep::kRefusedName) != (step == UnzipStep::kRefusedName))
    std::abort();

  // Nothing beside the archive and the folder; inside it, no link.
  for (const auto& item : fs::directory_iterator(scratch.root)) {
    if (item.path() != archive && item.path() != out)
      std::abort();
  }
  for (auto it = fs::recursive_directory_iterator(out); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->is_symlink())
      std::abort();
  }
  std::error_code ignored;
  fs::remove_all(out, ignored);
  return 0;
}

}  // namespace fuzz
}  // namespace unzip
