// Neural acoustic models: a feed-forward network (float or 8-bit weights) or a
// projected LSTM network (float or 8-bit weights), read from a model section
// and shared read-only by every scorer of an engine instance.
#ifndef SPEECH_ENGINE_ACOUSTIC_ACOUSTIC_MODEL_H_
#define SPEECH_ENGINE_ACOUSTIC_ACOUSTIC_MODEL_H_

#include <cstdint>
#include <vector>

#include "base/counted_alloc.h"

namespace mirabel {

class SectionReader;

enum AcousticKind { kFloatDnn = 0, kFixedDnn = 1, kFloatLstm = 2, kFixedLstm = 3 };

// Limits that the scorer's buffers set on a model.
constexpr int kLstmWorkFloats = 460800;
constexpr int kLstmGateFloats = 256000;
constexpr int kLstmOutputFloats = 7200;
constexpr int kDnnOutputFloats = 6500;
constexpr int kBatchFrames = 32;
constexpr int kMaxLayers = 64;
constexpr float kCellClip = 50.0f;

struct AcousticLayer {
  int type = 0;  // LSTM kinds: 1 affine, 2 LSTM; DNN kinds: 0
  int cell_dim = 0;
  int input_dim = 0;
  int output_dim = 0;
  // Affine and DNN layers: weights rows x input_dim (row-major) and bias.
  // LSTM layers: weights = gifo_x (4C x input), recurrent = gifo_m
  // (4C x output), bias (4C), peepholes i_c, f_c, o_c (C each), projection
  // r_m (output x C); recurrent and projection in panel order
  // (matrix_kernels.h), the rest in row order. The weight matrices are
  // streamed blocks (CountedAllocStreamed), on large pages where the system
  // lends them.
  CountedBuffer<float> weights;
  CountedBuffer<float> recurrent;
  CountedBuffer<float> bias;
  CountedBuffer<float> i_c, f_c, o_c;
  CountedBuffer<float> projection;
  float cell_clip = kCellClip;
  int rows = 0;  // DNN: dimM
  int cols = 0;  // DNN: dimN
};

struct AcousticHeader {
  int input_dim = 0;
  int state_count = 0;
  int ctc = 0;
  int kind = 0;
  int statenum = 0;
  int zeropoint = 0;
};

class AcousticModel {
 public:
  // Reads a model section; false (logged, nothing kept) for a damaged or
  // foreign section or a model beyond the scorer's capacities.
  bool Load(const char* path, int frame_skip, AcousticHeader* header);
  void Release();

  int kind() const { return kind_; }
  bool is_lstm() const { return kind_ == kFloatLstm || kind_ == kFixedLstm; }
  int mean_size() const { return mean_size_; }
  int state_count() const { return state_count_; }
  int input_dim() const { return input_dim_; }
  int frame_skip() const { return frame_skip_; }
  int ctc() const { return ctc_; }
  int lstm_layer_count() const { return lstm_layers_; }
  // Derived values the engine uses.
  int states_per_phone() const { return (state_count_ == 7008 || state_count_ == 10536) ? 1 : 3; }
  int family() const { return is_lstm() ? 2 : 0; }
  bool resets_lstm() const { return ctc_ != 0; }

  const CountedBuffer<float>& mean() const { return mean_; }
  const CountedBuffer<float>& stdvar() const { return stdvar_; }
  const CountedBuffer<float>& log_prior() const { return log_prior_; }
  const std::vector<AcousticLayer>& layers() const { return layers_; }
  std::vector<AcousticLayer>& mutable_layers() { return layers_; }

 private:
  bool ReadHead(SectionReader& in);
  bool ReadLstmLayers(SectionReader& in, int count);
  bool ReadDnnLayers(SectionReader& in, int count);
  bool ReadRows(SectionReader& in, int rows, int cols, CountedBuffer<float>* out);
  bool ReadTail(SectionReader& in);
  bool CheckDimensions() const;

  int kind_ = 0;
  int input_dim_ = 0;
  int state_count_ = 0;
  int statenum_ = 0;
  int ctc_ = 0;
  int zeropoint_ = 0;
  int frame_skip_ = 0;
  int lstm_layers_ = 0;
  int mean_size_ = 0;
  CountedBuffer<float> mean_, stdvar_, log_prior_;
  std::vector<AcousticLayer> layers_;
};

}  // namespace mirabel

#endif  // SPEECH_ENGINE_ACOUSTIC_ACOUSTIC_MODEL_H_
