// The reference grammars of pronunciation assessment: the text a learner
// reads, normalised into words, becomes word groups looping between
// silences and fillers (tree 0) and a silence-or-word filler path (tree 1).
#ifndef SPEECH_ENGINE_LEXICON_ASSESS_GRAMMAR_H_
#define SPEECH_ENGINE_LEXICON_ASSESS_GRAMMAR_H_

#include <string>

namespace mirabel {

struct AssessParams;

constexpr size_t kAssessMaxNormalised = 2047;  // normalised text and key
constexpr size_t kAssessMaxWord = 1023;
constexpr size_t kAssessMaxGrammar = 9999;
constexpr size_t kAssessMaxOneWord = 21;

extern const char kEnglishFillers[];
extern const char kChineseFillers[];

struct RefGrammar {
  std::string grammar;
  std::string key;  // the words, each followed by a blank ('|' between choices)
  int words = 0;
};

// From a normalised text; false when it holds no word or passes a limit.
bool MakeRefGrammar(const std::string& normalised, const AssessParams& params, int language,
                    RefGrammar* out);
// Choice mode: sentences separated by '|'.
bool MakeChoiceGrammar(const std::string& normalised, int language, RefGrammar* out);

}  // namespace mirabel

#endif  // SPEECH_ENGINE_LEXICON_ASSESS_GRAMMAR_H_
