// Extraction of zip packages, shared by the plug-ins that install downloaded
// packages.
#ifndef PLUGINS_AMBREL_UNZIP_UNZIP_TO_DIR_H_
#define PLUGINS_AMBREL_UNZIP_UNZIP_TO_DIR_H_

#include <cstddef>
#include <cstdint>
#include <functional>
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

// How an extraction ended, one kind per step that can fail.
enum class UnzipResult {
  kOk,
  // The archive cannot be opened.
  kOpenFailed,
  // An entry's header or name cannot be read, or its name is absolute,
  // leaves the folder, or the entry is a symbolic link. Found before
  // anything is written.
  kBadEntry,
  // A folder or an output file cannot be created or written.
  kCreateFailed,
  // An entry's data cannot be opened.
  kEntryOpenFailed,
  // An entry's data cannot be read (a damaged entry or a CRC mismatch).
  kReadFailed,
};

// Called before each entry is written: its index, the entry count and its
// name.
using UnzipEntryHook =
    std::function<void(size_t index, size_t count, const std::string& name)>;

// UnzipToDir with the kind of failure, the name of the entry it concerns (in
// |failed_entry|, may be null) and a hook per entry (may be empty). Every
// handle is closed on every way out.
UnzipResult UnzipToDirChecked(const std::string& zip_path,
                              const std::string& folder,
                              size_t copy_block,
                              const UnzipEntryHook& on_entry,
                              std::string* failed_entry);

// The step an extraction failed at, finer than UnzipResult, for callers that
// report each step by its own code.
enum class UnzipStep {
  kOk,
  kOpen,          // the archive cannot be opened
  kGlobalInfo,    // its entry count cannot be read
  kEntryInfo,     // an entry's header or name cannot be read
  kRefusedName,   // absolute, leaving the folder, or a symbolic link
  kFolders,       // an entry's folders cannot be created
  kOutputFile,    // an output file cannot be created or written
  kOpenEntry,     // an entry's data cannot be opened
  kRead,          // an entry's data cannot be read (damage, CRC mismatch)
};

// UnzipToDirChecked with the failed step.
UnzipStep UnzipToDirSteps(const std::string& zip_path,
                          const std::string& folder,
                          size_t copy_block,
                          const UnzipEntryHook& on_entry,
                          std::string* failed_entry);

// What an installer may ask of an extraction beyond the defaults.
struct UnzipOptions {
  // Entries made on Unix keep the permission bits they carry, without
  // set-user-id, set-group-id, sticky and write access for group and others.
  // Other entries, and every entry by default, get the process's default mode.
  bool keep_unix_modes = false;
  // The bytes all entries together may hold (0: no limit). An archive whose
  // entries declare more fails before anything is written; in any case no
  // entry is written past the size its header declares. Both fail as
  // kOutputFile with EFBIG.
  uint64_t max_total_bytes = 0;
};

// UnzipToDirSteps with |options|; |system_error| (may be null) gets the
// errno value of a failed file-system step (0 for the others).
UnzipStep UnzipToDirWithOptions(const std::string& zip_path,
                                const std::string& folder,
                                size_t copy_block,
                                const UnzipEntryHook& on_entry,
                                const UnzipOptions& options,
                                std::string* failed_entry,
                                int* system_error);

// Checks every entry's name as the extraction would, writing nothing: kOk, or
// kOpen, kGlobalInfo, kEntryInfo or kRefusedName (the entry in
// |failed_entry|, may be null). For archives another program unpacks.
UnzipStep CheckZipNames(const std::string& zip_path, std::string* failed_entry);

}  // namespace unzip

#endif  // PLUGINS_AMBREL_UNZIP_UNZIP_TO_DIR_H_
