// Build-time metadata of an executable or library: its file version and the
// texts Windows would keep as resources (the window class name). The record
// lies in its own ELF section, so it is read from the file without running it.
#ifndef PLATFORM_OS_VERSION_RECORD_H_
#define PLATFORM_OS_VERSION_RECORD_H_

#include <map>
#include <string>

// Puts a record into the binary being built, e.g.
//   ZARN_VERSION_RECORD("file_version=1.2.3.4\0class_name=marovel");
// Fields are "name=value" texts separated by NUL characters.
#define ZARN_VERSION_RECORD(fields)                                               \
  __attribute__((section(".zarn_version"), used)) static const char               \
      kZarnVersionRecord[] = "ZARNVER1\0" fields

namespace platform {
namespace os {

// Reads the record of the binary at |path| into |fields|. Returns 0, ENOENT
// when the file cannot be opened, ENOEXEC when it is no 64-bit ELF file, or
// ENODATA when it carries no record. Malformed files are refused, never trusted.
int ReadVersionRecord(const std::string& path, std::map<std::string, std::string>* fields);

}  // namespace os
}  // namespace platform

#endif  // PLATFORM_OS_VERSION_RECORD_H_
