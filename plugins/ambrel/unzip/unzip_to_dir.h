// Extraction of zip packages, shared by the plug-ins that install downloaded
// packages.
#ifndef PLUGINS_AMBREL_UNZIP_UNZIP_TO_DIR_H_
#define PLUGINS_AMBREL_UNZIP_UNZIP_TO_DIR_H_

#include <cstddef>
#include <string>

namespace unzip {

// Default size of the blocks an entry is copied in.
constexpr size_t kDefaultCopyBlock = 64 * 1024;

// Extracts every entry of |zip_path| below |folder|, creating the folders the
// names need (a/b/c.txt works without folder entries). Entry names are used
// byte for byte (GBK names keep their bytes). Every name is checked before
// anything is written: an absolute name or one that leaves |folder| after
// normalisation fails the whole extraction with nothing written. Existing
// files of the same names are replaced. false on any failure.
bool UnzipToDir(const std::string& zip_path,
                const std::string& folder,
                size_t copy_block = kDefaultCopyBlock);

}  // namespace unzip

#endif  // PLUGINS_AMBREL_UNZIP_UNZIP_TO_DIR_H_
