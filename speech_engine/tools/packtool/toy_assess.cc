/*
 * Turns small word-to-phones tables into assessment test material. The tables are built on first
 * use and shared by reference, so code that extends one works on a copy. WriteToyAssessFiles takes
 * them through the grammar text, the user lexicon builder and the renaming of phones, and writes
 * the results to a folder, while BuildToyAssessSections hands back sections in memory for a pack.
 * ToyReading goes the other way, from words through the same tables to toy phones and then to
 * audio samples.
 */
#include "tools/packtool/toy_assess.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "tools/packtool/pack_writer.h"
#include "tools/packtool/toy_pack.h"
#include "tools/packtool/user_writer.h"

namespace packtool {

namespace {

// The fillers sound like no reference word: each is a phone pair that no
// word of the lexicon holds.
const ToyLexicon& EnglishFillers() {
  static const ToyLexicon fillers = {
      {"AOIFE", "a e"}, {"ARAC", "e a"}, {"CA", "i o"},  {"CHAUDE", "o i"}, {"CZUV", "u a"},
      {"ERO", "a i"},   {"GOIL", "i u"}, {"OHI", "u i"}, {"PSHAW", "e o"}};
  return fillers;
}

// A failed open leaves the stream in a failed state, so the one test after the write covers that
// case too.
bool WriteFile(const std::string& path, const std::string& bytes, std::string* error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

// Tree 0 loops over every word and filler between silences.
std::string FillerGrammar(const ToyLexicon& lexicon) {
  // The words go one per line, each but the last followed by "|": AM and MO alone would give
  // "$WORD = AM |", then " MO ;". The lexicon must not be empty, since the closing ";" comes with
  // its last word.
  std::string g = "$SIL = sil ;\n$WORD = ";
  for (size_t i = 0; i < lexicon.size(); ++i)
    g += lexicon[i].first + (i + 1 < lexicon.size() ? " |\n " : " ;\n");
  g += "##\nNET_TREE_ID 0\n( $SIL_LOOP $WORD_LOOP $SIL_LOOP )\n";
  return g;
}

// The user lexicon holds the words of the filler grammar and the extra ones.
bool WriteLexiconFiles(const ToyLexicon& lexicon,
                       const ToyLexicon& extra,
                       const std::string& user_path,
                       const std::string& filler_path,
                       std::string* error) {
  ToyLexicon all = lexicon;
  all.insert(all.end(), extra.begin(), extra.end());
  std::string user;
  // The file is opened only after the section has been built, so a lexicon that the builder
  // refuses leaves an existing user file untouched.
  if (!BuildUserSection(all, &user, error) || !WriteFile(user_path, user, error))
    return false;
  const SectionHeaderInfo info{"1.0", "zarn", kToyDate};
  return WriteFile(filler_path, MakeScrambledTextSection(FillerGrammar(lexicon), info), error);
}

}  // namespace

// The lambda runs once, on the first call. Fillers are appended after the reference words and
// option labels, and FillerGrammar keeps that order.
const ToyLexicon& ToyAssessEnglish() {
  static const ToyLexicon lexicon = [] {
    // Reference words, then option labels for keyword spotting.
    ToyLexicon l = {{"AM", "a m"}, {"MO", "m o"}, {"OU", "o u"}, {"IE", "i e"},
                    {"UE", "u e"}, {"EM", "e m"}, {"A", "m u"},  {"B", "o a"},
                    {"C", "i m"},  {"D", "a u"}};
    for (const auto& f : EnglishFillers())
      l.push_back(f);
    return l;
  }();
  return lexicon;
}

const ToyLexicon& ToyAssessEnglishOneWord() {
  // "u a" is the filler CZUV and "a e" the filler AOIFE; "a" and "e" are
  // vowels under real-set names, "u" and "m" are not.
  static const ToyLexicon words = {
      {"MEM", "m e m"}, {"x_1_MEM", "u a m e m"}, {"x_2_MEM", "a e m e m"}};
  return words;
}

// WriteToyAssessFiles writes every key of this table, fillers included, as a line of the hanzi
// list, so a new entry shows up there too.
const ToyLexicon& ToyAssessChinese() {
  static const ToyLexicon lexicon = {
      {"\xE4\xBD\xA0", "m i"}, {"\xE5\xA5\xBD", "o u"}, {"\xE4\xB8\xAD", "a m"},
      {"\xE6\x96\x87", "u e"},
      // the fixed fillers
      {"\xE6\x81\xA9", "a e"}, {"\xE9\x94\x95", "e a"}, {"\xE6\xAC\xA7", "i o"},
      {"\xE5\x92\xA6", "o i"}};
  return lexicon;
}

// Splits each pronunciation at white space, renames phone by phone and joins with single spaces:
// "a m" becomes "AA G" in English and "a_T1 g" in Chinese. Names without a counterpart, such as
// "sil", pass through unchanged.
ToyLexicon ToyNamedLexicon(const ToyLexicon& lexicon, bool english) {
  ToyLexicon named;
  for (const auto& entry : lexicon) {
    std::istringstream phones(entry.second);
    std::string phone, pron;
    while (phones >> phone)
      pron += (pron.empty() ? "" : " ") + ToyNamedPhone(phone, english);
    named.push_back({entry.first, pron});
  }
  return named;
}

// Needs a lexicon with toy phone names. ToyRecording finds no tone for names such as "AA", so a
// lexicon from ToyNamedLexicon would give silence of the right length. The word AM with 0.25 s
// phones gives 0.5 + 0.25 + 0.25 + 0.8 = 1.8 s.
std::vector<int16_t> ToyReading(const ToyLexicon& lexicon,
                                const std::vector<ToyReadingPart>& parts,
                                uint32_t seed) {
  std::vector<ToySegment> segments = {{"sil", 0.5, 0}};
  for (const ToyReadingPart& part : parts) {
    // The empty word is handled before the lookup, so a pause never depends on the lexicon.
    if (part.word.empty()) {
      segments.push_back({"sil", part.seconds, 0});
      continue;
    }
    for (const auto& entry : lexicon) {
      if (entry.first != part.word)
        continue;
      std::istringstream phones(entry.second);
      std::string phone;
      while (phones >> phone)
        segments.push_back({phone, part.seconds, 8000});
      // Only the first entry of a word is read; without this a word listed twice would sound
      // twice.
      break;
    }
  }
  segments.push_back({"sil", 0.8, 0});
  return ToyRecording(segments, 40.0, seed);
}

std::vector<int16_t> ToyReadingOfWords(const ToyLexicon& lexicon,
                                       const std::vector<std::string>& words,
                                       uint32_t seed) {
  std::vector<ToyReadingPart> parts;
  for (const std::string& w : words)
    parts.push_back({w, 0.25});
  return ToyReading(lexicon, parts, seed);
}

// Unlike the user files of WriteToyAssessFiles, the English user section here leaves out the
// one-word variants. The filler section is assigned first, so it has already changed if the user
// section then fails.
bool BuildToyAssessSections(bool english,
                            std::string* filler_section,
                            std::string* user_section,
                            std::string* error) {
  const ToyLexicon& lexicon = english ? ToyAssessEnglish() : ToyAssessChinese();
  const SectionHeaderInfo info{"1.0", "zarn", kToyDate};
  *filler_section = MakeScrambledTextSection(FillerGrammar(lexicon), info);
  return BuildUserSection(lexicon, user_section, error);
}

// Stops at the first failure and leaves the files written so far in place. The folder must exist,
// because opening a file for writing does not create it.
bool WriteToyAssessFiles(const std::string& folder, ToyAssessFiles* files, std::string* error) {
  files->english_user = folder + "/toy_assess_user";
  files->chinese_user = folder + "/toy_chassess_user";
  files->english_filler = folder + "/toy_assess_filler";
  files->chinese_filler = folder + "/toy_chassess_filler";
  files->hanzi = folder + "/toy_hanzi.txt";
  std::vector<std::string> characters;
  for (const auto& entry : ToyAssessChinese())
    characters.push_back(entry.first);
  // Sorting compares bytes, which for UTF-8 is also code point order; the lexicon itself keeps its
  // words before its fillers.
  std::sort(characters.begin(), characters.end());
  std::string hanzi;
  for (const std::string& c : characters)
    hanzi += c + "\n";
  if (!WriteLexiconFiles(ToyAssessEnglish(), ToyAssessEnglishOneWord(), files->english_user,
                         files->english_filler, error) ||
      !WriteLexiconFiles(ToyAssessChinese(), {}, files->chinese_user, files->chinese_filler,
                         error) ||
      !WriteFile(files->hanzi, hanzi, error))
    return false;
  // These four paths are set only after the plain files are written, so an earlier failure leaves
  // them as the caller passed them.
  files->english_named_dict = folder + "/toy_assess_named_dict";
  files->chinese_named_dict = folder + "/toy_chassess_named_dict";
  files->english_named_user = folder + "/toy_assess_named_user";
  files->chinese_named_user = folder + "/toy_chassess_named_user";
  for (const bool english : {true, false}) {
    std::string dict, user;
    // A copy, because the English pass appends to it and the getter returns the shared table.
    ToyLexicon toy = english ? ToyAssessEnglish() : ToyAssessChinese();
    if (english)
      toy.insert(toy.end(), ToyAssessEnglishOneWord().begin(), ToyAssessEnglishOneWord().end());
    const ToyLexicon named = ToyNamedLexicon(toy, english);
    // Both sections of a language are built before either of its files is written.
    if (!BuildToyNamedDictSection(english, &dict, error) ||
        !BuildUserSection(named, &user, error) ||
        !WriteFile(english ? files->english_named_dict : files->chinese_named_dict, dict,
                   error) ||
        !WriteFile(english ? files->english_named_user : files->chinese_named_user, user, error))
      return false;
  }
  return true;
}

}  // namespace packtool
