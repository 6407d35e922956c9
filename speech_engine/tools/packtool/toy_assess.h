// Assessment material over the toy pack: English and Chinese words and the
// fixed filler words with toy pronunciations (a user lexicon each), the
// filler grammar that loops over all of them between silences, the same
// lexicons over real-set phone names with their own dictionaries, and
// readings synthesised from words.
#ifndef SPEECH_ENGINE_TOOLS_PACKTOOL_TOY_ASSESS_H_
#define SPEECH_ENGINE_TOOLS_PACKTOOL_TOY_ASSESS_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace packtool {

using ToyLexicon = std::vector<std::pair<std::string, std::string>>;  // word, phones

// Reference words (English also the option labels A to D) first, then the
// fixed fillers of the language.
const ToyLexicon& ToyAssessEnglish();
const ToyLexicon& ToyAssessChinese();

// A one-word text's word ("MEM", three phones) with the variants that its
// filler path reads, "x_1_MEM" and "x_2_MEM". Each variant leads with the
// phones of a fixed filler word, so a reading of it takes the filler and then
// the word on the reference path; under real-set names the variants hold one
// and two vowels more than the word. The English user lexicons carry them;
// the filler grammar does not.
const ToyLexicon& ToyAssessEnglishOneWord();

// One element of a reading: a word of the lexicon, or a pause ("" word).
struct ToyReadingPart {
  std::string word;
  double seconds = 0.0;  // pause length, or the length of each phone
};
// The reading: 0.5 s of silence, the parts as they come (words follow
// each other without a pause), 0.8 s of silence. Words not in the lexicon are left out.
std::vector<int16_t> ToyReading(const ToyLexicon& lexicon,
                                const std::vector<ToyReadingPart>& parts,
                                uint32_t seed);
// A reading of the words with 0.25 s phones.
std::vector<int16_t> ToyReadingOfWords(const ToyLexicon& lexicon,
                                       const std::vector<std::string>& words,
                                       uint32_t seed);

// The lexicon with every phone under its real-set name (toy_pack.h). The
// words, and so their readings, stay those of the toy lexicon.
ToyLexicon ToyNamedLexicon(const ToyLexicon& lexicon, bool english);

struct ToyAssessFiles {
  std::string english_user;    // user lexicon sections
  std::string chinese_user;
  std::string english_filler;  // filler grammar sections
  std::string chinese_filler;
  std::string hanzi;           // the hanzi list of the Chinese words
  // A dictionary and a user lexicon per language over real-set phone names,
  // in place of the pack's "f_5" section and the plain user lexicon; the
  // pack's acoustic models, maps and the filler grammars serve them as they
  // are.
  std::string english_named_dict;
  std::string chinese_named_dict;
  std::string english_named_user;
  std::string chinese_named_user;
};
bool WriteToyAssessFiles(const std::string& folder, ToyAssessFiles* files, std::string* error);

// The filler grammar and user lexicon sections of a language, for packs that
// carry them in place of the plain toy ones.
bool BuildToyAssessSections(bool english,
                            std::string* filler_section,
                            std::string* user_section,
                            std::string* error);

}  // namespace packtool

#endif  // SPEECH_ENGINE_TOOLS_PACKTOOL_TOY_ASSESS_H_
