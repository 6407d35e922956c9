// Decoding with a keyword-spotting decoder: every content's search is scored
// against its words, and the contents that were said are selected.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/text_utils.h"
#include "lexicon/decode_steps.h"
#include "lexicon/kws.h"
#include "lexicon/kws_score.h"
#include "lexicon/kws_unit.h"
#include "search/search_result.h"

namespace mirabel {

namespace {

// The log is sent inside a JSON string: everything appended is escaped, and
// what does not fit its area is left out.
void AppendLog(std::string* log, const std::string& text) {
  // The fit is tested on the escaped length and a piece goes in whole or not at all, so no escape
  // sequence is cut; a shorter piece may still fit later.
  const std::string escaped = JsonEscaped(text);
  if (log->size() + escaped.size() <= kKwsLogSize)
    *log += escaped;
}

}  // namespace

int Kws::Decode(int d, const int16_t* samples, int count, bool last, char* result) {
  if (!built(d) || !result || count < 0 || (count > 0 && !samples))
    return -1;
  Unit& u = units_[d];
  int vad_status = 0;
  // No stop flag is passed, so the answer is 0, -3 or -4. A call without samples gets -3 and still
  // scores the paths as they stand.
  int status =
      FeedInSlices(u.decoder, vad_ ? &u.vad : nullptr, samples, count, last, &vad_status);
  if (status != -4)
    ScoreContents(d, last, vad_status, &status);
  u.status = status;
  const int n = u.options.count;
  const std::string text = KwsFormatResult(std::vector<int>(u.selected, u.selected + n),
                                           std::vector<int>(u.scores, u.scores + n),
                                           u.best_score, u.speech_frames, u.log);
  CopyText(result, kKwsResultSize, text.c_str());
  return status;
}

void Kws::ScoreContents(int d, bool last, int vad_status, int* status) {
  Unit& u = units_[d];
  const KwsOptions& o = u.options;
  const int n = o.count;
  u.speech_frames = u.decoder.audio().frames_fed();
  const bool overlap = KwsKeysOverlap(std::vector<std::string>(o.keys, o.keys + n));

  u.log.clear();
  std::string out;
  BestPath check(u.decoder.search(0));
  if (check.get()) {
    out += std::string("check:") + check.get()->text + "\n";
    AppendLog(&u.log, std::string("check:") + check.get()->text + "......");
  }
  std::fill(u.scores, u.scores + kKwsMaxContents, 0);
  std::fill(u.selected, u.selected + kKwsMaxContents, 0);

  // One entry per option content, also for those skipped below, so index k means the same content
  // in contents, o, u.scores and u.selected.
  std::vector<KwsContent> contents(static_cast<size_t>(n));
  std::vector<std::string> texts(o.contents, o.contents + n);
  for (int k = 0; k < n; ++k) {
    KwsContent& c = contents[static_cast<size_t>(k)];
    c.label = o.labels[k];
    c.words = SplitKey(o.keys[k], ' ');
    if (c.words.size() > static_cast<size_t>(kKwsMaxRefWords))
      c.words.resize(kKwsMaxRefWords);
    BestPath path(u.decoder.search(k + 1));
    if (!path.get())
      continue;
    const float confidence = ScoreToConfidence(path.get(), -950.0f, -400.0f, 0.22f, 0.98f);
    out += StringPrintf("result-%d:", k) + path.get()->text + "\n";
    AppendLog(&u.log, StringPrintf("result-%d:", k) + path.get()->text + "...");
    // A path without a reference word, or with a confidence of 0.3 or less, leaves scored unset,
    // and the content is then not put to KwsDecide.
    if (!std::strstr(path.get()->text, ":REF") || confidence <= 0.3f)
      continue;
    std::vector<WordRecord> records =
        KwsWordRecords(*path.get(), dict_.phones(), &c.ends_with_ref);
    KwsPenalise(&records, check.get(), &out);
    c.matched = KwsAlign(&records);
    std::string tags;
    KwsAfterAlignment(&records, &c, &tags);
    // Tags are cut to the room left. The inner min keeps the unsigned subtraction from wrapping
    // once the log has reached its limit; the length is then 0.
    u.log += tags.substr(0, kKwsLogSize - std::min(kKwsLogSize, u.log.size()));
    KwsScoreContent(&records, &c, k, &out);
    AppendLog(&u.log, "score_detail:" + c.detail + "......");
    c.scored = true;
  }

  // Only a total above 1 counts and a tie keeps the earlier content: totals 1, 40, 40 give best 1
  // and best_score 40. If none exceeds 1, best stays -1 and the score 1.
  int best = -1;
  u.best_score = 1;
  for (int k = 0; k < n; ++k) {
    if (contents[static_cast<size_t>(k)].total > u.best_score) {
      u.best_score = contents[static_cast<size_t>(k)].total;
      best = k;
    }
  }
  const int frames = u.decoder.audio().start_frame() + u.decoder.audio().frames_fed();
  const bool single_unlabelled = n == 1 && o.labels[0].empty();
  for (KwsContent& c : contents) {
    if (c.scored)
      KwsDecide(&c, overlap, single_unlabelled, frames);
  }
  KwsPreferLonger(&contents, texts, &out);
  const std::vector<int> selected = KwsSelect(&contents, o.answer);
  // Totals are copied after the decisions, which receive contents by pointer, whereas best_score
  // was fixed before them.
  for (int k = 0; k < n; ++k) {
    u.selected[k] = selected[static_cast<size_t>(k)];
    u.scores[k] = contents[static_cast<size_t>(k)].total;
  }

  // Without the VAD neither 4 nor 5 is set. A decision of 2 on any content gives 4, but a decision
  // of 1 counts only on the best-scoring content; 5 needs 1000 frames without a total above 1.
  if (vad_) {
    const bool complete = std::any_of(contents.begin(), contents.end(),
                                      [](const KwsContent& c) { return c.decision == 2; });
    const int best_decision = best >= 0 ? contents[static_cast<size_t>(best)].decision : 0;
    if (complete || best_decision == 1)
      *status = 4;
    else if (best_decision == 0 && u.best_score <= 1 && u.speech_frames >= 1000)
      *status = 5;
  }
  if (*status < 0) {
    *status = -30;
  } else {
    // The VAD's answers outrank a 4 or 5 set above: vad_status 2 or 3 turns it into 1, and an end
    // already found turns it into 2 on a call that is not the last.
    if (vad_status == 2 || vad_status == 3)
      *status = 1;
    else if (!last && u.vad.end() >= 0)
      *status = 2;
    else if (*status != 4 && *status != 5)
      *status = last ? 6 : 3;
    // Tested last, so with no total above 1 a low peak level replaces whichever status was just
    // chosen.
    if (vad_ && u.best_score <= 1 && u.vad.peak_level() < 2000)
      *status = -4;
  }

  out += "PreferLonger=\n";
  for (int k = 0; k < n; ++k) {
    const KwsContent& c = contents[static_cast<size_t>(k)];
    out += StringPrintf("kidx=%d,\t[tag=%s, score=%2d],\tpscore=%2d,\tcscore=%3d,\tkwd=%s, ", k,
                        c.label.c_str(), c.total, c.pron, c.cont, o.contents[k].c_str()) +
           "detailScore=" + c.detail + "\n";
  }
  out += "\n";
  Say(out);
}

}  // namespace mirabel
