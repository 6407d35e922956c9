// What one decoder index of the keyword-spotting instance owns once loaded.
#ifndef SPEECH_ENGINE_LEXICON_KWS_UNIT_H_
#define SPEECH_ENGINE_LEXICON_KWS_UNIT_H_

#include <memory>
#include <string>

#include "decoder/decoder.h"
#include "decoder/vad_values.h"
#include "lexicon/kws.h"
#include "lexicon/kws_options.h"
#include "search/net.h"
#include "vad/vad_channel.h"

namespace mirabel {

// Members go in reverse order: the decoder's searches point into the
// network and the VAD values into the channel.
struct Kws::Unit {
  VADChannel vad;
  std::unique_ptr<ChannelVadValues> vad_values;
  NET net;
  MultiSearchDecoder decoder;
  KwsOptions options;
  std::string grammar;
  // What the last decode left, which a call without speech reports again.
  std::string log;
  int status = 0;
  int best_score = 1;
  int scores[kKwsMaxContents] = {0};
  int selected[kKwsMaxContents] = {0};
  int speech_frames = 0;
};

}  // namespace mirabel

#endif  // SPEECH_ENGINE_LEXICON_KWS_UNIT_H_
