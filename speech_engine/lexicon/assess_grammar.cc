/*
 * Turns normalised text into the grammar that NET parses and into a key that Assess uses to
 * recognise an unchanged text and to recover its words. Both builders walk the text once more or
 * less alike, writing each word as a numbered REF entry, and close the word groups with fillers.
 * They then append two trees: tree 0 for the reading itself and tree 1 for the filler path. The
 * REF numbers and the key are written together, so a word's number is its position in the key,
 * counted per sentence in choice mode.
 */
#include "lexicon/assess_grammar.h"

#include <string>

#include "lexicon/assess.h"

namespace mirabel {

const char kEnglishFillers[] =
    "AOIFE:GBG\nARAC:GBG\nCA:GBG\nCHAUDE:GBG\nCZUV:GBG\nERO:GBG\nGOIL:GBG\nOHI:GBG\nPSHAW:GBG\n"
    "sil:GBG;";
const char kChineseFillers[] =
    "\xE6\x81\xA9:GBG\n\xE9\x94\x95:GBG\n\xE6\xAC\xA7:GBG\n\xE5\x92\xA6:GBG\nsil:GBG;";

namespace {

constexpr int kMaxWords = 200;
constexpr int kMaxGroups = 60;
constexpr int kMaxSentences = 50;

// The lists end in ';', which closes a grammar rule, so whatever is appended after them starts a
// new one.
const char* Fillers(int language) {
  return language == 1 ? kEnglishFillers : kChineseFillers;
}


bool Finish(const std::string& normalised, RefGrammar* out) {
  return out->words > 0 && out->key.size() <= kAssessMaxNormalised &&
         normalised.size() <= kAssessMaxNormalised && out->grammar.size() <= kAssessMaxGrammar;
}

}  // namespace

// Works in two passes. The first counts the words and refuses overlong ones, because the group
// rule and the one-word form depend on the total before a word is written.
bool MakeRefGrammar(const std::string& s, const AssessParams& params, int language,
                    RefGrammar* out) {
  *out = RefGrammar();
  const auto is_separator = [](char c) { return c == ' ' || c == '.'; };
  int total = 0;
  for (size_t i = 0; i < s.size();) {
    const size_t start = i;
    while (i < s.size() && !is_separator(s[i]))
      ++i;
    total += i > start;
    if (i - start > kAssessMaxWord)
      return false;
    if (i < s.size())
      ++i;
  }
  if (total == 0)
    return false;
  const std::string filler_line =
      params.filler_mode == 2 ? std::string(Fillers(language)) + "\n" : "sil:GBG;\n";
  std::string& g = out->grammar;
  g = "$k0=\n";
  int groups = 1, in_group = 0, n = 0;
  std::string last;
  for (size_t i = 0;;) {
    const size_t start = i;
    while (i < s.size() && !is_separator(s[i]))
      ++i;
    if (i > start) {
      last = s.substr(start, i - start);
      g += last + ":REF__" + std::to_string(n) + "\n";
      out->key += last + " ";
      ++n;
      ++in_group;
    }
    const char separator = i < s.size() ? s[i] : '\0';
    if (i < s.size())
      ++i;
    // Tested after stepping over the separator, so a text ending in '.' closes its last group here
    // and opens no empty one.
    const bool at_end = i >= s.size();
    // Groups close only at a full stop. In recitation, sentences of 4 and 3 words share a group,
    // since the minimum of 6 is reached only at the second stop; other short texts need 16.
    const bool ends = (params.recite && separator == '.' && in_group >= 6) ||
                      (!params.recite && total < 30 && separator == '.' && in_group >= 16) ||
                      at_end || n == kMaxWords;
    if (!ends)
      continue;
    if (at_end) {
      g += total == 1 ? "sil;\n" : filler_line;
      break;
    }
    g += filler_line;
    // Words past the 200th, or past the 60th group, are left out of both grammar and key.
    if (groups >= kMaxGroups || n >= kMaxWords)
      break;
    g += "$k" + std::to_string(groups++) + "=\n";
    in_group = 0;
  }
  out->words = n;
  g += "$w0=\nsil";
  if (total == 1) {
    if (last.size() > kAssessMaxOneWord)
      return false;
    // For "cat" the filler path offers silence, the word and two x_ variants numbered 1 and 2; a
    // word of one or two bytes leaves silence alone.
    if (last.size() > 2)
      g += "\n" + last + ":REF__0\nx_1_" + last + ":REF__1\nx_2_" + last + ":REF__2";
  }
  g += ";\n";
  if (total == 1) {
    g += std::string("$SIL_WGT=\n") + Fillers(language) +
         "\n$SIL=\nsil;\n##\nNET_TREE_ID 0\n( $SIL $SIL_WGT_TAG1_LOOP $k0_JMP1 $SIL_LOOP )\n"
         "NET_TREE_ID 1\n( $SIL_LOOP $w0  $SIL_LOOP )";
  } else {
    g += "$SIL=\nsil;\n##\nNET_TREE_ID 0\n( $SIL_LOOP ";
    for (int k = 0; k < groups; ++k)
      g += "$k" + std::to_string(k) + "_LOOP ";
    g += "$SIL_LOOP )\nNET_TREE_ID 1\n( $SIL_LOOP $w0  $SIL_LOOP )";
  }
  return Finish(s, out);
}

bool MakeChoiceGrammar(const std::string& s, int language, RefGrammar* out) {
  *out = RefGrammar();
  const auto is_separator = [](char c) { return c == ' ' || c == '.' || c == '|'; };
  std::string& g = out->grammar;
  g = "$k0=\n";
  int n = 0, sentence = 0;
  for (size_t i = 0; i < s.size() && out->words < kMaxWords && sentence < kMaxSentences;) {
    const size_t start = i;
    while (i < s.size() && !is_separator(s[i]))
      ++i;
    if (i - start > kAssessMaxWord)
      return false;
    if (i > start) {
      const std::string word = s.substr(start, i - start);
      // The word number restarts with each sentence: "a b|c" gives REF__0^^0, REF__1^^0 and
      // REF__0^^1, with the key "a b |c ".
      g += word + ":REF__" + std::to_string(n) + "^^" + std::to_string(sentence) + "\n";
      out->key += word + " ";
      ++n;
      ++out->words;
    }
    if (i < s.size() && s[i] == '|') {
      ++sentence;
      n = 0;
      out->key += "|";
    }
    if (i < s.size())
      ++i;
  }
  g += std::string(Fillers(language)) + "\n";
  // Tree 1 holds nothing but silence here, in line with ScorePaths, which looks for a filler word
  // only outside choice mode.
  g += "$w0=\nsil;\n$SIL=\nsil;\n##\nNET_TREE_ID 0\n( $SIL_LOOP_TAG1 $k0_LOOP_JMP1 $SIL )\n"
       "NET_TREE_ID 1\n( $SIL_LOOP $w0  $SIL_LOOP )";
  return Finish(s, out);
}

}  // namespace mirabel
