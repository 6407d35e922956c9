// Builds PRONDICT sections: header, sorted entries, pronunciation index and
// area, scrambled word texts and the scrambled phone list.
#ifndef SPEECH_ENGINE_TOOLS_PACKTOOL_PRONDICT_WRITER_H_
#define SPEECH_ENGINE_TOOLS_PACKTOOL_PRONDICT_WRITER_H_

#include <string>
#include <vector>

#include "tools/packtool/pack_writer.h"

namespace packtool {

struct DictWord {
  std::string word;
  std::vector<std::vector<std::string>> prons;  // alternatives, each phone names
};

struct PronDictSource {
  std::vector<std::string> phones;  // ids 1.. in this order
  std::vector<DictWord> words;      // any order; the writer sorts
};

// False with *error for what the format cannot hold: more than 254 phones, a
// phone name over 29 bytes or empty, a pronunciation over 127 phones or with
// an unknown phone, more than 255 alternatives, duplicate words.
bool BuildPronDictSection(const PronDictSource& source,
                          const SectionHeaderInfo& info,
                          std::string* out,
                          std::string* error);

}  // namespace packtool

#endif  // SPEECH_ENGINE_TOOLS_PACKTOOL_PRONDICT_WRITER_H_
