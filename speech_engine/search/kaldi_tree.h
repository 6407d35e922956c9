// A reader of kaldi's binary ContextDependency object and the lookup of its
// event map, for the state-tying maps whose first byte says they are kaldi
// trees. Everything is read from a bounded byte range; a damaged object fails
// the read with a logged line and leaves nothing allocated.
#ifndef SPEECH_ENGINE_SEARCH_KALDI_TREE_H_
#define SPEECH_ENGINE_SEARCH_KALDI_TREE_H_

#include <cstddef>
#include <cstdint>

namespace mirabel {

// Deeper maps are refused, so that neither reading nor freeing can exhaust
// the stack on a damaged section.
constexpr int kMaxKaldiMapDepth = 2000;

struct KaldiEventMap;

class KaldiTree {
 public:
  KaldiTree() = default;
  ~KaldiTree();
  KaldiTree(const KaldiTree&) = delete;
  KaldiTree& operator=(const KaldiTree&) = delete;

  // Parses "ContextDependency" N P "ToPdf" map "EndContextDependency" from
  // bytes. Every answer must be below state_count. False (logged, nothing
  // kept) on any damage.
  bool Read(const uint8_t* bytes, size_t size, int state_count);
  void Release();

  bool loaded() const { return map_ != nullptr; }
  int width() const { return width_; }
  int central() const { return central_; }

  // The answer for the event {(-1, state), (0, left), (1, centre), (2, right)},
  // or -1 when the map gives none.
  int Lookup(int left, int centre, int right, int state) const;

 private:
  KaldiEventMap* map_ = nullptr;
  int width_ = 0;
  int central_ = 0;
};

}  // namespace mirabel

#endif  // SPEECH_ENGINE_SEARCH_KALDI_TREE_H_
