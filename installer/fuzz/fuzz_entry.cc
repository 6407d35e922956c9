/*
 * Hands each input from libFuzzer to FuzzInstallerExports and returns its result.
 */
#include "installer/fuzz/installer_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzInstallerExports(data, size);
}
