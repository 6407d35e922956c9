// What one decoder index of an assessment instance owns once loaded.
#ifndef SPEECH_ENGINE_LEXICON_ASSESS_UNIT_H_
#define SPEECH_ENGINE_LEXICON_ASSESS_UNIT_H_

#include <memory>
#include <string>

#include "decoder/decoder.h"
#include "decoder/vad_values.h"
#include "lexicon/assess.h"
#include "lexicon/assess_score.h"
#include "search/net.h"
#include "vad/vad_channel.h"

namespace mirabel {

// Members go in reverse order: the decoder's searches point into the
// network and the VAD values into the channel.
struct Assess::Unit {
  VADChannel vad;
  std::unique_ptr<ChannelVadValues> vad_values;
  NET net;
  MultiSearchDecoder decoder;
  std::string key;
  std::string grammar;
  // The decode log: cleared by every build.
  std::string decode_log;
  int samples_fed = 0;
  int sil_mark = 0;  // frames
  int choice_start = 0;  // frames
  ReciteState recite;
  SegmentStore segments;
};

}  // namespace mirabel

#endif  // SPEECH_ENGINE_LEXICON_ASSESS_UNIT_H_
