// Voice activity detection over 16-bit 16 kHz samples: a fixed-point detector
// on an 8 kHz copy that compares seven sub-band log energies with a slowly
// adapted noise estimate and runs a start / end / time-out state machine.
#ifndef SPEECH_ENGINE_VAD_VAD_CHANNEL_H_
#define SPEECH_ENGINE_VAD_VAD_CHANNEL_H_

#include <cstdint>

#include "vad/vad_fft.h"

namespace mirabel {

constexpr int kVadHistory = 9200;
constexpr int kVadMaxCallSamples = 16000;

class VADChannel {
 public:
  enum State { kCreated = 0, kWaiting, kInSpeech, kEndFound, kNoSpeech, kTooLong };

  VADChannel();
  ~VADChannel();
  VADChannel(const VADChannel&) = delete;
  VADChannel& operator=(const VADChannel&) = delete;

  void Reset();
  // Durations in seconds: longest speech duration, longest span, end silence.
  void SetDurations(float max_speech, float max_span, float end_silence);
  void SetParam(int id, float value);
  // The sticky result code. Calls of any length are processed in pieces of
  // at most 16000 samples.
  int Detect(const int16_t* samples, int count, bool last);

  // Published start and end in 10-ms units (-1 none, -2 no speech).
  int start() const { return published_start_; }
  int end() const { return published_end_; }
  int result_code() const { return result_code_; }
  int peak_level() const { return published_peak_; }
  int state() const { return state_; }
  int start_frame() const { return start_frame_; }
  int end_frame() const { return end_frame_; }
  int frame_index() const { return frame_index_; }

 private:
  struct BandNode;

  int DetectPiece(const int16_t* samples, int count, bool last);
  void Assemble(const int16_t* samples, int count);
  void AnalyseFrame();
  void InsertBandValue(int band, int16_t value);
  int16_t BandLevel(int band, int weight_set) const;
  void InitNoise();
  void Decide(const int16_t band_levels[kVadBands]);
  void RunStateMachine();
  void ClearBandLists();

  // Framing.
  int16_t frame_buffer_[1024];
  int fill_ = 0;
  int frame_index_ = 0;
  int first_analysed_index_ = 1;
  int first_processed_ = -1;
  bool history_full_ = false;
  // Time domain.
  int smoothed_ = -1;
  int peak_ = -1;
  int start_levels_[11] = {};
  int16_t* level_history_ = nullptr;
  // Spectral analysis.
  BandNode* bands_[kVadBands] = {};
  double weights_[2][11] = {};
  // Decision.
  int16_t noise_[kVadBands] = {};
  int distance_ = -1;
  int speech_flag_ = 0;
  int threshold_ = 200;
  int threshold_reset_ = 200;
  bool loud_start_ = false;
  int loud_start_counter_ = 0;
  int energy_gate_ = -1;
  bool gate_passed_ = false;
  // State machine.
  int state_ = kCreated;
  int speech_run_ = 0;
  int silence_run_ = 0;
  int hangover_ = 0;
  int candidate_start_ = 0;
  int low_energy_run_ = 0;
  int start_frame_ = -1;
  int end_frame_ = -1;
  // Parameters (VAD frames of 16 ms).
  int start_backoff_ = 6;
  int end_extension_ = 7;
  int end_silence_ = 50;
  int min_speech_run_ = 9;
  int longest_span_ = 350;
  int grace_span_ = 120;
  int longest_duration_ = 1000;
  int longest_wait_ = 630;
  // Published.
  int published_start_ = -1;
  int published_end_ = -1;
  int result_code_ = 0;
  int published_peak_ = -1;
};

}  // namespace mirabel

#endif  // SPEECH_ENGINE_VAD_VAD_CHANNEL_H_
