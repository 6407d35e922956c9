/*
 * Computes exponentials and logarithms of float arrays with SSE2, four values at a time, by range
 * reduction and a polynomial. Leftover elements go through the standard library in double, so a
 * value's last bits can depend on its position. Input and output may be the same array, as each
 * group is loaded before it is stored.
 */
#include "acoustic/cephes_math.h"

#include <emmintrin.h>

#include <cmath>

namespace mirabel {
namespace {

constexpr float kExpHi = 88.3762626647949f;
constexpr float kExpLo = -88.3762626647949f;
constexpr float kLog2e = 1.44269504088896341f;
// kC1 and kC2 add up to ln 2. kC1 has few significant bits, so multiples of it subtract with
// little rounding error.
constexpr float kC1 = 0.693359375f;
constexpr float kC2 = -2.12194440e-4f;
constexpr float kExpP[6] = {1.9875691500E-4f, 1.3981999507E-3f, 8.3334519073E-3f,
                            4.1665795894E-2f, 1.6666665459E-1f, 5.0000001201E-1f};
constexpr float kSqrtHalf = 0.707106781186547524f;
constexpr float kLogP[9] = {7.0376836292E-2f,  -1.1514610310E-1f, 1.1676998740E-1f,
                            -1.2420140846E-1f, 1.4249322787E-1f,  -1.6668057665E-1f,
                            2.0000714765E-1f,  -2.4999993993E-1f, 3.3333331174E-1f};
constexpr float kMinNormPos = 1.17549435e-38f;

// Four values at once, step for step the scalar forms below.
__m128 Exp4(__m128 x) {
  const __m128 one = _mm_set1_ps(1.0f);
  x = _mm_min_ps(x, _mm_set1_ps(kExpHi));
  // Inputs at or below the low limit reach exponent -127, which biases to 0, and the result is
  // exactly 0.
  x = _mm_max_ps(x, _mm_set1_ps(kExpLo));
  __m128 fx = _mm_add_ps(_mm_mul_ps(x, _mm_set1_ps(kLog2e)), _mm_set1_ps(0.5f));
  __m128 whole = _mm_cvtepi32_ps(_mm_cvttps_epi32(fx));
  // Truncation rounds negative values up, so this corrects to the floor: -1.3 becomes -1, then -2.
  whole = _mm_sub_ps(whole, _mm_and_ps(_mm_cmpgt_ps(whole, fx), one));
  fx = whole;
  x = _mm_sub_ps(x, _mm_mul_ps(fx, _mm_set1_ps(kC1)));
  x = _mm_sub_ps(x, _mm_mul_ps(fx, _mm_set1_ps(kC2)));
  const __m128 z = _mm_mul_ps(x, x);
  __m128 y = _mm_set1_ps(kExpP[0]);
  for (int i = 1; i < 6; ++i)
    y = _mm_add_ps(_mm_mul_ps(y, x), _mm_set1_ps(kExpP[i]));
  y = _mm_add_ps(_mm_mul_ps(y, z), x);
  y = _mm_add_ps(y, one);
  // Builds 2^n directly in the exponent bits: n = 3 gives 130 << 23, the float 8.
  __m128i n = _mm_add_epi32(_mm_cvttps_epi32(fx), _mm_set1_epi32(0x7f));
  n = _mm_slli_epi32(n, 23);
  return _mm_mul_ps(y, _mm_castsi128_ps(n));
}

__m128 Log4(__m128 x) {
  const __m128 one = _mm_set1_ps(1.0f);
  // Taken before the clamp below, which would hide zero and negative inputs.
  const __m128 invalid = _mm_cmple_ps(x, _mm_setzero_ps());
  x = _mm_max_ps(x, _mm_set1_ps(kMinNormPos));
  __m128i bits = _mm_castps_si128(x);
  // Splits x into a mantissa in [0.5, 1) and a power of two: 10 becomes 0.625 * 2^4.
  __m128i exponent = _mm_sub_epi32(_mm_srli_epi32(bits, 23), _mm_set1_epi32(0x7f));
  bits = _mm_and_si128(bits, _mm_set1_epi32(static_cast<int>(0x807fffffu)));
  x = _mm_or_ps(_mm_castsi128_ps(bits), _mm_set1_ps(0.5f));
  __m128 e = _mm_add_ps(_mm_cvtepi32_ps(exponent), one);
  // Mantissas below sqrt(0.5) are doubled and the exponent lowered, keeping the polynomial's
  // argument near 0: 0.625 with 4 becomes 1.25 - 1 = 0.25 with 3.
  const __m128 small = _mm_cmplt_ps(x, _mm_set1_ps(kSqrtHalf));
  const __m128 tmp = _mm_and_ps(x, small);
  x = _mm_sub_ps(x, one);
  e = _mm_sub_ps(e, _mm_and_ps(one, small));
  x = _mm_add_ps(x, tmp);
  const __m128 z = _mm_mul_ps(x, x);
  __m128 y = _mm_set1_ps(kLogP[0]);
  for (int i = 1; i < 9; ++i)
    y = _mm_add_ps(_mm_mul_ps(y, x), _mm_set1_ps(kLogP[i]));
  y = _mm_mul_ps(y, x);
  y = _mm_mul_ps(y, z);
  // The small part of e * ln 2 goes in first and the large part last, to keep the low bits.
  y = _mm_add_ps(y, _mm_mul_ps(e, _mm_set1_ps(kC2)));
  y = _mm_sub_ps(y, _mm_mul_ps(z, _mm_set1_ps(0.5f)));
  x = _mm_add_ps(x, y);
  x = _mm_add_ps(x, _mm_mul_ps(e, _mm_set1_ps(kC1)));
  // Values at or below 0 have no logarithm: they score -125.
  return _mm_or_ps(_mm_andnot_ps(invalid, x), _mm_and_ps(invalid, _mm_set1_ps(-125.0f)));
}

}  // namespace

float CephesExp(float x) {
  // The aligned load and store need the 16-byte alignment.
  alignas(16) float v[4] = {x, 0, 0, 0};
  _mm_store_ps(v, Exp4(_mm_load_ps(v)));
  return v[0];
}

float CephesLog(float x) {
  alignas(16) float v[4] = {x, 1, 1, 1};
  _mm_store_ps(v, Log4(_mm_load_ps(v)));
  return v[0];
}

void ExpGrouped(const float* in, float* out, int n) {
  // Rounds down to a multiple of four: 10 elements make two groups and two leftovers.
  const int whole = n & ~3;
  for (int i = 0; i < whole; i += 4)
    _mm_storeu_ps(out + i, Exp4(_mm_loadu_ps(in + i)));
  for (int i = whole; i < n; ++i)
    out[i] = static_cast<float>(std::exp(static_cast<double>(in[i])));
}

void LogGrouped(const float* in, float* out, int n) {
  const int whole = n & ~3;
  for (int i = 0; i < whole; i += 4)
    _mm_storeu_ps(out + i, Log4(_mm_loadu_ps(in + i)));
  // A probability that underflowed to 0 scores like the group form does
  // rather than as minus infinity.
  for (int i = whole; i < n; ++i)
    out[i] = in[i] > 0.0f ? static_cast<float>(std::log(static_cast<double>(in[i]))) : -125.0f;
}

}  // namespace mirabel
