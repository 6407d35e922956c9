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
  std::vector<WordRecord> records;
  *ends_with_ref = false;
  WordRecord current;
  double weighted = 0.0;  // sum of phone frames x confidence
  int word_start = -1;
  int acoustic = 0;
  const auto restart = [&] {
    current = WordRecord();
    weighted = 0.0;
    word_start = -1;
    acoustic = 0;
  };
  const auto add_phone = [&](const PathSegment& s) {
    if (word_start < 0)
      word_start = s.first_frame;
    acoustic += s.score;
    weighted += static_cast<double>(s.last_frame - s.first_frame + 1) * s.confidence;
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
    const char* tag = std::strstr(s.text, ":TAG");
    const bool gbg = std::strstr(s.text, ":GBG") != nullptr;
    *ends_with_ref = ref != nullptr;
    if (!ref && !tag && !gbg) {
      restart();
      continue;
    }
    add_phone(s);
    if (static_cast<int>(records.size()) < kKwsMaxRecords) {
      WordRecord w = current;
      w.start = word_start;
      w.end = s.last_frame;
      w.acoustic_sum = acoustic;
      const int frames = w.end - w.start + 1;
      if (ref || tag) {
        const char* end = ref ? ref : tag;
        CopyText(w.text, sizeof w.text, std::string(s.text, end).c_str());
        if (ref) {
          const char* index = std::strstr(ref, "__");
          w.ref_index = index ? std::atoi(index + 2) : 0;
        } else {
          w.ref_index = kKwsLabelRef;
        }
        w.sentence_index = 0;
        w.score = frames > 0 ? static_cast<int>(100.0 * weighted / frames) : 0;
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

void KwsPenalise(std::vector<WordRecord>* records, const SearchResult* check, std::string* log) {
  PenaltyRules rules;
  rules.skip_ref = kKwsLabelRef;
  rules.weak_vowel = 1.5;
  rules.weak_other = 0.0;
  rules.chinese_finals = false;
  rules.strong_vowel_relief = true;
  PenaliseWords(records, check, rules, log);
}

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
  int64_t sum_score = 0;
  int wd_frm_len = 0, wd_num = 0, mis_wd_num = 0, extra_frm_len = 0;
  int previous_ref = -1, first_matched = -1, last_matched = -1, matched_records = 0;
  int previous_matched_index = -1;
  for (int i = 0; i < count; ++i) {
    if ((*records)[static_cast<size_t>(i)].ref_index >= 0) {
      if (first_matched < 0)
        first_matched = i;
      last_matched = i;
    }
  }
  for (int i = 0; i < count; ++i) {
    WordRecord& w = (*records)[static_cast<size_t>(i)];
    *out += StringPrintf("%s %d %d %d\n", w.text, w.start, w.end, w.score);
    const int frames = w.frames();
    if (frames <= 0)
      continue;  // a word without frames has no duration to weigh
    if (w.ref_index < 0) {
      if (i > first_matched && i < last_matched)
        extra_frm_len += frames;
      continue;
    }
    if (previous_matched_index >= 0 && i - previous_matched_index > 1)
      c->split_pair = ref_count == 2;
    previous_matched_index = i;
    ++matched_records;
    int q = 0;
    if (ref_count == 2 && c->matched == 1)
      q += 45;
    if (i == 0 && w.ref_index >= 2)
      q += 45;
    if (i == count - 1 && w.ref_index < ref_count - 2)
      q += 45;
    if (w.phone_count == 2 && i != count - 1 &&
        std::strcmp(w.phones[0].name, w.phones[1].name) == 0) {
      const WordRecord& next = (*records)[static_cast<size_t>(i + 1)];
      if (next.score <= 39 || next.ref_index - w.ref_index != 1)
        q += 50;
    }
    for (int k = previous_ref + 1; k < w.ref_index && k < ref_count; ++k) {
      AppendToArea(&c->detail, c->words[static_cast<size_t>(k)] + ":0,");
      mis_wd_num += static_cast<int>(c->words[static_cast<size_t>(k)].size());
      ++c->missing;
    }
    previous_ref = std::max(previous_ref, w.ref_index);
    AppendToArea(&c->detail, StringPrintf("%s:%d,", w.text, w.score));
    for (int p = 0; p < std::min(w.phone_count, kMaxWordPhones); ++p) {
      if (static_cast<int>(c->phone_ids.size()) >= kKwsMaxContentPhones)
        break;
      c->phone_ids.push_back(w.phones[p].id);
      c->phone_scores.push_back(w.phones[p].score);
      *out += StringPrintf("phone#%d(%s).score=%d\n", w.phones[p].id, w.phones[p].name,
                           w.phones[p].score);
    }
    const int v = w.score - q;
    if (v < 26) {
      extra_frm_len += frames;
    } else {
      sum_score += static_cast<int64_t>(v) * frames;
      wd_frm_len += frames;
      wd_num += static_cast<int>(std::strlen(w.text));
    }
  }
  for (int k = previous_ref + 1; k < ref_count; ++k) {
    AppendToArea(&c->detail, c->words[static_cast<size_t>(k)] + ":0,");
    mis_wd_num += static_cast<int>(c->words[static_cast<size_t>(k)].size());
    ++c->missing;
  }
  if (matched_records != 2)
    c->split_pair = false;
  *out += StringPrintf("total:kIdx=%d,wdNum=%d,wdFrmLen=%d,misWdNum=%d,extraFrmLen=%d\n", index,
                       wd_num, wd_frm_len, mis_wd_num, extra_frm_len);
  if (wd_num > 0 && wd_frm_len > 0) {
    c->pron = static_cast<int>(sum_score / wd_frm_len);
    const double len = wd_frm_len;
    c->cont = static_cast<int>(100.0 * len /
                               (len + len * mis_wd_num / wd_num + 0.5 * extra_frm_len));
    c->total = ref_count <= 2 ? c->pron : static_cast<int>(0.2 * c->cont + 0.8 * c->pron);
    if (c->cont == 100 && ref_count <= 4 && c->pron < 60)
      c->total = c->pron;
    else if (c->cont == 100 && ref_count <= 3 && c->pron < 75)
      c->total = static_cast<int>(0.8 * c->total);
  }
}

void KwsDecide(KwsContent* c, bool overlap, bool single_unlabelled, int frames) {
  const int ref_count = static_cast<int>(c->words.size());
  c->decision = 0;
  if (!c->ends_with_ref && c->missing == 0 && c->matched >= ref_count && ref_count > 0 &&
      c->total >= 80 && (!overlap || c->tag_match == 1 || single_unlabelled)) {
    c->decision = 2;
  } else if (c->total > 1 && c->last_end >= 0 && frames - c->last_end >= 500) {
    c->decision = 1;
  }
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
      bool others_strong = true;
      for (size_t p = 0; p < longer.phone_scores.size(); ++p) {
        if ((p < at || p >= at + shorter.phone_ids.size()) && longer.phone_scores[p] <= 74)
          others_strong = false;
      }
      if (!others_strong)
        continue;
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
  if (highest > 100) {
    for (KwsContent& c : *contents)
      c.total = std::max(1, c.total - (highest - 100));
  }
}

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
  for (size_t k = 0; k < n; ++k) {
    if (!selected[k])
      c[k].total = 1;
  }
  return selected;
}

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
