// The libFuzzer entry point of a zarn_fuzz_target program.
#include <cstddef>
#include <cstdint>

#include ZARN_FUZZ_HEADER

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return ZARN_FUZZ_FUNCTION(data, size);
}
