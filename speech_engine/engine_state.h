// The process-wide state of the engine: everything the exports share. It is
// one object so that library unload releases all of it.
#ifndef SPEECH_ENGINE_ENGINE_STATE_H_
#define SPEECH_ENGINE_ENGINE_STATE_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/mem_pool.h"
#include "decoder/decoder.h"
#include "decoder/vad_values.h"
#include "lexicon/assess.h"
#include "lexicon/kws.h"
#include "lexicon/prondict.h"
#include "lexicon/user_lexicon.h"
#include "search/hmm_map.h"
#include "search/net.h"

namespace mirabel {

class VADChannel;

// The recognition part: the models its decoders share and the one grammar
// network.
struct RecognitionPart {
  bool initialised = false;
  int adult = 0;  // the adult-model flag outlives a free
  PRONDICT dict;
  USER user;
  HMMMap map;
  NET net;
};

struct AllocCounters {
  std::atomic<int32_t> alloc_count{0};
  std::atomic<int32_t> free_count{0};
  std::atomic<int32_t> two_level_count{0};
  std::atomic<int32_t> two_level_free_count{0};
  std::atomic<uint64_t> requested_bytes{0};
  // Heap bytes of the counted blocks alive now, and the most alive at once.
  std::atomic<int64_t> live_bytes{0};
  std::atomic<int64_t> peak_live_bytes{0};
};

class EngineState {
 public:
  static EngineState& Get();

  EngineState();
  ~EngineState();
  EngineState(const EngineState&) = delete;
  EngineState& operator=(const EngineState&) = delete;

  // Declared first so that they outlive everything released below.
  AllocCounters counters;
  std::atomic<int> log_level{0};
  const int decoder_count = 2;
  MemPool global_pool;

  // The recognition VAD channels, decoder_count of them once made.
  std::unique_ptr<VADChannel[]> vad_channels;
  RecognitionPart recognition;
  // The recognition decoders, decoder_count of them once the models are
  // loaded, and the published values of the channel each one is bound to.
  std::unique_ptr<Decoder[]> decoders;
  std::unique_ptr<ChannelVadValues> decoder_vad[2];

  // The assessment instances (type 0 Chinese, type 1 English) and the
  // keyword-spotting instance.
  Assess assess[2];
  Kws kws;

  // Frees the recognition part: decoders, channels, models and network; the
  // decoder count, the adult-model flag and the log level stay.
  void FreeRecognition();
  // The release points of the assessment instances (type 0 and 1) and of the
  // keyword-spotting instance; their settings stay.
  void FreeAssessInstance(int type);
  void FreeKeywordSpotting();
};

}  // namespace mirabel

#endif  // SPEECH_ENGINE_ENGINE_STATE_H_
