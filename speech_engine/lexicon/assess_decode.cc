// Decoding a reading with an assessment decoder: feeding the VAD channel and
// the decoder, scoring the paths of its three searches and writing the
// result text.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/text_utils.h"
#include "include/mirabel.h"
#include "lexicon/assess.h"
#include "lexicon/assess_score.h"
#include "lexicon/assess_unit.h"
#include "lexicon/decode_steps.h"
#include "search/search_result.h"

namespace mirabel {

namespace {

// 8 s at 16 kHz. ReciteStatus and Decode make the same test, and Decode moves hint_mark only after
// its own, so both agree about a chunk.
constexpr int kReciteStallSamples = 128000;

// The decoder's current position in frames, on the scale that ScorePaths compares with the end of
// a word record.
int FramePosition(MultiSearchDecoder& decoder) {
  return decoder.audio().start_frame() + decoder.audio().frames_fed();
}

}  // namespace

// Carries one chunk's results from Score to Decode. A negative decision means that nothing has
// ended the reading: ScorePaths sets 3 or 4, Score 0 or 5, and ReciteStatus 2.
struct Assess::ScoreOutcome {
  ReadingScores scores{0, 0, 1};
  int speech_frames = 0;
  int nosil_frames = 0;
  float level = 0.0f;
  int sil_tips = 0;
  std::string nbest;
  std::string detail;
  int new_sen_idx = -1;
  int decision = -3;
  std::string check_text;
  std::string ref_text;
};

// Feeds the chunk, looks for silence worth a tip, scores the paths and turns the decision into a
// status. In recite mode the status comes from ReciteStatus, otherwise from NormalStatus.
int Assess::Score(int d, const int16_t* samples, int count, bool last, ScoreOutcome* out,
                  const std::atomic<bool>* stop) {
  Unit& u = units_[d];
  const AssessParams& p = params_[d];
  *out = ScoreOutcome();
  int vad_status = 0;
  const int fed = FeedInSlices(u.decoder, &u.vad, samples, count, last, &vad_status, stop);
  // Leaves before the sample counters or scores change, so out still holds its defaults.
  if (fed == kFeedStopped)
    return kMirabelCancelled;
  if (fed == 0)
    out->decision = 0;
  if (fed == -4) {
    vad_status = -4;
    // A recitation goes on with -4 as its VAD status, so the words read so far are still scored.
    // Other modes stop here, and Decode then formats the default outcome.
    if (!p.recite)
      return -4;
  }
  out->speech_frames = u.decoder.audio().frames_fed();
  if (p.recite)
    u.recite.samples_fed += count;

  if (p.sil_tip_frames > 0 &&
      u.decoder.search(1).AdvanceWordBoundary(p.sil_tip_frames, &u.sil_mark))
    out->sil_tips = 1;
  u.samples_fed += count;
  // Before the VAD has found a start, the tip depends on the audio received alone. At 160 samples
  // a frame and a limit of 100, the first tip comes at 16000 samples; the mark then moves to 100
  // and the next is due at 32000.
  if (u.vad.start() < 0 && p.sil_tip_frames > 0) {
    const int frames_fed = u.samples_fed / 160;
    if (frames_fed - u.sil_mark >= p.sil_tip_frames) {
      out->sil_tips = 1;
      u.sil_mark = frames_fed;
    }
  }
  const bool segment_end = p.segmented && (vad_status == 2 || vad_status == 3);
  ScorePaths(d, last, vad_status, segment_end, out);

  // Ends a reading that has taken 1000 frames, or 10 s, and still has next to no score.
  if (out->decision < 0 && p.completion && out->scores.total <= 1 && out->speech_frames >= 1000)
    out->decision = 5;
  // Runs after ScorePaths, because MergeSegments needs the segment's records and sample count
  // before both are reset. u.segments is kept, so later segments add to the same reading.
  if (segment_end) {
    u.decode_log.clear();
    u.samples_fed = u.sil_mark = u.choice_start = 0;
    ResetDecoder(d);
    out->decision = -3;
  }

  int status;
  if (p.recite) {
    status = ReciteStatus(d, last, vad_status, out);
  } else {
    if (out->decision >= 0) {
      char line[64];
      std::snprintf(line, sizeof line, "%02d:", d);
      if (!out->check_text.empty())
        Say(line + ("check-sen:" + out->check_text + ";\n"));
      if (!out->ref_text.empty())
        Say(line + ("result:" + out->ref_text + ";\n"));
    }
    StatusInputs in;
    in.decision = out->decision;
    in.vad_status = vad_status;
    in.last = last;
    in.end_point = u.vad.end() >= 0;
    in.choice = p.choice != 0;
    in.total = out->scores.total;
    in.peak = u.vad.peak_level();
    status = NormalStatus(in);
  }
  // In choice mode a chunk is logged only if a sentence was chosen, in the other modes only from
  // status 1 upwards.
  if (p.info[0] && ((p.choice && out->new_sen_idx != -1) || (!p.choice && status >= 1))) {
    AppendToArea(&u.decode_log, DecodeLogEntry(out->decision, vad_status, u.samples_fed, count,
                                               out->detail, out->scores, out->new_sen_idx));
  }
  return status;
}

void Assess::ScorePaths(int d, bool last, int vad_status, bool segment_end, ScoreOutcome* out) {
  (void)vad_status;
  Unit& u = units_[d];
  const AssessParams& p = params_[d];
  BestPath ref(u.decoder.search(0)), check(u.decoder.search(1)), filler(u.decoder.search(2));
  const float ref_confidence =
      ref.get() ? ScoreToConfidence(ref.get(), -950.0f, -450.0f, 0.22f, 0.98f) : 0.0f;
  const float filler_confidence =
      filler.get() ? ScoreToConfidence(filler.get(), -950.0f, -400.0f, 0.22f, 0.98f) : 0.0f;
  // Cleared before the early returns below, so a chunk without a usable path leaves the whole
  // current text as unread.
  if (p.recite)
    u.recite.next_ref = 0;
  if (check.get())
    out->check_text = check.get()->text;
  if (!ref.get())
    return;
  out->ref_text = ref.get()->text;
  out->nosil_frames = NonSilenceFrames(*ref.get());
  // A path without a reference word, or with a confidence of 0.3 or less, leaves the default
  // scores and decision in place.
  if (!std::strstr(ref.get()->text, ":REF") || ref_confidence <= 0.3f)
    return;

  bool ends_with_ref = false;
  std::vector<WordRecord> records = MakeWordRecords(*ref.get(), dict_.phones(), &ends_with_ref);
  std::vector<std::string> words;
  WordRecord filler_word;
  bool has_filler_word = false;
  if (!p.choice) {
    words = SplitKey(u.key, ' ');
    // For a one-word text the filler path also holds the word itself, so its first record can be
    // handed to MakeWordList beside the reference result.
    if (words.size() == 1 && filler.get() && std::strstr(filler.get()->text, ":REF") &&
        filler_confidence > 0.3f) {
      bool unused = false;
      const std::vector<WordRecord> f = MakeWordRecords(*filler.get(), dict_.phones(), &unused);
      if (!f.empty()) {
        filler_word = f.front();
        has_filler_word = true;
      }
    }
  }
  std::string log;
  int matched = 0;
  if (p.choice) {
    DropBeforeChoiceStart(&records, u.choice_start);
    PenaliseDurations(&records, check.get(), p.strict != 0, &log);
    std::vector<std::vector<std::string>> sentences;
    // The position of a sentence in this list is the index reported as new_sen_idx. A key such as
    // "a b |c " gives the sentences "a b" and "c".
    for (const std::string& s : SplitKey(u.key, '|')) {
      if (static_cast<int>(sentences.size()) < kMaxChoiceSentences)
        sentences.push_back(SplitKey(s, ' '));
    }
    const int s = ChooseChoiceSentence(&records, sentences, FramePosition(u.decoder), last,
                                       &u.choice_start, &matched);
    if (s < 0) {
      records.clear();
    } else {
      out->new_sen_idx = s;
      words = sentences[static_cast<size_t>(s)];
    }
  } else {
    PenaliseDurations(&records, check.get(), p.strict != 0, &log);
    if (p.segmented)
      MergeSegments(&u.segments, &records, segment_end, u.samples_fed);
    FindRefCandidates(&records, words);
    matched = AlignToReference(&records, p.recite != 0);
    // Without a match to the reference the remaining records are dropped, so they cannot add to
    // the score.
    if (matched == 0)
      records.clear();
  }

  int first_matched = -1, last_matched = -1;
  DropLowScores(&records, words, p.recite ? &u.recite : nullptr, &first_matched, &last_matched);
  WordListOptions o;
  o.english = language_ == 1;
  o.filler_mode = p.filler_mode;
  o.list_extra = p.list_extra != 0;
  o.all_extra_frames = p.all_extra_frames != 0;
  o.word_times = p.word_times != 0;
  o.phone_scores = p.phone_scores != 0;
  o.matched = matched;
  o.filler_word = has_filler_word ? &filler_word : nullptr;
  const WordListTotals t =
      MakeWordList(&records, words, o, first_matched, last_matched, &log);
  out->nbest = t.nbest;
  out->detail = t.detail;
  if (!out->detail.empty())
    out->detail.pop_back();
  const int ref_count = static_cast<int>(words.size());
  out->scores = ScoreReading(t, ref_count);

  const int frames = FramePosition(u.decoder);
  // Frames that have passed since the last matched word ended, or 0 without a match, which keeps
  // the waiting rules below from firing.
  const int since = last_matched >= 0
                        ? frames - records[static_cast<size_t>(last_matched)].end
                        : 0;
  const bool all_read = ref_count > 0 && matched >= ref_count;
  if (!ends_with_ref && p.completion &&
      (all_read || TailComplete(records, matched, ref_count))) {
    // A good total ends the reading at once, except that a single word without high_flag must also
    // be followed by end_wait_short frames. A weaker total waits for end_wait: with 5 s, a word
    // ending at frame 400 gives decision 4 from frame 900 on.
    if (out->scores.total >= 80 || t.high_flag) {
      if (ref_count != 1 || t.high_flag || since >= p.end_wait_short)
        out->decision = 3;
    } else if (out->scores.total >= 2 && last_matched >= 0 &&
               since >= static_cast<int>(p.end_wait * 100.0f)) {
      out->decision = 4;
    }
  }
  // Called after the thresholds above because it gets a pointer to the total and can change it.
  out->level = LevelOfTotal(&out->scores.total);
  Say(log);
}

// Adds the chunk to the recitation's totals and decides whether it goes on. Status 20 answers the
// last chunk, 21 a finished text; with -30 the decoder is rebuilt for the words from next_ref on.
int Assess::ReciteStatus(int d, bool last, int vad_status, ScoreOutcome* out) {
  Unit& u = units_[d];
  ReciteState& rs = u.recite;
  int status = last ? 20 : out->decision == 3 ? 21 : -30;
  if (rs.samples_fed - rs.hint_mark > kReciteStallSamples) {
    out->decision = 2;
  } else if (out->decision != 0 && out->decision != 2 && vad_status != 2 && vad_status != 3 &&
             vad_status != -4 && u.vad.end() < 0) {
    const int frames = FramePosition(u.decoder);
    if (u.decoder.search(1).TrailingSilenceFrames() > 200 && frames / 9200.0 > 0.7) {
      char line[80];
      std::snprintf(line, sizeof line, "get section end, and length is:%.2f\n", frames / 100.0);
      Say(line);
    }
  }
  rs.frames += out->speech_frames;
  out->speech_frames = 0;
  // Moving the segment's score into the total and clearing it lets Decode add the two without
  // counting a segment twice.
  rs.score_total += rs.segment_score;
  rs.segment_score = 0;

  const std::vector<std::string> words = SplitKey(u.key, ' ');
  if (rs.next_ref >= static_cast<int>(words.size())) {
    status = 21;
  } else if (status == -30) {
    std::string rest;
    for (size_t i = static_cast<size_t>(rs.next_ref); i < words.size(); ++i)
      rest += words[i] + " ";
    // The new key holds only the remaining words, so next_ref counts from the start of this
    // shorter text. Passing false keeps the totals and the full word count.
    Build(d, rest.c_str(), false);
  }
  return status;
}

int Assess::Decode(int d, const int16_t* samples, int count, bool last, char* result,
                   const std::atomic<bool>* stop) {
  if (!built(d) || !result || count < 0 || (count > 0 && !samples))
    return -1;
  const AssessParams& p = params_[d];
  ScoreOutcome o;
  const int status = Score(d, samples, count, last, &o, stop ? stop : &cancelled_);
  if (status == kMirabelCancelled) {
    result[0] = '\0';
    return status;
  }
  Unit& u = units_[d];
  std::string text;
  if (p.recite) {
    ReciteState& rs = u.recite;
    int hint = 0;
    if (rs.samples_fed - rs.hint_mark > kReciteStallSamples) {
      hint = 1;
      rs.hint_mark = rs.samples_fed;
    }
    std::string words = rs.text;
    if (!words.empty())
      words.pop_back();
    // ref_words is the count of the full text, not of the remainder. The 0.1 avoids a division by
    // zero and pulls the mean down slightly: 850 points over 10 words give 84.
    const int total =
        static_cast<int>((rs.segment_score + rs.score_total) / (rs.ref_words + 0.1));
    text = FormatReciteResult(words, total, hint, rs.frames);
  } else {
    // Rounds a near-perfect total up: 98 becomes 100, while 97 stays.
    if (o.scores.total >= 98)
      o.scores.total = 100;
    ResultFields f;
    f.nbest = o.nbest;
    f.pron = o.scores.pron;
    f.cont = o.scores.cont;
    f.total = o.scores.total;
    f.level = o.level;
    f.sil_tips = o.sil_tips;
    f.speech_frames = o.speech_frames;
    f.nosil_frames = o.nosil_frames;
    f.new_sen_idx = o.new_sen_idx;
    if (status != -30 && p.info[0]) {
      f.info = p.info;
      f.decode_log = u.decode_log;
      // Only the copy loses its trailing comma; u.decode_log keeps it so that the next entry can
      // follow directly.
      if (!f.decode_log.empty())
        f.decode_log.pop_back();
    }
    text = FormatAssessResult(f);
  }
  CopyText(result, kAssessResultSize, text.c_str());
  return status;
}

}  // namespace mirabel
