#include "acoustic/cephes_math.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace mirabel {
namespace {

float FromBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

uint32_t ToBits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

}  // namespace

float CephesExp(float x) {
  constexpr float kHi = 88.3762626647949f;
  constexpr float kLo = -88.3762626647949f;
  constexpr float kLog2e = 1.44269504088896341f;
  constexpr float kC1 = 0.693359375f;
  constexpr float kC2 = -2.12194440e-4f;
  x = x > kHi ? kHi : (x < kLo ? kLo : x);
  float fx = x * kLog2e + 0.5f;
  float whole = static_cast<float>(static_cast<int>(fx));
  if (whole > fx)
    whole -= 1.0f;
  fx = whole;
  x = x - fx * kC1;
  x = x - fx * kC2;
  const float z = x * x;
  float y = 1.9875691500E-4f;
  y = y * x + 1.3981999507E-3f;
  y = y * x + 8.3334519073E-3f;
  y = y * x + 4.1665795894E-2f;
  y = y * x + 1.6666665459E-1f;
  y = y * x + 5.0000001201E-1f;
  y = y * z + x;
  y = y + 1.0f;
  const int n = static_cast<int>(fx) + 0x7f;
  return y * FromBits(static_cast<uint32_t>(n) << 23);
}

float CephesLog(float x) {
  if (!(x > 0.0f))
    return -125.0f;
  constexpr float kMinNormPos = 1.17549435e-38f;
  if (x < kMinNormPos)
    x = kMinNormPos;
  uint32_t bits = ToBits(x);
  const int exponent = static_cast<int>(bits >> 23) - 0x7f;
  bits = (bits & 0x807fffffu) | ToBits(0.5f);
  x = FromBits(bits);
  float e = static_cast<float>(exponent) + 1.0f;
  if (x < 0.707106781186547524f) {
    e -= 1.0f;
    x = x + x - 1.0f;
  } else {
    x = x - 1.0f;
  }
  const float z = x * x;
  float y = 7.0376836292E-2f;
  y = y * x - 1.1514610310E-1f;
  y = y * x + 1.1676998740E-1f;
  y = y * x - 1.2420140846E-1f;
  y = y * x + 1.4249322787E-1f;
  y = y * x - 1.6668057665E-1f;
  y = y * x + 2.0000714765E-1f;
  y = y * x - 2.4999993993E-1f;
  y = y * x + 3.3333331174E-1f;
  y = y * x;
  y = y * z;
  y += e * -2.12194440e-4f;
  y -= z * 0.5f;
  x = x + y;
  x += e * 0.693359375f;
  return x;
}

void ExpGrouped(const float* in, float* out, int n) {
  const int whole = n & ~3;
  for (int i = 0; i < whole; ++i)
    out[i] = CephesExp(in[i]);
  for (int i = whole; i < n; ++i)
    out[i] = static_cast<float>(std::exp(static_cast<double>(in[i])));
}

void LogGrouped(const float* in, float* out, int n) {
  const int whole = n & ~3;
  for (int i = 0; i < whole; ++i)
    out[i] = CephesLog(in[i]);
  // A probability that underflowed to 0 scores like the group form does
  // rather than as minus infinity.
  for (int i = whole; i < n; ++i)
    out[i] = in[i] > 0.0f ? static_cast<float>(std::log(static_cast<double>(in[i]))) : -125.0f;
}

}  // namespace mirabel
