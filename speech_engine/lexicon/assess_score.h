// The stages that turn the paths of an assessment decode into word scores,
// a reading score and a status. Each stage works on plain records so that it
// can be checked on its own; Assess::Score drives them over the decoder.
#ifndef SPEECH_ENGINE_LEXICON_ASSESS_SCORE_H_
#define SPEECH_ENGINE_LEXICON_ASSESS_SCORE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mirabel {

struct PhoneList;
struct SearchResult;

constexpr int kMaxWordRecords = 400;
constexpr int kMaxWordPhones = 20;
constexpr int kMaxWordCandidates = 50;
constexpr int kWordTextSize = 64;
constexpr int kPhoneNameSize = 16;
constexpr int kMaxRefWords = 201;
constexpr int kMaxChoiceSentences = 50;
constexpr size_t kAssessTextArea = 8191;  // nbest, recite text, decode log
constexpr int kAssessResultSize = 10000;  // the caller's result buffer

struct PhoneScore {
  int id = 0;
  char name[kPhoneNameSize] = {0};
  int score = 0;  // confidence times 100
  int start = 0;
  int end = 0;
};

struct WordRecord {
  char text[kWordTextSize] = {0};  // "GBG" for filler and unmatched words
  int ref_index = -1;
  int sentence_index = -1;
  int start = 0;
  int end = 0;
  int acoustic_sum = 0;
  int score = 0;
  PhoneScore phones[kMaxWordPhones];
  int phone_count = 0;
  std::vector<int> candidates;  // reference positions holding the same word
  bool matched = false;

  int frames() const { return end - start + 1; }
};

// True for a two-character phone name in the English vowel list.
bool IsEnglishVowel(const char* name);
// True when the name without its tone character is a Chinese final.
bool IsChineseFinal(const char* name);

// How a path's words become records, which assessment and keyword spotting
// read differently.
struct WordRecordRules {
  int max_records = kMaxWordRecords;
  // >= 0: ":TAG" words (spoken labels) are kept too, with this refIndex.
  int label_ref = -1;
  // Reference words take the sentence index that follows "^^".
  bool sentence_index = true;
  // The score weighs each phone's confidence by its frames over the word's
  // span; otherwise it is the phones' mean confidence.
  bool weigh_by_frames = false;
};

// Word records of a path in time order; *ends_with_ref tells whether the last
// labelled element was a reference word. Phones past kMaxWordPhones are left
// out of their word, and at most rules.max_records records are made.
std::vector<WordRecord> MakeWordRecords(const SearchResult& path,
                                        const PhoneList& phones,
                                        bool* ends_with_ref,
                                        const WordRecordRules& rules = WordRecordRules());

// The rules of the duration penalties, which assessment and keyword
// spotting weigh differently.
struct PenaltyRules {
  int skip_ref = -2;           // a refIndex left alone (spoken labels)
  double weak_vowel = 1.0;     // an English vowel below 75
  double weak_other = 0.0;     // any other phone below 75
  bool chinese_finals = true;  // a Chinese final below 75 adds 1.0
  bool strong_vowel_relief = false;
  double diff_slope = 0.074;
  double diff_offset = 2.2;
  double diff_cap = 20.0;
};
void PenaliseWords(std::vector<WordRecord>* records,
                   const SearchResult* check,
                   const PenaltyRules& rules,
                   std::string* log);
// Turns a record into an unmatched filler word.
void MakeGbg(WordRecord* r);

// Lowers the scores of well-scored reference words for short phones, low
// phone pairs and weak vowels or finals, then against the check path's
// per-frame score over the word. Log lines go to *log.
void PenaliseDurations(std::vector<WordRecord>* records,
                       const SearchResult* check,
                       bool strict,
                       std::string* log);

// The reference words of a key: blank-separated, at most kMaxRefWords.
std::vector<std::string> SplitKey(const std::string& key, char separator);

// Lists for each reference record the positions of its word in the reference.
void FindRefCandidates(std::vector<WordRecord>* records, const std::vector<std::string>& ref);

// The order-keeping assignment of records to their candidate positions with
// the largest gain; unassigned records become GBG. Returns the matched count.
int AlignToReference(std::vector<WordRecord>* records, bool recite);

// Segmented mode: the saved records go first and the current ones move by the
// saved frame offset; at a segment end the offset grows and everything is
// saved for the next call.
struct SegmentStore {
  std::vector<WordRecord> saved;
  int frame_offset = 0;
};
void MergeSegments(SegmentStore* store,
                   std::vector<WordRecord>* records,
                   bool segment_end,
                   int samples_fed);

// Records that start before the choice start stop counting as reference
// words, up to the first that does not.
void DropBeforeChoiceStart(std::vector<WordRecord>* records, int choice_start);

struct ChoiceChain {
  std::vector<int> records;  // record index per chained sentence word
  std::vector<int> words;    // the sentence word each of them matched
  int length = 0;            // bytes of the chained words
  int coverage = 0;          // percent of the sentence's bytes
  int end_frame = 0;
  bool reaches_last_word = false;
};
// The best chain of the sentence's words over the records, or false.
bool MatchChoiceSentence(const std::vector<WordRecord>& records,
                         const std::vector<std::string>& sentence,
                         ChoiceChain* chain);

// The sentence choice: -1 when none is accepted, else the sentence, whose
// chain has then been applied to the records. *choice_start moves as the
// rules say; *matched gets the chain's record count.
int ChooseChoiceSentence(std::vector<WordRecord>* records,
                         const std::vector<std::vector<std::string>>& sentences,
                         int frames,
                         bool last,
                         int* choice_start,
                         int* matched);

// What recite mode accumulates over the calls of one reading.
struct ReciteState {
  int frames = 0;
  int next_ref = 0;
  int hint_mark = 0;  // samples
  int samples_fed = 0;
  std::string text;  // "word:score," entries
  int ref_words = 0;
  int score_total = 0;
  int segment_score = 0;
};

// Words below 23 become GBG; returns the first and last matched index (-1
// when none). In recite mode the matched words and the skipped ones go into
// the recite text.
void DropLowScores(std::vector<WordRecord>* records,
                   const std::vector<std::string>& ref,
                   ReciteState* recite,
                   int* first_matched,
                   int* last_matched);

struct WordListOptions {
  bool english = true;
  int filler_mode = 2;
  bool list_extra = false;
  bool all_extra_frames = false;
  bool word_times = false;
  bool phone_scores = false;
  int matched = 0;
  const WordRecord* filler_word = nullptr;  // one-word texts only
};
struct WordListTotals {
  int64_t sum_score = 0;
  int wd_frm_len = 0;
  int wd_num = 0;
  int mis_wd_num = 0;
  int extra_frm_len = 0;
  bool high_flag = false;
  std::string nbest;   // JSON-escaped entries
  std::string detail;  // "text start end score," per record
};
// The word list (nbest) and the sums the scores come from. Scores of the
// one-word rule are written back into the records.
WordListTotals MakeWordList(std::vector<WordRecord>* records,
                            const std::vector<std::string>& ref,
                            const WordListOptions& options,
                            int first_matched,
                            int last_matched,
                            std::string* log);

// The penalty of matched record i for where it stands: a lone match of a
// two-word text, a first word far into the text, a last word far before its
// end, and a word of two equal phones before a weak or out-of-place word.
struct PlacePenaltyRules {
  // The next word is out of place whenever it is not the next reference
  // word; otherwise only when it skips ahead.
  bool any_next_gap = false;
  // A word of two different phones after a weak word is penalised too.
  bool weak_before = true;
};
int PlacePenalty(const std::vector<WordRecord>& records,
                 int i,
                 int ref_count,
                 int matched,
                 const PlacePenaltyRules& rules);

// Reference words ref[from..to) were not read: each is noted and counted.
void CountSkippedWords(const std::vector<std::string>& ref,
                       int from,
                       int to,
                       WordListTotals* totals,
                       const std::function<void(const std::string&)>& note);

// A matched word of |frames| frames with score |value| after its penalties:
// too low, its frames count as extra; else it adds to the sums.
void CountWord(const WordRecord& w, int value, int frames, WordListTotals* totals);

struct ReadingScores {
  int pron = 0;
  int cont = 0;
  int total = 0;
};
// Pronunciation and continuity of the sums; both 0 when no word counted.
ReadingScores PronAndContinuity(const WordListTotals& totals);
ReadingScores ScoreReading(const WordListTotals& totals, int ref_words);
float LevelOfTotal(int* total);

// True when the reading ends on its last three words, matched and well
// scored, with most of the text read.
bool TailComplete(const std::vector<WordRecord>& records, int matched, int ref_words);

struct StatusInputs {
  int decision = -3;
  int vad_status = 0;
  bool last = false;
  bool end_point = false;
  bool choice = false;
  int total = 1;
  int peak = 0;
};
// The status of a normal (not recite) call.
int NormalStatus(const StatusInputs& in);

// The result text of a normal call, kept below kAssessResultSize: the
// decode log goes first, then whole nbest entries from the end.
struct ResultFields {
  std::string nbest;
  int pron = 0;
  int cont = 0;
  int total = 1;
  float level = 0.0f;
  int sil_tips = 0;
  int speech_frames = 0;
  int nosil_frames = 0;
  int new_sen_idx = -1;
  std::string info;        // empty: no "log" member
  std::string decode_log;  // members, final comma removed
};
std::string FormatAssessResult(const ResultFields& f);
std::string FormatReciteResult(const std::string& nbest,
                               int total,
                               int hint,
                               int frames);

// The decode-log entry of a call.
std::string DecodeLogEntry(int decision,
                           int vad_status,
                           int samples_fed,
                           int count,
                           const std::string& detail,
                           const ReadingScores& scores,
                           int new_sen_idx);

// Appends text to an area of kAssessTextArea bytes; false when it does not
// fit (the area is then unchanged).
bool AppendToArea(std::string* area, const std::string& text);
std::string JsonEscaped(const std::string& text);
std::string StringPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace mirabel

#endif  // SPEECH_ENGINE_LEXICON_ASSESS_SCORE_H_
