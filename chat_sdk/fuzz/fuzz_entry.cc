// The libFuzzer entry point; QUILLET_FUZZ_TARGET names the target function.
#include "wire_fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return jw_chat::fuzz::QUILLET_FUZZ_TARGET(data, size);
}
