/*
 * Turns a decoded path into a verdict per content and a choice among contents. Word records are
 * built and penalised, KwsAlign marks the best chain as matched, and KwsAfterAlignment,
 * KwsScoreContent and KwsDecide then fill one KwsContent, in that order. KwsPreferLonger and
 * KwsSelect work across the contents afterwards and change their totals. A total of 1 means
 * dropped, and KwsContent::matched must hold KwsAlign's count before KwsAfterAlignment subtracts
 * from it.
 */
#include "lexicon/kws_score.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/resource_section.h"
#include "base/text_utils.h"
#include "search/search_result.h"

namespace mirabel {

std::vector<WordRecord> KwsWordRecords(const SearchResult& path,
                                       const PhoneList& phones,
                                       bool* ends_with_ref) {
  WordRecordRules rules;
  rules.max_records = kKwsMaxRecords;
  rules.label_ref = kKwsLabelRef;
  rules.sentence_index = false;
  rules.weigh_by_frames = true;
  return MakeWordRecords(path, phones, ends_with_ref, rules);
}

void KwsPenalise(std::vector<WordRecord>* records, const SearchResult* check, std::string* log) {
  PenaltyRules rules;
  rules.skip_ref = kKwsLabelRef;
  rules.weak_vowel = 1.5;
  rules.weak_other = 0.0;
  rules.chinese_finals = false;
  rules.strong_vowel_relief = true;
  PenaliseWords(records, check, rules, log);
}

// Dynamic programming: sum[i] is the best score of a chain ending at record i, back[i] the record
// before it, and -1 in sum marks garbage and labels, which cannot join. References 0 and 1 scoring
// 50 and 40 close together give sums 50 and 90, and both are kept.
int KwsAlign(std::vector<WordRecord>* records) {
  const int n = static_cast<int>(records->size());
  std::vector<long> sum(static_cast<size_t>(n), -1);
  std::vector<int> back(static_cast<size_t>(n), -1);
  int best = -1;
  for (int i = 0; i < n; ++i) {
    const WordRecord& w = (*records)[static_cast<size_t>(i)];
    if (w.ref_index < 0 || w.ref_index == kKwsLabelRef)
      continue;
    long here = w.score;
    for (int j = 0; j < i; ++j) {
      const WordRecord& e = (*records)[static_cast<size_t>(j)];
      // References must rise strictly, so a repeated word cannot follow itself; a start at 400
      // after an end at 100 still links, 401 does not.
      if (sum[static_cast<size_t>(j)] < 0 || e.ref_index >= w.ref_index ||
          w.start - e.end > 300)
        continue;
      if (sum[static_cast<size_t>(j)] + w.score > here) {
        here = sum[static_cast<size_t>(j)] + w.score;
        back[static_cast<size_t>(i)] = j;
      }
    }
    sum[static_cast<size_t>(i)] = here;
    if (best < 0 || sum[static_cast<size_t>(i)] > sum[static_cast<size_t>(best)])
      best = i;
  }
  std::vector<bool> keep(static_cast<size_t>(n), false);
  int kept = 0, first = -1;
  // Without a reference word best is still -1, so nothing is kept and the last loop turns every
  // record into garbage.
  for (int i = best; i >= 0; i = back[static_cast<size_t>(i)]) {
    keep[static_cast<size_t>(i)] = true;
    first = i;
    ++kept;
  }
  if (first > 0 && (*records)[static_cast<size_t>(first - 1)].ref_index == kKwsLabelRef) {
    keep[static_cast<size_t>(first - 1)] = true;
    ++kept;
  }
  for (int i = 0; i < n; ++i) {
    WordRecord& w = (*records)[static_cast<size_t>(i)];
    if (keep[static_cast<size_t>(i)])
      w.matched = true;
    else
      MakeGbg(&w);
  }
  return kept;
}

bool KwsLabelsMatch(const std::string& spoken, const std::string& label) {
  const auto canonical = [](const std::string& s) { return s == "D" ? std::string("B") : s; };
  return canonical(spoken) == canonical(label);
}

void KwsAfterAlignment(std::vector<WordRecord>* records, KwsContent* c, std::string* log) {
  for (WordRecord& w : *records) {
    if (!w.matched)
      continue;
    if (w.ref_index == kKwsLabelRef) {
      if (log && log->size() < kKwsLogSize)
        *log += JsonEscaped(StringPrintf("tag:%s:%d,", w.text, w.score));
      // KwsAlign counted the label, but it is no reference word, so it must go before matched is
      // compared with the word count.
      --c->matched;
      if (!c->label.empty() && w.score >= 60)
        c->tag_match = KwsLabelsMatch(w.text, c->label) ? 1 : 0;
      MakeGbg(&w);
      continue;
    }
    if (w.score < 23) {
      MakeGbg(&w);
      --c->matched;
      continue;
    }
    const size_t bytes = std::strlen(w.text);
    // Short words pass with less: 60 is needed in general, 45 for a text of two bytes and 40 for
    // one byte.
    if (w.score > 59 || (w.score > 44 && bytes == 2) || (w.score > 39 && bytes == 1))
      ++c->good_count;
    if (c->first_start < 0)
      c->first_start = w.start;
    c->last_end = w.end;
  }
}

void KwsScoreContent(std::vector<WordRecord>* records, KwsContent* c, int index,
                     std::string* out) {
  const int count = static_cast<int>(records->size());
  const int ref_count = static_cast<int>(c->words.size());
  WordListTotals t;
  int previous_ref = -1, first_matched = -1, last_matched = -1, matched_records = 0;
  int previous_matched_index = -1;
  // Bounds the matched stretch, so that garbage frames count as extra between matched words but
  // not before the first or after the last.
  for (int i = 0; i < count; ++i) {
    if ((*records)[static_cast<size_t>(i)].ref_index >= 0) {
      if (first_matched < 0)
        first_matched = i;
      last_matched = i;
    }
  }
  const auto skipped = [c](const std::string& word) {
    AppendToArea(&c->detail, word + ":0,");
    ++c->missing;
  };
  PlacePenaltyRules place;
  place.any_next_gap = true;
  place.weak_before = false;
  for (int i = 0; i < count; ++i) {
    WordRecord& w = (*records)[static_cast<size_t>(i)];
    *out += StringPrintf("%s %d %d %d\n", w.text, w.start, w.end, w.score);
    const int frames = w.frames();
    if (frames <= 0)
      continue;  // a word without frames has no duration to weigh
    if (w.ref_index < 0) {
      if (i > first_matched && i < last_matched)
        t.extra_frm_len += frames;
      continue;
    }
    // Matched records at 0 and 2 with none between split a two-word reference; after the loop the
    // flag survives only with exactly two matched records.
    if (previous_matched_index >= 0 && i - previous_matched_index > 1)
      c->split_pair = ref_count == 2;
    previous_matched_index = i;
    ++matched_records;
    const int q = PlacePenalty(*records, i, ref_count, c->matched, place);
    CountSkippedWords(c->words, previous_ref + 1, w.ref_index, &t, skipped);
    previous_ref = std::max(previous_ref, w.ref_index);
    AppendToArea(&c->detail, StringPrintf("%s:%d,", w.text, w.score));
    for (int p = 0; p < std::min(w.phone_count, kMaxWordPhones); ++p) {
      // Ids and scores stop growing together, which KwsPreferLonger needs as it indexes one by
      // positions in the other.
      if (static_cast<int>(c->phone_ids.size()) >= kKwsMaxContentPhones)
        break;
      c->phone_ids.push_back(w.phones[p].id);
      c->phone_scores.push_back(w.phones[p].score);
      *out += StringPrintf("phone#%d(%s).score=%d\n", w.phones[p].id, w.phones[p].name,
                           w.phones[p].score);
    }
    // The place penalty lowers the score in the totals, while the detail text and printed lines
    // keep the unreduced one.
    CountWord(w, w.score - q, frames, &t);
  }
  CountSkippedWords(c->words, previous_ref + 1, ref_count, &t, skipped);
  if (matched_records != 2)
    c->split_pair = false;
  *out += StringPrintf("total:kIdx=%d,wdNum=%d,wdFrmLen=%d,misWdNum=%d,extraFrmLen=%d\n", index,
                       t.wd_num, t.wd_frm_len, t.mis_wd_num, t.extra_frm_len);
  if (t.wd_num > 0 && t.wd_frm_len > 0) {
    const ReadingScores s = PronAndContinuity(t);
    c->pron = s.pron;
    c->cont = s.cont;
    c->total = ref_count <= 2 ? c->pron : static_cast<int>(0.2 * c->cont + 0.8 * c->pron);
    // Full continuity must not lift a weak short content: three words with pron 50 would blend to
    // 60 but get 50, and pron 70 blends to 76, then drops to 60.
    if (c->cont == 100 && ref_count <= 4 && c->pron < 60)
      c->total = c->pron;
    else if (c->cont == 100 && ref_count <= 3 && c->pron < 75)
      c->total = static_cast<int>(0.8 * c->total);
  }
}

void KwsDecide(KwsContent* c, bool overlap, bool single_unlabelled, int frames) {
  const int ref_count = static_cast<int>(c->words.size());
  // The decision uses the total before the rules below may cut it to 1, so a complete content can
  // still end up dropped.
  c->decision = 0;
  if (!c->ends_with_ref && c->missing == 0 && c->matched >= ref_count && ref_count > 0 &&
      c->total >= 80 && (!overlap || c->tag_match == 1 || single_unlabelled)) {
    c->decision = 2;
  } else if (c->total > 1 && c->last_end >= 0 && frames - c->last_end >= 500) {
    c->decision = 1;
  }
  // Ten reference words may miss three, since 3 is not above 0.3 * 10, but not four; contents of
  // up to four words need every word good.
  if (c->tag_match == 0 || (ref_count <= 4 && c->good_count < ref_count) || c->total < 60 ||
      c->split_pair || c->missing > 0.3 * ref_count)
    c->total = 1;
}

namespace {

bool HoldsRun(const std::vector<int>& longer, const std::vector<int>& shorter, size_t* at) {
  if (shorter.empty() || shorter.size() > longer.size())
    return false;
  for (size_t i = 0; i + shorter.size() <= longer.size(); ++i) {
    if (std::equal(shorter.begin(), shorter.end(), longer.begin() + static_cast<long>(i))) {
      *at = i;
      return true;
    }
  }
  return false;
}

}  // namespace

void KwsPreferLonger(std::vector<KwsContent>* contents, const std::vector<std::string>& texts,
                     std::string* out) {
  const size_t n = contents->size();
  for (size_t i = 0; i < n; ++i) {
    const KwsContent& shorter = (*contents)[i];
    if (shorter.phone_ids.empty())
      continue;
    for (size_t x = 0; x < n; ++x) {
      KwsContent& longer = (*contents)[x];
      if (x == i || longer.phone_ids.empty() || longer.total <= 79)
        continue;
      size_t at = 0;
      if (!HoldsRun(longer.phone_ids, shorter.phone_ids, &at) || shorter.total < longer.total)
        continue;
      // Phones outside the shared run must each score 75 or more, as evidence that the extra part
      // was spoken.
      bool others_strong = true;
      for (size_t p = 0; p < longer.phone_scores.size(); ++p) {
        if ((p < at || p >= at + shorter.phone_ids.size()) && longer.phone_scores[p] <= 74)
          others_strong = false;
      }
      if (!others_strong)
        continue;
      // A shorter content at 90 lifts a longer one from 85 to 91; results past 100 are brought
      // back below.
      longer.total = shorter.total + 1;
      *out += StringPrintf("PreferResult: #%d:Longer(%s:%d) > #%d:Shorter(%s:%d)\n",
                           static_cast<int>(x), x < texts.size() ? texts[x].c_str() : "",
                           longer.total, static_cast<int>(i),
                           i < texts.size() ? texts[i].c_str() : "", shorter.total);
    }
  }
  int highest = 0;
  for (const KwsContent& c : *contents)
    highest = std::max(highest, c.total);
  // Shifting by the same excess keeps the order: 101, 100 and 1 become 100, 99 and 1, the floor
  // holding dropped contents at 1.
  if (highest > 100) {
    for (KwsContent& c : *contents)
      c.total = std::max(1, c.total - (highest - 100));
  }
}

// Decides in index order, so selected is set just for earlier contents, and a chosen one normally
// blocks a later one overlapping it in time. Rivals rank by good words, then total, then the
// answer's label: five good words with total 70 beat four with total 80.
std::vector<int> KwsSelect(std::vector<KwsContent>* contents, const std::string& answer) {
  std::vector<KwsContent>& c = *contents;
  const size_t n = c.size();
  std::vector<int> selected(n, 0);
  const auto answer_match = [&](size_t k) {
    return !c[k].label.empty() && !answer.empty() && c[k].label == answer;
  };
  const auto overlap = [&](size_t a, size_t b) {
    return c[a].first_start >= 0 && c[b].first_start >= 0 && c[a].first_start <= c[b].last_end &&
           c[b].first_start <= c[a].last_end;
  };
  for (size_t k = 0; k < n; ++k) {
    if (c[k].total <= 1)
      continue;
    bool beaten = false;
    if (c[k].tag_match == 1) {
      // A content whose own label was said competes just with others of that kind, and is chosen
      // outright when that label is the answer.
      if (!answer_match(k)) {
        for (size_t j = 0; j < n && !beaten; ++j) {
          if (j == k || c[j].total <= 1 || c[j].tag_match != 1 || !overlap(j, k))
            continue;
          beaten = selected[j] || c[j].good_count > c[k].good_count ||
                   (c[j].good_count == c[k].good_count && c[j].total > c[k].total) ||
                   answer_match(j);
        }
      }
    } else {
      for (size_t i = 0; i < n && !beaten; ++i) {
        if (i == k || c[i].total < 2 || !overlap(i, k))
          continue;
        beaten = selected[i] || c[i].good_count > c[k].good_count ||
                 (!answer_match(k) && c[i].good_count == c[k].good_count &&
                  (c[i].total > c[k].total || answer_match(i)));
      }
    }
    selected[k] = beaten ? 0 : 1;
  }
  // Totals are cut after the selection is complete, because the loop above reads rivals' totals,
  // beaten ones included.
  for (size_t k = 0; k < n; ++k) {
    if (!selected[k])
      c[k].total = 1;
  }
  return selected;
}

// Keys that end each word with a blank match by whole words: "red " begins "red car " but not
// "redder ". Empty keys are passed over, as they would match any other.
bool KwsKeysOverlap(const std::vector<std::string>& keys) {
  for (size_t i = 0; i < keys.size(); ++i) {
    for (size_t j = 0; j < keys.size(); ++j) {
      if (i == j || keys[i].empty() || keys[j].empty())
        continue;
      const size_t n = std::min(keys[i].size(), keys[j].size());
      if (keys[i].compare(0, n, keys[j], 0, n) == 0)
        return true;
    }
  }
  return false;
}

// Gives members of a JSON object without its braces. The log goes in as it stands, so it must be
// escaped already; 250 frames print as 2.50.
std::string KwsFormatResult(const std::vector<int>& selected,
                            const std::vector<int>& scores,
                            int best_score,
                            int speech_frames,
                            const std::string& log) {
  std::string flags, list;
  for (size_t i = 0; i < selected.size(); ++i)
    flags += (i ? "," : "") + std::to_string(selected[i]);
  for (size_t i = 0; i < scores.size(); ++i)
    list += (i ? "," : "") + std::to_string(scores[i]);
  return "\"nbest\":[" + flags + "],\"score_list\":[" + list + "]" +
         StringPrintf(",\"best_score\":%d,\"speech_duration\":%.2f,\"log\":\"", best_score,
                      speech_frames / 100.0) +
         log + "\"";
}

}  // namespace mirabel
