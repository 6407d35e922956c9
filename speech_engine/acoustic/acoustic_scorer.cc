/*
 * Turns a window of feature frames into 32 rows of state scores, each a log posterior minus the
 * log prior. ScoreBatch normalises frames into input_, one forward pass works on input_ and gates_
 * as columns widest_ floats apart, and WriteRows repeats results over skipped frames. LSTM cells
 * and outputs carry over from batch to batch, so batches must come in time order, with Reset
 * between unrelated streams. The model is held by reference and must outlive the scorer.
 */
#include "acoustic/acoustic_scorer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "acoustic/cephes_math.h"
#include "acoustic/matrix_kernels.h"

namespace mirabel {
namespace {

// For strongly negative x the exponential becomes infinite and the result 0, so no clamp is
// needed.
float Sigmoid(float x) {
  return 1.0f / (1.0f + std::exp(-x));
}

// Each branch takes the exponential of a number at or below 0, so e * e stays within 1 and cannot
// overflow. At x = 0 the result is 1 - 2 / 2 = 0.
float Tanh(float x) {
  if (x <= 0.0f) {
    const float e = std::exp(x);
    return 1.0f - 2.0f / (e * e + 1.0f);
  }
  const float e = std::exp(-x);
  return 2.0f / (e * e + 1.0f) - 1.0f;
}

}  // namespace

AcousticScorer::AcousticScorer(const AcousticModel& model) : model_(model) {
  const int skip = model.frame_skip();
  // Rounds up so that the computed frames cover the batch: a skip of 2 gives 34 / 3 = 11 frames,
  // enough for 33 rows.
  input_frames_ = (kBatchFrames + skip) / (skip + 1);
  // The extra element holds the constant input of the feed-forward kinds.
  widest_ = model.mean_size() + 1;
  for (const AcousticLayer& l : model.layers())
    widest_ = std::max({widest_, l.input_dim, l.output_dim, 4 * l.cell_dim, l.rows, l.cols});
  // The columns of a batch lie widest_ floats apart. A distance of a whole
  // number of kilobytes (4096 cells: 16 KiB) puts the frames' columns on the
  // same cache sets and makes the processor take the block product's loads
  // for possible reloads of its stores; a line more between them avoids both.
  widest_ = (widest_ + 15) / 16 * 16;
  // For example, 1024 cells need 4096 floats per column and get a stride of 4112.
  if (widest_ % 256 == 0)
    widest_ += 16;
  // input_ and gates_ have the same size because DnnForward swaps their roles after each layer.
  bool ok = input_.Reset(static_cast<size_t>(widest_) * input_frames_) &&
            gates_.Reset(static_cast<size_t>(widest_) * input_frames_) &&
            frame_.Reset(static_cast<size_t>(widest_)) &&
            scores_.Reset(static_cast<size_t>(model.state_count()) + 1);
  if (model.is_lstm()) {
    for (const AcousticLayer& l : model.layers()) {
      if (l.type != 2)
        continue;
      // Only LSTM layers get an entry, so these vectors are indexed by a count of LSTM layers.
      cells_.emplace_back();
      outputs_.emplace_back();
      ok = ok && cells_.back().Reset(l.cell_dim) && outputs_.back().Reset(l.output_dim);
    }
  } else {
    std::printf("bpNetInitd\n");
  }
  ok_ = ok && !model.layers().empty();
}

AcousticScorer::~AcousticScorer() {
  if (!model_.is_lstm())
    std::printf("bpWDeleted\n");
}

void AcousticScorer::Reset() {
  for (auto& c : cells_)
    std::fill(c.data(), c.data() + c.size(), 0.0f);
  for (auto& r : outputs_)
    std::fill(r.data(), r.data() + r.size(), 0.0f);
}

// Column j of input_ gets the normalised, spliced input of input frame j.
void AcousticScorer::NormaliseInputs(const float* frames, int vector_size, int stride) {
  const int n = model_.mean_size();
  const float* mean = model_.mean().data();
  const float* stdvar = model_.stdvar().data();
  const int skip = model_.frame_skip();
  for (int j = 0; j < input_frames_; ++j) {
    // Splicing needs no copying: each input is a run of consecutive frames, and neighbouring runs
    // may overlap. With 39 floats per frame and a skip of 1, input 2 starts at float 156.
    const float* in = frames + static_cast<size_t>(skip + 1) * j * vector_size;
    float* x = input_.data() + static_cast<size_t>(j) * stride;
    // The mean is added and the deviation multiplied, so the model must supply a negated mean and
    // an inverse deviation.
    for (int m = 0; m < n; ++m)
      x[m] = (in[m] + mean[m]) * stdvar[m];
    if (!model_.is_lstm())
      x[n] = 1.0f;
  }
}

// Copies one result to skip + 1 consecutive rows. With a skip of 2, frame 10 covers rows 30 to 32,
// and row 32 is dropped because the batch ends at 31.
void AcousticScorer::WriteRows(const float* scores, int j, float* destination) const {
  const int skip = model_.frame_skip();
  const int states = model_.state_count();
  for (int r = 0; r <= skip; ++r) {
    const int row = j * (skip + 1) + r;
    if (row < kBatchFrames)
      std::memcpy(destination + static_cast<size_t>(row) * states, scores, sizeof(float) * states);
  }
}

void AcousticScorer::LstmForward(float* destination) {
  const int k = input_frames_;
  const auto& layers = model_.layers();
  // X: input dimension x k, one column per frame (stride widest_).
  float* x = input_.data();
  float* a = gates_.data();
  int lstm_index = 0;
  for (const AcousticLayer& l : layers) {
    if (l.type != 2)
      break;
    const int c = l.cell_dim;
    const int out = l.output_dim;
    // The input side of every frame of the batch in one pass over the
    // weights; only the recurrent side has to wait for the frame before.
    BlockProduct(l.weights.data(), 4 * c, l.input_dim, x, widest_, k, a);
    // These point into the persistent state, so the values left after the last frame start the
    // next batch.
    float* cell = cells_[lstm_index].data();
    float* r = outputs_[lstm_index].data();
    float* gate = frame_.data();
    // Frames must run in order, since each needs the cell and output of the one before.
    // Overwriting x column by column is possible because BlockProduct has already consumed it.
    for (int t = 0; t < k; ++t) {
      float* at = a + static_cast<size_t>(t) * widest_;
      // The product, like the input side, holds four blocks of c values: cell input, input gate,
      // forget gate, output gate.
      PanelMatVec(l.recurrent.data(), 4 * c, out, r, gate);
      const float* g_in = at;
      const float* i_in = at + c;
      const float* f_in = at + 2 * c;
      const float* o_in = at + 3 * c;
      for (int u = 0; u < c; ++u) {
        // The input and forget gates look at the old cell value, while the output gate below looks
        // at the new, clipped one.
        const float ig = Sigmoid(i_in[u] + l.bias[c + u] + gate[c + u] + l.i_c[u] * cell[u]);
        const float fg =
            Sigmoid(f_in[u] + l.bias[2 * c + u] + gate[2 * c + u] + l.f_c[u] * cell[u]);
        const float g = Tanh(g_in[u] + l.bias[u] + gate[u]);
        float cu = g * ig + fg * cell[u];
        cu = std::min(l.cell_clip, std::max(-l.cell_clip, cu));
        cell[u] = cu;
        const float og = Sigmoid(o_in[u] + l.bias[3 * c + u] + gate[3 * c + u] + l.o_c[u] * cu);
        // gate[u] was already read for g above, and the other three blocks lie beyond index c, so
        // nothing still needed is lost.
        gate[u] = og * Tanh(cu);  // h, reusing the g block of the buffer
      }
      PanelMatVec(l.projection.data(), out, c, gate, r);
      // The layer's output for frame t replaces its input column.
      std::memcpy(x + static_cast<size_t>(t) * widest_, r, sizeof(float) * out);
    }
    ++lstm_index;
  }
  const AcousticLayer& last = layers.back();
  // The output layer works on the tanh of the last LSTM output, applied in place.
  for (int t = 0; t < k; ++t) {
    float* col = x + static_cast<size_t>(t) * widest_;
    for (int i = 0; i < last.input_dim; ++i)
      col[i] = Tanh(col[i]);
  }
  const int states = model_.state_count();
  BlockProduct(last.weights.data(), states, last.input_dim, x, widest_, k, a);
  const float* prior = model_.log_prior().data();
  float* s = scores_.data();
  for (int t = 0; t < k; ++t) {
    const float* y = a + static_cast<size_t>(t) * widest_;
    float top = -1e20f;
    for (int i = 0; i < states; ++i) {
      s[i] = y[i] + last.bias[i];
      top = std::max(top, s[i]);
    }
    float sum = 0.0f;
    for (int i = 0; i < states; ++i) {
      // Taking off the maximum makes the largest exponential 1, so the sum cannot overflow or be
      // 0. The floor keeps a state 100 below the top at exp(-64), about 1.6e-28, instead of 0.
      float v = s[i] - top;
      if (v <= -64.0f)
        v = -64.0f;
      s[i] = std::exp(v);
      sum += s[i];
    }
    for (int i = 0; i < states; ++i) {
      const float p = s[i] / sum;
      // A posterior of 0.5 with a prior of 0.25 scores log 2, about 0.69.
      s[i] = (p <= 1e-37f ? -125.0f : std::log(p)) - prior[i];
    }
    WriteRows(s, t, destination);
  }
}

void AcousticScorer::DnnForward(float* destination) {
  std::printf("warning dnnscore %d\n", model_.kind());
  const int k = input_frames_;
  float* x = input_.data();
  float* y = gates_.data();
  const auto& layers = model_.layers();
  for (size_t li = 0; li < layers.size(); ++li) {
    const AcousticLayer& l = layers[li];
    const bool last = li + 1 == layers.size();
    for (int t = 0; t < k; ++t) {
      const float* xt = x + static_cast<size_t>(t) * widest_;
      float* yt = y + static_cast<size_t>(t) * widest_;
      MatVec(l.weights.data(), l.rows, l.cols, xt, yt);
      if (!last) {
        // The last row's output skips the sigmoid, because it is the constant that the next
        // layer's bias column multiplies.
        for (int i = 0; i < l.rows - 1; ++i)
          yt[i] = 1.0f / (1.0f + std::exp(-yt[i]));
      }
    }
    // The output becomes the next layer's input, and after the final layer x points at the
    // network's result.
    std::swap(x, y);
  }
  const int states = model_.state_count();
  const float* prior = model_.log_prior().data();
  float* s = scores_.data();
  for (int t = 0; t < k; ++t) {
    const float* yt = x + static_cast<size_t>(t) * widest_;
    // The maximum is taken over the states only; the constant element behind them must not take
    // part.
    float top = yt[0];
    for (int i = 1; i < states; ++i)
      top = std::max(top, yt[i]);
    for (int i = 0; i < states; ++i)
      s[i] = yt[i] - top;
    ExpGrouped(s, s, states);
    float sum = 0.0f;
    for (int i = 0; i < states; ++i)
      sum += s[i];
    const float inverse = 1.0f / sum;
    for (int i = 0; i < states; ++i)
      s[i] *= inverse;
    // States whose exponential came out as 0 score -125 here before the prior is subtracted.
    LogGrouped(s, s, states);
    for (int i = 0; i < states; ++i)
      s[i] -= prior[i];
    WriteRows(s, t, destination);
  }
}

// When the scorer is not ok or a pointer is null, the destination is left as it was, so callers
// need to test ok() first.
void AcousticScorer::ScoreBatch(const float* frames, int vector_size, float* destination) {
  if (!ok_ || !frames || !destination)
    return;
  NormaliseInputs(frames, vector_size, widest_);
  if (model_.is_lstm())
    LstmForward(destination);
  else
    DnnForward(destination);
}

}  // namespace mirabel
