#ifndef UPLOADER_TESTS_ZIP_READER_H_
#define UPLOADER_TESTS_ZIP_READER_H_

#include <minizip/unzip.h>

#include <string>
#include <vector>

namespace app {

// Entry names of a zip file, in archive order; empty when it cannot be read.
inline std::vector<std::string> ZipEntryNames(const std::string& path) {
  std::vector<std::string> names;
  unzFile zip = unzOpen64(path.c_str());
  if (!zip)
    return names;
  for (int result = unzGoToFirstFile(zip); result == UNZ_OK; result = unzGoToNextFile(zip)) {
    char name[1024];
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK)
      break;
    names.push_back(name);
  }
  unzClose(zip);
  return names;
}

}  // namespace app

#endif  // UPLOADER_TESTS_ZIP_READER_H_
