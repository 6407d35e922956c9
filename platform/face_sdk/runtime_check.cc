// Tells the face effects library whether the processor and the system support
// FMA and AVX: "runtime_check FMA" prints "FMA: true" or "FMA: false".
#include <cpuid.h>
#include <stdio.h>
#include <string.h>

#include <cstdint>

namespace {

bool HasFma(unsigned int ecx) {
  return (ecx & (1u << 12)) != 0;
}

// AVX needs the instruction set (bit 28), XSAVE enabled by the system
// (OSXSAVE, bit 27), and the XMM and YMM states enabled in XCR0.
bool HasAvx(unsigned int ecx) {
  if ((ecx & (1u << 28)) == 0 || (ecx & (1u << 27)) == 0)
    return false;
  uint32_t low = 0, high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (low & 0x6) == 0x6;
}

}  // namespace

int main(int argc, char** argv) {
  const bool fma = argc == 2 && strcmp(argv[1], "FMA") == 0;
  const bool avx = argc == 2 && strcmp(argv[1], "AVX") == 0;
  if (!fma && !avx) {
    fprintf(stderr, "usage: runtime_check FMA|AVX\n");
    return 2;
  }
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  bool supported = false;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx))
    supported = fma ? HasFma(ecx) : HasAvx(ecx);
  printf("%s: %s\n", argv[1], supported ? "true" : "false");
  return 0;
}
