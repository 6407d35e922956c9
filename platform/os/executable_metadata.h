// Build-time metadata carried inside an executable, standing for a Windows
// version resource and string table: its file version ("1.2.3.4") and, for the
// client host, the window class name. Written by the build into the section
// ".zarn_meta" as NUL-separated "key=value" texts; read back from any
// executable file without running it.
#ifndef PLATFORM_OS_EXECUTABLE_METADATA_H_
#define PLATFORM_OS_EXECUTABLE_METADATA_H_

#include <map>
#include <string>

namespace platform {
namespace os {

constexpr size_t kExecutableMetadataSize = 256;
constexpr char kMetadataFileVersion[] = "file_version";
constexpr char kMetadataWindowClass[] = "window_class";

// Reads every key of the metadata of the ELF file at |path|. Returns 0, ENOENT
// when the file cannot be read, or ENODATA when it carries no metadata.
int ReadExecutableMetadata(const std::string& path, std::map<std::string, std::string>* values);

// The file version of the executable at |path|, or empty when it has none.
std::string ReadFileVersion(const std::string& path);

// Rewrites the metadata of the file at |path| in place (tests stamp copies of
// a stand-in program with chosen versions). Returns 0, ENOENT, ENODATA when the
// file has no metadata section, or E2BIG when the values do not fit.
int StampExecutableMetadata(const std::string& path,
                            const std::map<std::string, std::string>& values);

}  // namespace os
}  // namespace platform

#endif  // PLATFORM_OS_EXECUTABLE_METADATA_H_
