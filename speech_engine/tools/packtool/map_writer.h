// Writers of the two state-tying map formats: the engine's binary question
// tree and a kaldi ContextDependency object behind a 256-byte header.
#ifndef SPEECH_ENGINE_TOOLS_PACKTOOL_MAP_WRITER_H_
#define SPEECH_ENGINE_TOOLS_PACKTOOL_MAP_WRITER_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/packtool/pack_writer.h"

namespace packtool {

struct MapQuestion {
  int context = 1;              // 1 asks about the left phone, anything else the right one
  std::vector<uint8_t> phones;  // written sorted
};

// Node values >= 0 are state ids; -k continues at node k counted from the
// root of the tree being walked.
struct BinaryMapSource {
  int16_t sp_state = 0;
  std::array<int16_t, 3> sil_states = {0, 0, 0};
  std::vector<MapQuestion> questions;
  std::vector<int32_t> roots;                 // phone count x S: entry state + centre x S
  std::vector<std::array<int16_t, 3>> nodes;  // question (-1 leaf), no, yes
};

std::string BuildBinaryMapSection(const BinaryMapSource& source, const SectionHeaderInfo& info);

// A kaldi event map. Keys: -1 the state, 0 left, 1 centre, 2 right.
struct KaldiMapSource {
  enum Type { kNull, kConstant, kSplit, kTable };
  Type type = kNull;
  int key = 0;
  int answer = 0;
  std::vector<int32_t> yes_set;          // split maps, written sorted
  std::vector<KaldiMapSource> children;  // split: yes, no; table: the slots

  static KaldiMapSource Null() { return {}; }
  static KaldiMapSource Constant(int answer);
  static KaldiMapSource Split(int key,
                              std::vector<int32_t> yes,
                              KaldiMapSource yes_map,
                              KaldiMapSource no_map);
  static KaldiMapSource Table(int key, std::vector<KaldiMapSource> slots);
};

// The kaldi binary form of one event map, and of a whole ContextDependency
// object (width, central position, "ToPdf", the map).
void AppendKaldiMap(const KaldiMapSource& map, std::string* out);
std::string KaldiContextDependency(int width, int central, const KaldiMapSource& map);
// Kaldi's binary integer: the size byte, then four bytes.
void AppendKaldiInt32(int32_t value, std::string* out);

// Header byte 2, the short-pause and silence ids, then the object bytes.
std::string BuildKaldiMapSection(int16_t sp_state,
                                 const std::array<int16_t, 3>& sil_states,
                                 const std::string& object);

}  // namespace packtool

#endif  // SPEECH_ENGINE_TOOLS_PACKTOOL_MAP_WRITER_H_
