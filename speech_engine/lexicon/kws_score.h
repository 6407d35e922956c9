// The stages of keyword spotting after decoding: word records per content,
// penalties, alignment, scores, decisions, the prefer-longer rule, the
// selection and the status. Each works on plain records.
#ifndef SPEECH_ENGINE_LEXICON_KWS_SCORE_H_
#define SPEECH_ENGINE_LEXICON_KWS_SCORE_H_

#include <string>
#include <vector>

#include "lexicon/assess_score.h"

namespace mirabel {

constexpr int kKwsLabelRef = 1000;  // refIndex of a spoken option label
constexpr int kKwsMaxRecords = 200;
constexpr int kKwsMaxRefWords = 150;
constexpr int kKwsMaxContentPhones = 100;
constexpr size_t kKwsLogSize = 4095;

// Word records of a content's path: ":REF" words, ":TAG" labels (refIndex
// kKwsLabelRef) and GBG; the score weighs phone confidences by duration.
std::vector<WordRecord> KwsWordRecords(const SearchResult& path,
                                       const PhoneList& phones,
                                       bool* ends_with_ref);

// The assessment duration penalties without strict mode and Chinese finals:
// weak vowels always add 1.5, and words whose vowels are all strong get 0.5
// back.
void KwsPenalise(std::vector<WordRecord>* records, const SearchResult* check, std::string* log);

// The best chain of reference words (increasing refIndex, gaps of at most
// 300 frames); a label right before it is kept too. Returns the number of
// kept records.
int KwsAlign(std::vector<WordRecord>* records);

// What one content gives in one decode call.
struct KwsContent {
  std::string label;
  std::vector<std::string> words;  // reference words
  bool scored = false;
  bool ends_with_ref = false;
  int matched = 0;
  int good_count = 0;
  int first_start = -1;
  int last_end = -1;
  int decision = 0;    // 0 none, 1 waited, 2 complete
  int tag_match = -1;  // -1 no label said, 0 another, 1 its own
  bool split_pair = false;  // two words matched by records that are not adjacent
  int missing = 0;
  int pron = 0;
  int cont = 0;
  int total = 1;
  std::vector<int> phone_ids;
  std::vector<int> phone_scores;
  std::string detail;
};

// The after-alignment rules: low words and spoken labels leave the match,
// tagMatch, good words and the matched span. Label lines go to *log.
void KwsAfterAlignment(std::vector<WordRecord>* records, KwsContent* content, std::string* log);

// The word list and the scores of a content; printed lines go to *out.
void KwsScoreContent(std::vector<WordRecord>* records, KwsContent* content, int index,
                     std::string* out);

// Decision and the rules that drop a content's total to 1.
void KwsDecide(KwsContent* content, bool overlap, bool single_unlabelled, int frames);

// A content whose phones hold a shorter scored content's phones wins over
// it; afterwards no total stays above 100.
void KwsPreferLonger(std::vector<KwsContent>* contents, const std::vector<std::string>& texts,
                     std::string* out);

// The selection flags; contents not selected get total 1.
std::vector<int> KwsSelect(std::vector<KwsContent>* contents, const std::string& answer);

// True when one key begins with another over the shorter length.
bool KwsKeysOverlap(const std::vector<std::string>& keys);

// True for equal labels, with "B" and "D" counting as the same.
bool KwsLabelsMatch(const std::string& spoken, const std::string& label);

std::string KwsFormatResult(const std::vector<int>& selected,
                            const std::vector<int>& scores,
                            int best_score,
                            int speech_frames,
                            const std::string& log);

}  // namespace mirabel

#endif  // SPEECH_ENGINE_LEXICON_KWS_SCORE_H_
