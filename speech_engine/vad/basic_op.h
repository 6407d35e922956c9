// The saturating 16/32-bit fixed-point operators of the ITU-T Software Tool
// Library, written from their published definitions.
#ifndef SPEECH_ENGINE_VAD_BASIC_OP_H_
#define SPEECH_ENGINE_VAD_BASIC_OP_H_

#include <cstdint>

namespace mirabel {
namespace fixed {

using Word16 = int16_t;
using Word32 = int32_t;

constexpr Word32 kMax32 = 0x7fffffff;
constexpr Word32 kMin32 = static_cast<Word32>(0x80000000u);

inline Word16 saturate(Word32 v) {
  return v > 32767 ? 32767 : (v < -32768 ? -32768 : static_cast<Word16>(v));
}
inline Word32 sat32(int64_t v) {
  return v > kMax32 ? kMax32 : (v < kMin32 ? kMin32 : static_cast<Word32>(v));
}
inline Word16 add(Word16 a, Word16 b) {
  return saturate(static_cast<Word32>(a) + b);
}
inline Word16 sub(Word16 a, Word16 b) {
  return saturate(static_cast<Word32>(a) - b);
}
inline Word16 abs_s(Word16 a) {
  // +32768 does not fit in 16 bits, so the result stops at 32767.
  return a == -32768 ? 32767 : static_cast<Word16>(a < 0 ? -a : a);
}
inline Word16 negate(Word16 a) {
  return a == -32768 ? 32767 : static_cast<Word16>(-a);
}
// Declared early because shl and shr hand negative counts to each other.
inline Word16 shr(Word16 a, Word16 n);
inline Word16 shl(Word16 a, Word16 n) {
  if (n < 0)
    return shr(a, static_cast<Word16>(-n));
  // From 16 up any non-zero value overflows to the limit of its sign; the early return also keeps
  // 1 << n in range.
  if (n >= 16)
    return a == 0 ? 0 : (a > 0 ? 32767 : -32768);
  return saturate(static_cast<Word32>(a) * (1 << n));
}
inline Word16 shr(Word16 a, Word16 n) {
  if (n < 0)
    return shl(a, static_cast<Word16>(-n));
  if (n >= 15)
    return a < 0 ? -1 : 0;
  return static_cast<Word16>(a >> n);
}
inline Word16 mult(Word16 a, Word16 b) {
  // Only -32768 * -32768 saturates: 2^30 >> 15 is 32768, which becomes 32767.
  return saturate((static_cast<Word32>(a) * b) >> 15);
}
inline Word32 L_mult(Word16 a, Word16 b) {
  const Word32 p = static_cast<Word32>(a) * b;
  // 0x40000000 arises only from -32768 * -32768; its double is 2^31, one past kMax32.
  return p == 0x40000000 ? kMax32 : p * 2;
}
inline Word32 L_add(Word32 a, Word32 b) {
  return sat32(static_cast<int64_t>(a) + b);
}
inline Word32 L_sub(Word32 a, Word32 b) {
  return sat32(static_cast<int64_t>(a) - b);
}
inline Word32 L_negate(Word32 a) {
  return a == kMin32 ? kMax32 : -a;
}
inline Word32 L_shr(Word32 a, Word16 n);
inline Word32 L_shl(Word32 a, Word16 n) {
  // A count of zero goes to L_shr, which returns the value unchanged, so the two do not call each
  // other endlessly.
  if (n <= 0)
    return L_shr(a, static_cast<Word16>(-n));
  for (; n > 0; --n) {
    // The limits are tested before each doubling, so the multiplication cannot overflow:
    // 0x40000000 shifted by 1 gives kMax32.
    if (a > 0x3fffffff)
      return kMax32;
    if (a < static_cast<Word32>(0xc0000000u))
      return kMin32;
    a *= 2;
  }
  return a;
}
inline Word32 L_shr(Word32 a, Word16 n) {
  if (n < 0)
    return L_shl(a, static_cast<Word16>(-n));
  if (n >= 31)
    return a < 0 ? -1 : 0;
  return a >> n;
}
inline Word16 extract_h(Word32 a) {
  return static_cast<Word16>(a >> 16);
}
inline Word16 extract_l(Word32 a) {
  return static_cast<Word16>(a & 0xffff);
}
inline Word32 L_deposit_h(Word16 a) {
  // The detour through unsigned types avoids shifting a negative value left.
  return static_cast<Word32>(static_cast<uint32_t>(static_cast<uint16_t>(a)) << 16);
}
inline Word32 L_mac(Word32 acc, Word16 a, Word16 b) {
  return L_add(acc, L_mult(a, b));
}
inline Word32 L_msu(Word32 acc, Word16 a, Word16 b) {
  return L_sub(acc, L_mult(a, b));
}
// Left shifts that normalise a value; 0 for 0.
inline Word16 norm_s(Word16 a) {
  if (a == 0)
    return 0;
  // The complement of -1 is 0, which the loop below could never bring up to 0x4000.
  if (a == -1)
    return 15;
  // Complementing instead of negating keeps -32768 in range: it becomes 32767 and needs no shift.
  if (a < 0)
    a = static_cast<Word16>(~a);
  Word16 n = 0;
  for (; a < 0x4000; a = static_cast<Word16>(a << 1))
    ++n;
  return n;
}
inline Word16 norm_l(Word32 a) {
  if (a == 0)
    return 0;
  if (a == -1)
    return 31;
  if (a < 0)
    a = ~a;
  Word16 n = 0;
  // Counts the shifts that bring a set bit up to bit 30, so 3 gives 29.
  for (; a < 0x40000000; a <<= 1)
    ++n;
  return n;
}

// log2 of a positive 32-bit value: exponent and Q15 fraction (0, 0 for <= 0).
void Log2(Word32 x, Word16* exponent, Word16* fraction);
// The 33-entry table log2(1 + i/32) in Q15, rounded, last entry 32767.
const Word16* Log2Table();

}  // namespace fixed
}  // namespace mirabel

#endif  // SPEECH_ENGINE_VAD_BASIC_OP_H_
