// Context-dependent phone models and the references the lexical trees hold:
// either a shared ProductHmm or a deferred triphone whose word-boundary
// context is still the placeholder phone and is resolved by the slot links.
#ifndef SPEECH_ENGINE_SEARCH_PRODUCT_HMM_H_
#define SPEECH_ENGINE_SEARCH_PRODUCT_HMM_H_

#include <cstdint>

namespace mirabel {

constexpr int kMaxHmmStates = 4;

struct ProductHmm {
  uint16_t ids[kMaxHmmStates];
  uint8_t left;
  uint8_t centre;
  uint8_t right;
  uint8_t last;  // index of the last state id: S-1, or S with a short pause
};
static_assert(sizeof(ProductHmm) == 12, "ProductHmm is a 12-byte pool record");

// A model reference. Deferred triphones keep left << 24 | centre << 16 |
// right << 8; their lowest bit is set so that they can never be taken for a
// record address, which is at least 2-aligned.
using ModelRef = uintptr_t;

constexpr ModelRef kPackedTag = 1;

inline ModelRef PackTriphone(int left, int centre, int right) {
  return (static_cast<ModelRef>(left & 0xFF) << 24) | (static_cast<ModelRef>(centre & 0xFF) << 16) |
         (static_cast<ModelRef>(right & 0xFF) << 8) | kPackedTag;
}
inline bool IsPackedTriphone(ModelRef ref) {
  return (ref & kPackedTag) != 0;
}
inline int PackedLeft(ModelRef ref) {
  return static_cast<int>((ref >> 24) & 0xFF);
}
inline int PackedCentre(ModelRef ref) {
  return static_cast<int>((ref >> 16) & 0xFF);
}
inline int PackedRight(ModelRef ref) {
  return static_cast<int>((ref >> 8) & 0xFF);
}
inline const ProductHmm* AsProductHmm(ModelRef ref) {
  return (ref == 0 || IsPackedTriphone(ref)) ? nullptr : reinterpret_cast<const ProductHmm*>(ref);
}
inline ModelRef RefOf(const ProductHmm* hmm) {
  return reinterpret_cast<ModelRef>(hmm);
}
// The phones of a reference, whichever form it has.
inline int RefCentre(ModelRef ref) {
  const ProductHmm* h = AsProductHmm(ref);
  return h ? h->centre : (ref ? PackedCentre(ref) : 0);
}
inline int RefLeft(ModelRef ref) {
  const ProductHmm* h = AsProductHmm(ref);
  return h ? h->left : (ref ? PackedLeft(ref) : 0);
}
inline int RefRight(ModelRef ref) {
  const ProductHmm* h = AsProductHmm(ref);
  return h ? h->right : (ref ? PackedRight(ref) : 0);
}

}  // namespace mirabel

#endif  // SPEECH_ENGINE_SEARCH_PRODUCT_HMM_H_
