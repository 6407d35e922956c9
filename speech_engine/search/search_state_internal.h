// What the files of the search share: its beams and limits, and the small
// questions about tokens and nodes that every phase asks. Only the search's
// own files include it.
#ifndef SPEECH_ENGINE_SEARCH_SEARCH_STATE_INTERNAL_H_
#define SPEECH_ENGINE_SEARCH_SEARCH_STATE_INTERNAL_H_

#include <cstdlib>
#include <cstring>

#include "search/search_state.h"
#include "search/slot.h"

namespace mirabel {
namespace search_internal {

constexpr int kInstanceBeam = 9000;
constexpr int kGlobalBeam = 12000;
constexpr int kCandidateScoreBeam = 8000;
constexpr int kCandidateLastBeam = 10000;
constexpr int kCandidateListBeam = 7000;
constexpr int kNodeBeam = 4000;
constexpr int kNodeWideBeam = 6000;
constexpr int kMaxPassThrough = 64;
constexpr int kMaxSpecs = 4096;
constexpr float kLmWeight = -12.0f;

inline bool IsPlain(const StateToken* token) {
  return token && token->kind == kPlainToken;
}

inline const StateToken* LastToken(const ModelInstance* instance) {
  return instance->hmm ? instance->states[instance->model.last] : nullptr;
}

inline bool IsEmptyTail(const LexNode* node) {
  return node && node->is_tail && node->model == 0;
}

// The number after marker in text, -1 when absent.
inline int MarkNumber(const char* text, const char* marker) {
  const char* p = text ? std::strstr(text, marker) : nullptr;
  return p ? std::atoi(p + std::strlen(marker)) : -1;
}

}  // namespace search_internal

// Frames of the search are absolute; the two-state lookup takes them so, and
// with flag -1 it is the plain lookup.
inline int SearchState::AcousticScore(int state, int frame, int8_t* flag) const {
  return scorer_->TwoStateScore(state, frame, flag);
}

}  // namespace mirabel

#endif  // SPEECH_ENGINE_SEARCH_SEARCH_STATE_INTERNAL_H_
