/*
 * Turns the best path of a speech search into word scores, word lists and the body of a JSON
 * result. MakeWordRecords folds path segments into WordRecords, PenaliseWords lowers doubtful
 * scores, and AlignToReference or the choice-sentence functions tie records to positions in the
 * expected text. MakeWordList then sums scores, frames and missed words into WordListTotals, which
 * ScoreReading turns into final scores for the formatters. The shared state is the record vector,
 * edited in place, where a negative ref_index marks a filler word. FindRefCandidates has to run
 * before AlignToReference, which reads the candidates it leaves, and frame numbers stay local to a
 * segment until MergeSegments shifts them.
 */
#include "lexicon/assess_score.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "base/resource_section.h"
#include "base/text_utils.h"
#include "search/search_result.h"

namespace mirabel {

namespace {

// The underscores on both sides of a name let IsEnglishVowel find it with one substring search, so
// a new entry needs its fence on both ends.
const char kEnglishVowels[] = "_UW_AO_AY_EY_OY_UH_ER_AA_IH_AH_OW_AW_AE_IY_EH_";
// Entries lack the final character of the phone name, which IsChineseFinal strips before
// comparing.
const char* const kChineseFinals[] = {
    "a_T",  "e_T",  "o_T",  "u_T",  "v_T",  "an_T",  "au_T",  "ai_T",  "ua_T",
    "en_T", "ei_T", "ie_T", "ue_T", "in_T", "iu_T",  "on_T",  "uo_T",  "ui_T",
    "un_T", "ong_T", "eng_T", "ing_T", "ang_T"};

}  // namespace

// Start, end, score and phones stay as they were, so the record still takes up its time on the
// path. Callers that want those cleared do it themselves, as DropLowScores does with the score.
void MakeGbg(WordRecord* r) {
  CopyText(r->text, sizeof r->text, "GBG");
  r->ref_index = -1;
  r->sentence_index = -1;
  r->matched = false;
}

namespace {

int VowelCount(const WordRecord& r) {
  int n = 0;
  for (int i = 0; i < r.phone_count && i < kMaxWordPhones; ++i)
    n += IsEnglishVowel(r.phones[i].name);
  return n;
}

}  // namespace

std::string StringPrintf(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  // The return value is the full length needed, even when the buffer was too small, so it decides
  // between the short path and the exact-size second pass.
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0)
    return "";
  if (static_cast<size_t>(n) < sizeof buffer)
    return std::string(buffer, static_cast<size_t>(n));
  // One byte more than the text, because vsnprintf also writes a terminator; the resize below
  // takes it off again.
  std::string big(static_cast<size_t>(n) + 1, '\0');
  // The first vsnprintf used up the argument list, so it has to be started afresh before the
  // second pass.
  va_start(args, format);
  std::vsnprintf(&big[0], big.size(), format, args);
  va_end(args);
  big.resize(static_cast<size_t>(n));
  return big;
}


bool IsEnglishVowel(const char* name) {
  if (!name || std::strlen(name) != 2)
    return false;
  // "AH" becomes "_AH_". Without the fences a pair of letters could match part of a neighbouring
  // entry. The length check above keeps name[1] in range.
  const char probe[] = {'_', name[0], name[1], '_', 0};
  return std::strstr(kEnglishVowels, probe) != nullptr;
}

// Compares all but the last character, whatever that character is: "ang_T1" matches "ang_T", while
// a bare "ang_T" is cut to "ang_" and fails.
bool IsChineseFinal(const char* name) {
  const size_t n = name ? std::strlen(name) : 0;
  if (n < 2)
    return false;
  const std::string base(name, n - 1);
  for (const char* f : kChineseFinals) {
    if (base == f)
      return true;
  }
  return false;
}

std::string JsonEscaped(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// All or nothing: text that does not fit leaves the area untouched, so no entry is ever cut in
// half. A shorter text may still be accepted after a longer one was refused.
bool AppendToArea(std::string* area, const std::string& text) {
  if (area->size() + text.size() > kAssessTextArea)
    return false;
  *area += text;
  return true;
}

// Phones gather in current until a segment with text arrives; that segment is the last phone of
// its word and closes the record. Silence and words without a known marker throw the gathered
// phones away. ends_with_ref tells whether the last segment that carried text was a :REF word, as
// segments without text leave it alone.
std::vector<WordRecord> MakeWordRecords(const SearchResult& path,
                                        const PhoneList& phones,
                                        bool* ends_with_ref,
                                        const WordRecordRules& rules) {
  std::vector<WordRecord> records;
  *ends_with_ref = false;
  WordRecord current;
  int phone_total = 0;  // phones of the word in progress, past the cap too
  double confidence_sum = 0.0;
  double weighted = 0.0;  // sum of phone frames x confidence
  int word_start = -1;
  int acoustic = 0;
  const auto add_phone = [&](const PathSegment& s) {
    if (word_start < 0)
      word_start = s.first_frame;
    // These sums run before the cap check, so phones beyond kMaxWordPhones still count in the
    // word's score and acoustic sum although their details are not stored.
    acoustic += s.score;
    confidence_sum += s.confidence;
    weighted += static_cast<double>(s.last_frame - s.first_frame + 1) * s.confidence;
    ++phone_total;
    if (current.phone_count >= kMaxWordPhones)
      return;
    PhoneScore& p = current.phones[current.phone_count++];
    p.id = s.centre;
    const char* name =
        (s.centre > 0 && s.centre < phones.count && phones.names) ? phones.names[s.centre] : "";
    CopyText(p.name, sizeof p.name, name ? name : "");
    p.score = static_cast<int>(s.confidence * 100.0f);
    p.start = s.first_frame;
    p.end = s.last_frame;
  };
  // Has to follow each word or silence, otherwise the next word would inherit the start frame and
  // sums of this one.
  const auto restart = [&] {
    current = WordRecord();
    phone_total = 0;
    confidence_sum = 0.0;
    weighted = 0.0;
    word_start = -1;
    acoustic = 0;
  };
  // The first segment is the path's start, not a phone.
  for (int i = 1; i < path.segment_count; ++i) {
    const PathSegment& s = path.segments[i];
    if (!s.text[0]) {
      add_phone(s);
      continue;
    }
    if (IsSilenceText(s.text)) {
      *ends_with_ref = false;
      restart();
      continue;
    }
    const char* ref = std::strstr(s.text, ":REF");
    // Without a label_ref to give them, :TAG words are not recognised and are dropped like
    // unmarked ones.
    const char* tag = rules.label_ref >= 0 ? std::strstr(s.text, ":TAG") : nullptr;
    const bool gbg = std::strstr(s.text, ":GBG") != nullptr;
    *ends_with_ref = ref != nullptr;
    if (!ref && !tag && !gbg) {
      restart();
      continue;
    }
    add_phone(s);
    // Past max_records the loop goes on without storing, so ends_with_ref still describes the end
    // of the whole path.
    if (static_cast<int>(records.size()) < rules.max_records) {
      WordRecord w = current;
      w.start = word_start;
      w.end = s.last_frame;
      w.acoustic_sum = acoustic;
      if (ref || tag) {
        const char* end = ref ? ref : tag;
        // Only the part before the marker is the word: "cat:REF__3^^1" gives the text "cat",
        // reference index 3 and sentence 1.
        CopyText(w.text, sizeof w.text, std::string(s.text, end).c_str());
        w.ref_index = rules.label_ref;
        w.sentence_index = 0;
        if (ref) {
          // The search starts at the marker, so underscores inside the word itself cannot be taken
          // for the index. atoi stops at the "^^" that follows the number.
          const char* index = std::strstr(ref, "__");
          w.ref_index = index ? std::atoi(index + 2) : 0;
          const char* sentence = rules.sentence_index ? std::strstr(ref, "^^") : nullptr;
          w.sentence_index = sentence ? std::atoi(sentence + 2) : 0;
        }
        // Weighing by frames lets long phones count more. Phones of 10 frames at 0.5 and 30 frames
        // at 0.75 give 100 * 27.5 / 40, cut to 68; the plain mean of the two is 62.
        if (rules.weigh_by_frames) {
          const int frames = w.end - w.start + 1;
          w.score = frames > 0 ? static_cast<int>(100.0 * weighted / frames) : 0;
        } else {
          w.score = static_cast<int>(confidence_sum / phone_total * 100.0);
        }
      } else {
        MakeGbg(&w);
        w.phone_count = 0;
      }
      records.push_back(w);
    }
    restart();
  }
  return records;
}

// Works on reference words scoring at least 60, in two steps: weak phones first, then a comparison
// with the check path if there is one. Each word is judged on its own, so the backward walk
// affects only the order of the log lines.
void PenaliseWords(std::vector<WordRecord>* records,
                   const SearchResult* check,
                   const PenaltyRules& rules,
                   std::string* log) {
  // Cumulative scores of the check path, segment by segment.
  std::vector<long> cumulative;
  if (check) {
    long sum = 0;
    for (int i = 0; i < check->segment_count; ++i) {
      sum += check->segments[i].score;
      cumulative.push_back(sum);
    }
  }
  for (auto it = records->rbegin(); it != records->rend(); ++it) {
    WordRecord& w = *it;
    if (w.ref_index < 0 || w.ref_index == rules.skip_ref || w.score < 60)
      continue;
    const int n = std::min(w.phone_count, kMaxWordPhones);
    if (n <= 0)
      continue;
    double b = 0.0;
    bool strong_vowels = true;
    for (int i = 0; i < n; ++i) {
      const PhoneScore& p = w.phones[i];
      const bool last = i == n - 1;
      // The tests add up. A last phone at 20 after one at 25 costs 1.5 for being under 23 and 1.0
      // for the weak pair, then the weight for being under 75 on top.
      if (p.score < 23)
        b += last ? 1.5 : 1.0;
      if (i > 0 && p.score <= 30 && w.phones[i - 1].score <= 30)
        b += last ? 1.0 : 0.5;
      if (p.score < 75) {
        if (IsEnglishVowel(p.name)) {
          b += rules.weak_vowel;
          strong_vowels = false;
        } else if (rules.chinese_finals && IsChineseFinal(p.name)) {
          b += 1.0;
        } else if (rules.weak_other > 0.0) {
          b += rules.weak_other;
        }
      }
    }
    // strong_vowels also stays true for a word without English vowels, so such a word gets the
    // relief too.
    if (rules.strong_vowel_relief && strong_vowels && b >= 0.5)
      b -= 0.5;
    const int original = w.score;
    // Short words lose more per weak phone because of 1.2 / n. With a score of 80, four phones and
    // b = 1 the loss is (0.667 + 0.35 + 0.3) * 4 = 5.27, leaving 74.
    w.score = static_cast<int>(w.score - (w.score / 120.0 + 0.35 + 1.2 / n) * b * 4.0);
    // cumulative is empty when check is null or has no segments, so this test also guards the
    // reads through check below.
    if (w.score < 60 || cumulative.empty())
      continue;
    int at_end = -1, before_start = -1;
    // Looks for the check segments that end exactly on the word's last frame and on the frame
    // before its start. The early break relies on last_frame not falling along the path.
    for (int i = check->segment_count - 1; i >= 0; --i) {
      const PathSegment& s = check->segments[i];
      if (s.last_frame == w.end)
        at_end = i;
      if (s.last_frame == w.start - 1)
        before_start = i;
      if (s.last_frame < w.start - 1)
        break;
    }
    if (at_end < 0 || before_start < 0 || w.frames() <= 0)
      continue;
    // The difference of the two running sums is the check path's score over the word's own frames.
    // With 5000 there, an acoustic_sum of 3000 and 40 frames, diff is 50 per frame.
    const int diff = static_cast<int>((cumulative[static_cast<size_t>(at_end)] - w.acoustic_sum -
                                       cumulative[static_cast<size_t>(before_start)]) /
                                      static_cast<long>(w.frames()));
    if (diff > 30) {
      // With slope 0.074 and offset 2.2, a diff of 50 takes off 3.7 - 2.2 = 1.5 points. The sign
      // test keeps other slopes and offsets from raising the score, and diff_cap bounds the loss.
      const double c = diff * rules.diff_slope - rules.diff_offset;
      if (c >= 0.0)
        w.score = static_cast<int>(w.score - std::min(c, rules.diff_cap));
    }
    if (log)
      *log += StringPrintf("check=%s,diff=%d ori=%d new=%d\n", w.text, diff, original, w.score);
  }
}

// A preset for PenaliseWords; strict raises the weights and the cap. A weak_other of 0 switches
// off the charge for weak phones that are neither vowels nor finals. Rules not set here keep the
// defaults of PenaltyRules.
void PenaliseDurations(std::vector<WordRecord>* records,
                       const SearchResult* check,
                       bool strict,
                       std::string* log) {
  PenaltyRules rules;
  rules.weak_vowel = strict ? 1.5 : 1.0;
  rules.weak_other = strict ? 1.0 : 0.0;
  rules.chinese_finals = true;
  rules.diff_slope = strict ? 0.09 : 0.074;
  rules.diff_offset = strict ? 2.7 : 2.2;
  rules.diff_cap = strict ? 25.0 : 20.0;
  PenaliseWords(records, check, rules, log);
}

// Empty pieces are skipped, so "a,,b" split at ',' gives two words. A piece is cut to
// kSplitFieldSize - 1 bytes, and splitting stops after kMaxRefWords words.
std::vector<std::string> SplitKey(const std::string& key, char separator) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < key.size() && static_cast<int>(words.size()) < kMaxRefWords) {
    const size_t next = key.find(separator, i);
    const size_t end = next == std::string::npos ? key.size() : next;
    if (end > i)
      words.push_back(key.substr(i, std::min<size_t>(end - i, kSplitFieldSize - 1)));
    i = end + 1;
  }
  return words;
}

void FindRefCandidates(std::vector<WordRecord>* records, const std::vector<std::string>& ref) {
  for (WordRecord& w : *records) {
    w.candidates.clear();
    if (w.ref_index < 0)
      continue;
    // A word that occurs several times in the reference gets all its positions in rising order, up
    // to kMaxWordCandidates. Choosing between them is left to AlignToReference.
    for (size_t p = 0; p < ref.size() && w.candidates.size() < kMaxWordCandidates; ++p) {
      if (ref[p] == w.text)
        w.candidates.push_back(static_cast<int>(p));
    }
  }
}

// Finds the chain of records with the highest total gain whose reference positions strictly rise.
// Each cell pairs a record with one candidate position and holds the best sum of a chain ending
// there. Records off the winning chain become fillers, so the remaining ref_index values rise from
// record to record. Returns the number of records on the chain.
int AlignToReference(std::vector<WordRecord>* records, bool recite) {
  struct Cell {
    int record;
    int position;
    long sum;
    int back;  // index into cells, -1 at a chain start
  };
  std::vector<Cell> cells;
  for (int i = 0; i < static_cast<int>(records->size()); ++i) {
    const WordRecord& w = (*records)[static_cast<size_t>(i)];
    if (w.ref_index < 0 || (recite && w.score < 50))
      continue;
    // Well-spoken words earn a bonus for length, which favours them over short, easily confused
    // ones: "cat" at 80 gains 80 + 4 * 3 = 92, but at 70 just 70.
    const long gain =
        w.score + (w.score > 70 ? 4 * static_cast<long>(std::strlen(w.text)) : 0);
    // Fixed before this record adds cells, so that two candidate positions of the same record
    // cannot be chained together.
    const size_t earlier = cells.size();
    for (int position : w.candidates) {
      long best = -1;
      int back = -1;
      for (size_t c = 0; c < earlier; ++c) {
        const Cell& e = cells[c];
        // When reciting, a chain may pass over at most one reference word: from position 3 it can
        // go on to 4 or 5.
        if (e.position >= position || (recite && position - e.position > 2))
          continue;
        if (e.sum > best) {
          best = e.sum;
          back = static_cast<int>(c);
        }
      }
      if (back < 0) {
        // A recited chain also has to begin at one of the first two reference words; a candidate
        // further on without a predecessor is dropped.
        if (recite && position > 1)
          continue;
        cells.push_back({i, position, gain, -1});
      } else {
        cells.push_back({i, position, gain + best, back});
      }
    }
  }
  int best = -1;
  for (size_t c = 0; c < cells.size(); ++c) {
    if (best < 0 || cells[c].sum > cells[static_cast<size_t>(best)].sum)
      best = static_cast<int>(c);
  }
  std::vector<int> chosen(records->size(), -1);
  int matched = 0;
  for (int c = best; c >= 0; c = cells[static_cast<size_t>(c)].back) {
    chosen[static_cast<size_t>(cells[static_cast<size_t>(c)].record)] =
        cells[static_cast<size_t>(c)].position;
    ++matched;
  }
  for (size_t i = 0; i < records->size(); ++i) {
    WordRecord& w = (*records)[i];
    if (chosen[i] >= 0) {
      w.ref_index = chosen[i];
      w.matched = true;
    } else {
      MakeGbg(&w);
    }
  }
  return matched;
}

// Records come in with frames counted from the start of the current segment and leave with frames
// counted from the start of the stream, after the saved words of earlier segments. While the
// segment is open, store is left unchanged, so newer results for it can be merged again without
// doubling words.
void MergeSegments(SegmentStore* store,
                   std::vector<WordRecord>* records,
                   bool segment_end,
                   int samples_fed) {
  std::vector<WordRecord> merged = store->saved;
  for (WordRecord w : *records) {
    if (static_cast<int>(merged.size()) >= kMaxWordRecords)
      break;
    w.start += store->frame_offset;
    w.end += store->frame_offset;
    for (int i = 0; i < w.phone_count; ++i) {
      w.phones[i].start += store->frame_offset;
      w.phones[i].end += store->frame_offset;
    }
    merged.push_back(w);
  }
  if (segment_end) {
    // A frame is 160 samples, so 16000 samples move the next segment on by 100 frames. It has to
    // come after the loop above, which still needs the old offset.
    store->frame_offset += samples_fed / 160;
    store->saved = merged;
  }
  *records = std::move(merged);
}

// Relies on records being in time order: the first reference word at or after choice_start ends
// the scan. Fillers are passed over without looking at their start.
void DropBeforeChoiceStart(std::vector<WordRecord>* records, int choice_start) {
  for (WordRecord& w : *records) {
    if (w.ref_index < 0)
      continue;
    if (w.start >= choice_start)
      break;
    MakeGbg(&w);
  }
}

// Finds the chain of sentence words, in order, that covers the most bytes of the sentence, where
// both words and records may be skipped. Returns false and leaves chain untouched when no word
// matches. Words beyond the first 200 count neither as matches nor in the coverage.
bool MatchChoiceSentence(const std::vector<WordRecord>& records,
                         const std::vector<std::string>& sentence,
                         ChoiceChain* chain) {
  const size_t words = std::min<size_t>(sentence.size(), 200);
  const auto usable = [&](size_t r, size_t word) {
    const WordRecord& w = records[r];
    return w.ref_index >= 0 && w.score > 50 && sentence[word] == w.text;
  };
  const auto first_from = [&](size_t from, size_t word) -> int {
    for (size_t r = from; r < records.size(); ++r) {
      if (usable(r, word))
        return static_cast<int>(r);
    }
    return -1;
  };
  // A chain is known by its last record and word; of chains that end alike
  // only the longest can become the best, so one state per end is enough.
  struct State {
    int length;
    int back;  // index into states
    int record;
    int word;
  };
  std::vector<State> states;
  std::map<std::pair<int, int>, int> by_end;
  int total_bytes = 0;
  for (size_t i = 0; i < words; ++i) {
    const int bytes = static_cast<int>(sentence[i].size());
    total_bytes += bytes;
    // New states wait in fresh until the round ends, so a sentence word cannot follow itself.
    const size_t before = states.size();
    std::vector<State> fresh;
    const int start = first_from(0, i);
    if (start >= 0)
      fresh.push_back({bytes, -1, start, static_cast<int>(i)});
    for (size_t s = 0; s < before; ++s) {
      // Taking the first usable record after the chain's end is enough, since an earlier end
      // leaves the most records for later words.
      const int next = first_from(static_cast<size_t>(states[s].record) + 1, i);
      if (next >= 0)
        fresh.push_back({states[s].length + bytes, static_cast<int>(s), next, static_cast<int>(i)});
    }
    for (const State& f : fresh) {
      const auto key = std::make_pair(f.record, f.word);
      auto found = by_end.find(key);
      if (found == by_end.end()) {
        by_end[key] = static_cast<int>(states.size());
        states.push_back(f);
      } else if (states[static_cast<size_t>(found->second)].length < f.length) {
        // Overwriting is harmless to back links: a state for word i can only have been added in
        // this round, and nothing points back to it yet.
        states[static_cast<size_t>(found->second)] = f;
      }
    }
  }
  int best = -1;
  for (size_t s = 0; s < states.size(); ++s) {
    if (best < 0) {
      best = static_cast<int>(s);
      continue;
    }
    const State& b = states[static_cast<size_t>(best)];
    const State& c = states[s];
    // Equal lengths go to the chain that ends at the earlier record.
    if (c.length > b.length || (c.length == b.length && c.record < b.record))
      best = static_cast<int>(s);
  }
  if (best < 0 || total_bytes <= 0)
    return false;
  *chain = ChoiceChain();
  const State& b = states[static_cast<size_t>(best)];
  chain->length = b.length;
  chain->coverage = b.length * 100 / total_bytes;
  chain->end_frame = records[static_cast<size_t>(b.record)].end;
  chain->reaches_last_word = b.word == static_cast<int>(words) - 1;
  // Back links run from the last word to the first, so inserting at the front puts both lists in
  // spoken order.
  for (int s = best; s >= 0; s = states[static_cast<size_t>(s)].back) {
    chain->records.insert(chain->records.begin(), states[static_cast<size_t>(s)].record);
    chain->words.insert(chain->words.begin(), states[static_cast<size_t>(s)].word);
  }
  return true;
}

// Decides whether one of the sentences has been read. Returns its index and marks its words in
// records, or returns -1 with matched set to 0 and the records unchanged. choice_start moves to
// the end of an accepted sentence, so that words before it can be dropped later.
int ChooseChoiceSentence(std::vector<WordRecord>* records,
                         const std::vector<std::vector<std::string>>& sentences,
                         int frames,
                         bool last,
                         int* choice_start,
                         int* matched) {
  struct Candidate {
    int sentence;
    ChoiceChain chain;
  };
  std::vector<Candidate> kept;
  for (size_t s = 0; s < sentences.size() && s < kMaxChoiceSentences; ++s) {
    ChoiceChain chain;
    if (!MatchChoiceSentence(*records, sentences[s], &chain) || chain.coverage < 61)
      continue;
    Candidate c{static_cast<int>(s), chain};
    bool placed = false;
    for (Candidate& k : kept) {
      // Of candidates that end on the same frame, just the one with the higher coverage is kept,
      // and the earlier sentence wins a tie.
      if (k.chain.end_frame == chain.end_frame) {
        if (chain.coverage > k.chain.coverage)
          k = c;
        placed = true;
        break;
      }
    }
    if (placed)
      continue;
    auto at = std::find_if(kept.begin(), kept.end(), [&](const Candidate& k) {
      return k.chain.end_frame > chain.end_frame;
    });
    kept.insert(at, c);
    // Keeps the two that end earliest. The first is the one to accept; the second merely shows
    // that a match with a later end exists.
    if (kept.size() > 2)
      kept.pop_back();
  }
  *matched = 0;
  if (kept.empty()) {
    // With no candidate the start follows the stream at a distance of 1000 frames, so old speech
    // does not stay in the search.
    if (frames - *choice_start >= 1000)
      *choice_start = frames - 1000;
    return -1;
  }
  const Candidate& first = kept.front();
  // A match that reaches the last word waits 15 frames in case more follows. An incomplete one
  // waits 300 frames, or until a second candidate appears. last accepts at once.
  const int since = frames - first.chain.end_frame;
  const bool accepted = last || (first.chain.reaches_last_word && since >= 15) ||
                        (!first.chain.reaches_last_word && (since >= 300 || kept.size() == 2));
  if (!accepted)
    return -1;
  *choice_start = first.chain.end_frame;
  std::vector<int> position(records->size(), -1);
  for (size_t i = 0; i < first.chain.records.size(); ++i)
    position[static_cast<size_t>(first.chain.records[i])] = first.chain.words[i];
  for (size_t r = 0; r < records->size(); ++r) {
    WordRecord& w = (*records)[r];
    if (position[r] >= 0) {
      w.ref_index = position[r];
      w.sentence_index = first.sentence;
      w.matched = true;
    } else if (w.ref_index >= 0) {
      // Unlike MakeGbg, this keeps the text of the word that was left out.
      w.ref_index = -1;
      w.matched = false;
    }
  }
  *matched = static_cast<int>(first.chain.records.size());
  return first.sentence;
}

// Turns words under 23 into fillers with score 0 and reports the first and last reference words
// that remain, or -1 for both. With recite set it also adds to the running text and score there,
// so passing the same records twice counts them twice.
void DropLowScores(std::vector<WordRecord>* records,
                   const std::vector<std::string>& ref,
                   ReciteState* recite,
                   int* first_matched,
                   int* last_matched) {
  *first_matched = *last_matched = -1;
  for (size_t i = 0; i < records->size(); ++i) {
    WordRecord& w = (*records)[i];
    if (w.score < 23) {
      MakeGbg(&w);
      w.score = 0;
      continue;
    }
    if (w.ref_index < 0)
      continue;
    if (*first_matched < 0)
      *first_matched = static_cast<int>(i);
    *last_matched = static_cast<int>(i);
    if (!recite)
      continue;
    recite->segment_score += w.score;
    // Reference words jumped over are written with score 0. If next_ref is 2 and this word is at
    // 4, words 2 and 3 get ":0," first.
    for (int k = recite->next_ref; k < w.ref_index && k < static_cast<int>(ref.size()); ++k)
      AppendToArea(&recite->text, JsonEscaped(ref[static_cast<size_t>(k)]) + ":0,");
    AppendToArea(&recite->text, JsonEscaped(w.text) + StringPrintf(":%d,", w.score));
    // Converted from frames to samples, at 160 samples a frame; max keeps the mark from moving
    // back.
    recite->hint_mark = std::max(recite->hint_mark, w.end * 160);
    recite->next_ref = w.ref_index + 1;
  }
}

namespace {

// Appends one nbest entry (ending in ';') when it fits the area.
void AppendWordEntry(std::string* nbest, const std::string& text, const WordRecord* w,
                     const WordListOptions& o) {
  std::string entry = JsonEscaped(text);
  if (!w)
    entry += o.word_times ? ":0,0,0;" : ":0;";
  else if (o.word_times)
    entry += StringPrintf(":%d,%.2f,%.2f;", w->score, w->start / 100.0, w->end / 100.0);
  else
    entry += StringPrintf(":%d;", w->score);
  if (w && o.phone_scores) {
    // Takes off the ';' so that the phones join the same entry, as in "cat:80,K:70,AE:85,T:90;",
    // and puts it back after them.
    entry.pop_back();
    for (int i = 0; i < std::min(w->phone_count, kMaxWordPhones); ++i)
      entry += "," + JsonEscaped(w->phones[i].name) + StringPrintf(":%d", w->phones[i].score);
    entry += ";";
  }
  AppendToArea(nbest, entry);
}

}  // namespace

// Walks the records once to build both texts and the totals. Scores in nbest leave out the place
// penalty, which affects the totals alone. Pass records in which ref_index rises, as
// AlignToReference leaves them, so that gaps between neighbours are the missed words.
WordListTotals MakeWordList(std::vector<WordRecord>* records,
                            const std::vector<std::string>& ref,
                            const WordListOptions& o,
                            int first_matched,
                            int last_matched,
                            std::string* log) {
  WordListTotals t;
  const int count = static_cast<int>(records->size());
  const int ref_count = static_cast<int>(ref.size());
  int previous_ref = -1;
  const auto skipped = [&](const std::string& word) {
    AppendWordEntry(&t.nbest, word, nullptr, o);
  };
  for (int i = 0; i < count; ++i) {
    WordRecord& w = (*records)[static_cast<size_t>(i)];
    const std::string line = StringPrintf("%s %d %d %d", w.text, w.start, w.end, w.score);
    if (log)
      *log += line + "\n";
    AppendToArea(&t.detail, JsonEscaped(line) + ",");
    // Skipping here also leaves previous_ref as it was, so the reference word of such a record is
    // later counted as missed.
    const int frames = w.frames();
    if (frames <= 0)
      continue;  // a word without frames has no duration to weigh
    if (w.ref_index < 0) {
      if (o.list_extra)
        AppendToArea(&t.nbest, JsonEscaped(w.text) + StringPrintf(":%d,", w.score));
      // Without all_extra_frames, fillers before the first or after the last matched word are
      // free; those between them lower the continuity.
      if (o.all_extra_frames || (i >= first_matched && i <= last_matched))
        t.extra_frm_len += frames;
      continue;
    }
    const WordRecord* filler = o.filler_word;
    if (ref_count == 1 && o.english && filler && filler->ref_index >= 1 && w.score >= 60 &&
        filler->score >= 60 && o.filler_mode == 2) {
      // Has to look at the score before the reduction below, which can bring it under 80.
      if (w.score >= 80)
        t.high_flag = true;
      // A filler with more vowels than the expected word suggests that something longer was said.
      // One extra vowel turns 62 into 52 (37.2 + 15), and two or more turn 90 into 55.
      const int k = VowelCount(*filler) - VowelCount(w);
      if (k == 1)
        w.score = static_cast<int>(w.score * 0.6 + 15);
      else if (k >= 2)
        w.score = static_cast<int>(w.score * 0.5 + 10);
    }
    const int q =
        o.filler_mode == 2 ? PlacePenalty(*records, i, ref_count, o.matched, PlacePenaltyRules())
                           : 0;
    CountSkippedWords(ref, previous_ref + 1, w.ref_index, &t, skipped);
    // max keeps a word at an earlier position from moving the mark back, which would count the
    // words after it as missed twice.
    previous_ref = std::max(previous_ref, w.ref_index);
    AppendWordEntry(&t.nbest, w.text, &w, o);
    int v = w.score - q;
    // Two-phone words without a vowel are raised in the totals: 52 becomes 72. The limit of 70
    // keeps the result at 98 or less.
    if (o.english && w.phone_count == 2 && !IsEnglishVowel(w.phones[0].name) &&
        !IsEnglishVowel(w.phones[1].name) && v <= 70)
      v = static_cast<int>(v * 1.4);
    CountWord(w, v, frames, &t);
  }
  // Counts the reference words after the last one heard; with no words heard it is the whole
  // reference.
  CountSkippedWords(ref, previous_ref + 1, ref_count, &t, skipped);
  // Drops the separator after the last entry.
  if (!t.nbest.empty())
    t.nbest.pop_back();
  if (log)
    *log += StringPrintf("total:wdNum=%d,wdFrmLen=%d,misWdNum=%d,extraFrmLen=%d\n", t.wd_num,
                   t.wd_frm_len, t.mis_wd_num, t.extra_frm_len);
  return t;
}

// Adds up penalties for words in unlikely places; the sum may exceed the word's score, and
// CountWord then treats its frames as extra. In a reference of five words, a last record at
// position 2 costs 45, since two words after it are missing.
int PlacePenalty(const std::vector<WordRecord>& records,
                 int i,
                 int ref_count,
                 int matched,
                 const PlacePenaltyRules& rules) {
  const int count = static_cast<int>(records.size());
  const WordRecord& w = records[static_cast<size_t>(i)];
  int q = 0;
  if (ref_count == 2 && matched == 1)
    q += 45;
  if (i == 0 && w.ref_index >= 2)
    q += 45;
  if (i == count - 1 && w.ref_index < ref_count - 2)
    q += 45;
  if (w.phone_count == 2) {
    const bool same = std::strcmp(w.phones[0].name, w.phones[1].name) == 0;
    if (i != count - 1 && same) {
      const WordRecord& next = records[static_cast<size_t>(i + 1)];
      const int gap = next.ref_index - w.ref_index;
      // A filler after the word has ref_index -1, so gap is negative. any_next_gap counts that as
      // a break, while the other rule sees just forward jumps and a weak next score.
      if (next.score < 40 || (rules.any_next_gap ? gap != 1 : gap > 1))
        q += 50;
    }
    if (rules.weak_before && i != 0 && !same && records[static_cast<size_t>(i - 1)].score < 40)
      q += 50;
  }
  return q;
}

void CountSkippedWords(const std::vector<std::string>& ref,
                       int from,
                       int to,
                       WordListTotals* t,
                       const std::function<void(const std::string&)>& note) {
  for (int k = from; k < to && k < static_cast<int>(ref.size()); ++k) {
    note(ref[static_cast<size_t>(k)]);
    // Counted in bytes, like wd_num in CountWord, so that PronAndContinuity can divide one by the
    // other.
    t->mis_wd_num += static_cast<int>(ref[static_cast<size_t>(k)].size());
  }
}

void CountWord(const WordRecord& w, int value, int frames, WordListTotals* t) {
  // A value this low counts as not having read the word: its frames go to the extra speech and it
  // adds nothing to the word length.
  if (value <= 25) {
    t->extra_frm_len += frames;
  } else {
    t->sum_score += static_cast<int64_t>(value) * frames;
    t->wd_frm_len += frames;
    t->wd_num += static_cast<int>(std::strlen(w.text));
  }
}

// Pronunciation is the mean value per frame. Continuity compares the word frames with those
// expected had nothing been missed, plus half the extra frames. With 200 word frames, 10 bytes
// read, 5 missed and 100 extra frames it is 100 * 200 / (200 + 100 + 50) = 57. The guards keep
// both divisors above zero; without words the defaults of ReadingScores stand.
ReadingScores PronAndContinuity(const WordListTotals& t) {
  ReadingScores s;
  if (t.wd_num >= 1 && t.wd_frm_len > 0) {
    s.pron = static_cast<int>(t.sum_score / t.wd_frm_len);
    const double len = t.wd_frm_len;
    s.cont = static_cast<int>(100.0 * len /
                              (len + len * t.mis_wd_num / t.wd_num + 0.5 * t.extra_frm_len));
  }
  return s;
}

// The lower the continuity, the more it weighs in the total, so clear speech cannot make up for
// skipped text. Pronunciation 80 with continuity 57 gives 24 + 39.9, cut to 63. A one-word
// reference uses the pronunciation alone.
ReadingScores ScoreReading(const WordListTotals& t, int ref_words) {
  ReadingScores s = PronAndContinuity(t);
  if (s.cont >= 80)
    s.total = static_cast<int>(0.7 * s.pron + 0.3 * s.cont);
  else if (s.cont >= 60)
    s.total = static_cast<int>(0.6 * s.pron + 0.4 * s.cont);
  else if (s.cont >= 30)
    s.total = static_cast<int>(0.3 * s.pron + 0.7 * s.cont);
  else
    s.total = static_cast<int>(0.1 * s.pron + 0.9 * s.cont);
  if (ref_words == 1)
    s.total = s.pron;
  return s;
}

// Also changes the caller's value: a total of exactly 0 becomes 1.
float LevelOfTotal(int* total) {
  const int t = *total;
  if (t < 30) {
    if (t == 0)
      *total = 1;
    return 1.0f;
  }
  const struct {
    int below;
    float level;
  } kLevels[] = {{40, 1.5f}, {50, 2.0f}, {60, 2.5f}, {70, 3.0f},
                 {80, 3.5f}, {90, 4.0f}, {95, 4.5f}};
  // Bounds are exclusive and tested in rising order: 39 gives 1.5, 40 gives 2.0, and 95 or more
  // falls through to 5.0.
  for (const auto& l : kLevels) {
    if (t < l.below)
      return l.level;
  }
  return 5.0f;
}

// True when a few words were missed but the reading clearly reached the end. With the limit of 84
// percent the shortest reference that can pass has 7 words, 6 of them matched.
bool TailComplete(const std::vector<WordRecord>& records, int matched, int ref_words) {
  if (matched < 4 || matched >= ref_words || matched < 0.84 * ref_words)
    return false;
  int i = static_cast<int>(records.size()) - 1;
  // Fillers after the last reference word are ignored, but one among the last three words fails
  // the test below, as its ref_index is negative.
  while (i >= 0 && records[static_cast<size_t>(i)].ref_index < 0)
    --i;
  if (i < 2)
    return false;
  for (int k = 0; k < 3; ++k) {
    const WordRecord& w = records[static_cast<size_t>(i - k)];
    if (w.ref_index != ref_words - 1 - k || w.score < 70)
      return false;
  }
  return true;
}

// The order of the tests is the priority: voice detection comes before the end point, and that
// before the decision. Decision 3 is handled as 4.
int NormalStatus(const StatusInputs& in) {
  int status;
  if (in.decision < 0) {
    status = -30;
  } else {
    const int decision = in.decision == 3 ? 4 : in.decision;
    if (in.vad_status == 2 || in.vad_status == 3)
      status = 1;
    else if (!in.last && in.end_point)
      status = 2;
    else if (decision == 4 || decision == 5)
      status = decision;
    else
      status = in.last ? 6 : 3;
    // Looks at the decision and not at status, so it also replaces a 1 or 2 set above.
    if (in.choice && !in.last && (decision == 4 || decision == 5))
      status = -30;
  }
  // Comes last and so overrides the statuses above. A total of 1 counts as nothing scored, since
  // LevelOfTotal turns 0 into 1.
  if (!in.choice && in.total <= 1 && in.peak < 2000)
    status = -4;
  return status;
}

std::string DecodeLogEntry(int decision,
                           int vad_status,
                           int samples_fed,
                           int count,
                           const std::string& detail,
                           const ReadingScores& scores,
                           int new_sen_idx) {
  const int calls = count > 0 ? samples_fed / count : 0;
  // detail is joined outside the format strings, so a percent sign in a word is not read as a
  // conversion. It has to be JSON-escaped already, as MakeWordList leaves it.
  return StringPrintf("\"ret_status\":\"ret=%d,retVad=%d\",\t\t\t\t\"detailScore_%d\":\"", decision,
                vad_status, calls) +
         detail +
         StringPrintf(", pron_socre:%d, cont_score:%d, total_score:%d, newSenIdx:%d\",", scores.pron,
                scores.cont, scores.total, new_sen_idx);
}

namespace {

std::string NormalText(const ResultFields& f, const std::string& nbest, const std::string& log) {
  // Without info the log is left out as well. Both forms are members without the enclosing braces,
  // and frames are divided by 100 to give seconds.
  if (f.info.empty()) {
    return "\"nbest\":[\"" + nbest +
           StringPrintf("\"],\"pron_score\":%d,\"cont_score\":%d,\"total_score\":%d,\"level\":%.2f,"
                  "\"sil_tips\":%d,\"speech_duration\":%.2f,\"speech_duration_nosil\":%.2f,"
                  "\"new_sen_idx\":%d",
                  f.pron, f.cont, f.total, f.level, f.sil_tips, f.speech_frames / 100.0,
                  f.nosil_frames / 100.0, f.new_sen_idx);
  }
  return "\"nbest\":[\"" + nbest +
         StringPrintf("\"],\"pron_score\":%d,\"cont_score\":%d,\"total_score\":%d,\t\t\t\"level\":%.2f,"
                "\"sil_tips\":%d,\"speech_duration\":%.2f,\"speech_duration_nosil\":%.2f,"
                "\"new_sen_idx\":%d,\"log\":",
                f.pron, f.cont, f.total, f.level, f.sil_tips, f.speech_frames / 100.0,
                f.nosil_frames / 100.0, f.new_sen_idx) +
         "{\"info\":" + f.info + ",\"decodeLog\":{" + log + "}}";
}

// nbest cut after its last whole entry so that extra bytes fit.
std::string CutEntries(const std::string& nbest, size_t room, char separator) {
  if (nbest.size() <= room)
    return nbest;
  // The separator found is dropped, so it may stand at index room itself: "a:1;b:2;c:3" with room
  // 7 gives "a:1;b:2", exactly 7 bytes.
  const size_t at = nbest.rfind(separator, room);
  return at == std::string::npos ? std::string() : nbest.substr(0, at);
}

}  // namespace

// Tries three sizes in turn: everything, then without the decode log, then with nbest cut at an
// entry boundary. Only nbest is shortened in the last step, so info has to leave room for the
// other fields.
std::string FormatAssessResult(const ResultFields& f) {
  const size_t limit = kAssessResultSize - 1;
  std::string text = NormalText(f, f.nbest, f.decode_log);
  if (text.size() <= limit)
    return text;
  text = NormalText(f, f.nbest, "");
  if (text.size() <= limit)
    return text;
  // What the text takes apart from nbest; the room left for entries is the limit minus this, or 0
  // when nothing is left.
  const size_t fixed = text.size() - f.nbest.size();
  return NormalText(f, CutEntries(f.nbest, limit > fixed ? limit - fixed : 0, ';'), "");
}

std::string FormatReciteResult(const std::string& nbest, int total, int hint, int frames) {
  const auto format = [&](const std::string& words) {
    return "\"nbest\":[\"" + words +
           StringPrintf("\"],\"total_score\":%d,\"recite_hint\":%d,\"speech_duration\":%.2f", total,
                  hint, frames / 100.0);
  };
  std::string text = format(nbest);
  const size_t limit = kAssessResultSize - 1;
  if (text.size() <= limit)
    return text;
  const size_t fixed = text.size() - nbest.size();
  // Cuts at ',' because recited entries end in a comma, as DropLowScores writes them, whereas the
  // word list uses ';'.
  return format(CutEntries(nbest, limit > fixed ? limit - fixed : 0, ','));
}

}  // namespace mirabel
