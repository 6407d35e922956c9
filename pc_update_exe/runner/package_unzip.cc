/*
 * Runs the shared extraction helper with the updater's options, thins its per-entry callbacks into
 * coarse progress, and turns the step at which it ended into one result code and message.
 */
#include "pc_update_exe/runner/package_unzip.h"

#include <errno.h>

#include <algorithm>

#include "plugins/ambrel/unzip/unzip_to_dir.h"

namespace runner {

int UnzipPackage(const std::string& zip,
                 const std::string& folder,
                 const UnzipProgress& progress,
                 uint64_t max_bytes,
                 int* system_error) {
  int ignored = 0;
  // The message for result -4 reads the errno value, so a null pointer is redirected to a local
  // first.
  if (!system_error)
    system_error = &ignored;
  // Kept outside the callback so that a later failure message repeats the fraction already shown
  // instead of falling back to 0.
  float last = 0;
  auto report = [&](float fraction, const std::string& message) {
    if (progress)
      progress(fraction, message);
  };
  std::string entry;
  unzip::UnzipOptions options;
  options.keep_unix_modes = true;
  options.max_total_bytes = max_bytes;
  const unzip::UnzipStep step = unzip::UnzipToDirWithOptions(
      zip, folder, 1024,
      [&](size_t index, size_t count, const std::string&) {
        // With 1000 entries every 50th index reports, index 150 as 0.15. With 7 entries count / 20
        // is 0, and the floor of 1 avoids a modulo by zero.
        const size_t step = std::max<size_t>(1, count / 20);
        if (index % step == 0) {
          last = static_cast<float>(index) / static_cast<float>(count);
          report(last, std::string());
        }
      },
      options, &entry, system_error);
  switch (step) {
    case unzip::UnzipStep::kOk:
      return 1;
    case unzip::UnzipStep::kOpen:
      report(0, "unzOpen failed");
      return -1;
    case unzip::UnzipStep::kGlobalInfo:
    case unzip::UnzipStep::kEntryInfo:
    case unzip::UnzipStep::kRefusedName:
      report(last, "unzGetCurrentFileInfo error: " + entry);
      return -3;
    case unzip::UnzipStep::kFolders:
    case unzip::UnzipStep::kOutputFile:
      report(last, folder + "/" + entry + ",file open error: " + std::to_string(*system_error));
      return -4;
    case unzip::UnzipStep::kOpenEntry:
      report(last, "unzOpenCurrentFile error: " + entry);
      return -5;
    case unzip::UnzipStep::kRead:
      report(last, "unzReadCurrentFile error,read size: " + entry);
      return -6;
  }
  return -6;
}

}  // namespace runner
