// The byte substitution of scrambled text sections. The reader and the pack
// writer share this one table.
#ifndef SPEECH_ENGINE_BASE_TEXT_SCRAMBLE_H_
#define SPEECH_ENGINE_BASE_TEXT_SCRAMBLE_H_

#include <cstddef>
#include <cstdint>

namespace mirabel {

// Must hold each value from 0 to 15 exactly once; otherwise InversePermutation has no unique
// answer and scrambling can no longer be undone.
constexpr uint8_t kScramblePermutation[16] = {7, 12, 3, 14, 0, 9, 5, 10, 15, 2, 13, 6, 1, 11, 4, 8};

constexpr uint8_t InversePermutation(uint8_t v) {
  for (uint8_t i = 0; i < 16; ++i) {
    if (kScramblePermutation[i] == v)
      return i;
  }
  // Reached only for v above 15; the byte functions below pass four-bit halves, which the loop
  // finds.
  return 0;
}

// The high half goes through the inverse and the low half through the table. ScrambleByte swaps
// these roles, so each function undoes the other.
constexpr uint8_t UnscrambleByte(uint8_t b) {
  return static_cast<uint8_t>(InversePermutation(b >> 4) * 16 + kScramblePermutation[b & 15]);
}

constexpr uint8_t ScrambleByte(uint8_t b) {
  return static_cast<uint8_t>(kScramblePermutation[b >> 4] * 16 + InversePermutation(b & 15));
}

inline void UnscrambleBuffer(void* bytes, size_t length) {
  auto* p = static_cast<uint8_t*>(bytes);
  for (size_t i = 0; i < length; ++i)
    p[i] = UnscrambleByte(p[i]);
}

inline void ScrambleBuffer(void* bytes, size_t length) {
  auto* p = static_cast<uint8_t*>(bytes);
  for (size_t i = 0; i < length; ++i)
    p[i] = ScrambleByte(p[i]);
}

}  // namespace mirabel

#endif  // SPEECH_ENGINE_BASE_TEXT_SCRAMBLE_H_
