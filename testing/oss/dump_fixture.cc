/*
 * Writes a crash dump and its descriptive text file side by side for tests. WriteDumpPair creates
 * the folder, then writes the dump before the text built by DumpText.
 */
#include "testing/oss/dump_fixture.h"

#include <filesystem>
#include <fstream>

#include "platform/base/md5.h"

namespace zarn_testing {

namespace {

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // Buffered bytes may fail only when they reach the disk, so the flush comes before the state is
  // tested.
  return static_cast<bool>(out.flush());
}

}  // namespace

std::string DumpText(const DumpPair& pair) {
  return "Crash Signature: " + platform::base::Md5Hex(pair.dump_bytes) + pair.line_end +
         "Process Type: " + pair.process_type + pair.line_end + "Version: " + pair.version +
         pair.line_end + "Tn: " + pair.tn + pair.line_end;
}

std::string WriteDumpPair(const std::string& folder, const DumpPair& pair) {
  std::error_code error;
  // The error code only prevents an exception; a folder that could not be made shows up as a
  // failed write.
  std::filesystem::create_directories(folder, error);
  const std::string dump = folder + "/" + pair.stem + ".dmp";
  if (!WriteFile(dump, pair.dump_bytes) ||
      !WriteFile(folder + "/" + pair.stem + ".txt", DumpText(pair)))
    return std::string();
  return dump;
}

}  // namespace zarn_testing
