// Builds FSN2 language-model sections from a list of n-grams: computes the
// child ranges and back-off histories and sorts what lookups need sorted.
#ifndef SPEECH_ENGINE_TOOLS_PACKTOOL_FSN2_WRITER_H_
#define SPEECH_ENGINE_TOOLS_PACKTOOL_FSN2_WRITER_H_

#include <string>
#include <vector>

namespace packtool {

struct NGram {
  std::vector<int> words;  // word ids, oldest first
  float score = 0.0f;      // unigrams keep the float; higher orders are rounded to 16 bits
  float backoff = 0.0f;
};

struct Fsn2Model {
  int order = 2;
  float factor = 1.0f;
  int vocabulary = 0;  // unigram count; the last two ids are sentence start and end
  std::vector<NGram> ngrams;
  std::vector<std::string> dictionary;
};

// The section bytes, or false with *error when an n-gram lacks its prefix or
// its back-off history, a word id is out of range, or the order is not 2..15.
bool BuildFsn2Section(const Fsn2Model& model, std::string* out, std::string* error);

}  // namespace packtool

#endif  // SPEECH_ENGINE_TOOLS_PACKTOOL_FSN2_WRITER_H_
