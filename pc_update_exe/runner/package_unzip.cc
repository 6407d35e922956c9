#include "pc_update_exe/runner/package_unzip.h"

#include <errno.h>

#include <algorithm>

#include "plugins/ambrel/unzip/unzip_to_dir.h"

namespace runner {

int UnzipPackage(const std::string& zip, const std::string& folder, const UnzipProgress& progress) {
  float last = 0;
  auto report = [&](float fraction, const std::string& message) {
    if (progress)
      progress(fraction, message);
  };
  std::string entry;
  unzip::UnzipResult result = unzip::UnzipToDirChecked(
      zip, folder, 1024,
      [&](size_t index, size_t count, const std::string&) {
        const size_t step = std::max<size_t>(1, count / 20);
        if (index % step == 0) {
          last = static_cast<float>(index) / static_cast<float>(count);
          report(last, std::string());
        }
      },
      &entry);
  switch (result) {
    case unzip::UnzipResult::kOk:
      return 1;
    case unzip::UnzipResult::kOpenFailed:
      report(0, "unzOpen failed");
      return -1;
    case unzip::UnzipResult::kBadEntry:
      report(last, "unzGetCurrentFileInfo error: " + entry);
      return -3;
    case unzip::UnzipResult::kCreateFailed:
      report(last, folder + "/" + entry + ",file open error: " + std::to_string(errno));
      return -4;
    case unzip::UnzipResult::kEntryOpenFailed:
      report(last, "unzOpenCurrentFile error: " + entry);
      return -5;
    case unzip::UnzipResult::kReadFailed:
      report(last, "unzReadCurrentFile error,read size: " + entry);
      return -6;
  }
  return -6;
}

}  // namespace runner
