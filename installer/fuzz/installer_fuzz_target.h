#ifndef INSTALLER_FUZZ_INSTALLER_FUZZ_TARGET_H_
#define INSTALLER_FUZZ_INSTALLER_FUZZ_TARGET_H_

#include <cstddef>
#include <cstdint>

// One input: a string size, an export of Sorbel or Bexley, and a stack of random UTF-16 items.
// The export runs on that stack; afterwards every entry must still end within its text area.
// Records go to a recorder and files to a private scratch folder, so nothing leaves the process
// or the folder. Aborts on a malformed stack (memory errors are the sanitizer's).
int FuzzInstallerExports(const uint8_t* data, size_t size);

#endif  // INSTALLER_FUZZ_INSTALLER_FUZZ_TARGET_H_
