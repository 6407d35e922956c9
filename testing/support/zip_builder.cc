/*
 * Builds zip files with minizip, on disk or as bytes in memory. Both writers run the same open,
 * write and close cycle for each entry and carry one success flag to the end. The two functions
 * that return bytes write to a temporary path, read the file back and delete it. The ZipEntry form
 * also sets Unix modes and entry types, while the pair form leaves the attributes at zero.
 */
#include "testing/support/zip_builder.h"

#include <minizip/zip.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zarn_testing {

bool MakeZipEntries(const std::string& path, const std::vector<ZipEntry>& entries) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zip)
    return false;
  bool ok = true;
  for (const auto& entry : entries) {
    zip_fileinfo info = {};
    // Made on Unix (3 in the high byte), so the mode in the upper half of the
    // external attributes counts.
    const uLong kMadeOnUnix = (3u << 8) | 20u;
    // The link flag is tested first, so it wins over a trailing slash in the name. 0120777 marks a
    // link and 040755 a folder, with 0x10 as the DOS directory bit; a plain file with mode 0 gets
    // 0100644.
    if (entry.symbolic_link)
      info.external_fa = 0120777ul << 16;
    else if (!entry.name.empty() && entry.name.back() == '/')
      info.external_fa = (040755ul << 16) | 0x10;
    else
      info.external_fa = (0100000ul | (entry.mode != 0 ? entry.mode : 0644u)) << 16;
    // After one failure the && skips the minizip calls of the remaining entries, but the loop
    // still ends normally and zipClose is reached.
    ok = ok && zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0,
                                       nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS,
                                       DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, kMadeOnUnix,
                                       0, 0) == ZIP_OK;
    ok = ok && zipWriteInFileInZip(zip, entry.content.data(),
                                   static_cast<unsigned>(entry.content.size())) == ZIP_OK;
    ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
  }
  // zipClose stands before ok so that it runs, and releases the handle, even when an entry has
  // failed.
  return zipClose(zip, nullptr) == ZIP_OK && ok;
}

bool MakeZip(const std::string& path,
             const std::vector<std::pair<std::string, std::string>>& entries) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zip)
    return false;
  bool ok = true;
  for (const auto& entry : entries) {
    zip_fileinfo info = {};
    ok = ok && zipOpenNewFileInZip64(zip, entry.first.c_str(), &info, nullptr, 0, nullptr, 0,
                                     nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0) == ZIP_OK;
    ok = ok && zipWriteInFileInZip(zip, entry.second.data(),
                                   static_cast<unsigned>(entry.second.size())) == ZIP_OK;
    ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
  }
  return zipClose(zip, nullptr) == ZIP_OK && ok;
}

std::string ZipEntriesBytes(const std::vector<ZipEntry>& entries) {
  char name[] = "/tmp/zarn_zip_XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0)
    return std::string();
  close(fd);
  // mkstemp only picks an unused name; minizip creates the file at that path itself.
  std::remove(name);
  std::string bytes;
  if (MakeZipEntries(name, entries)) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    bytes = out.str();
  }
  // Runs after a failed build too, so a partly written zip does not stay in /tmp.
  std::remove(name);
  return bytes;
}

std::string ZipBytes(const std::vector<std::pair<std::string, std::string>>& entries) {
  char name[] = "/tmp/ambrel_zip_XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0)
    return std::string();
  close(fd);
  std::remove(name);
  std::string bytes;
  // A failed build returns an empty string, just as a failed mkstemp does.
  if (MakeZip(name, entries)) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    bytes = out.str();
  }
  std::remove(name);
  return bytes;
}

}  // namespace zarn_testing
