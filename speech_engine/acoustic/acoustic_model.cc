/*
 * Loads a network from a model section into float buffers and accepts it only if its dimensions
 * chain together and fit the scorer's capacities. Load goes through the section strictly in order:
 * head, five integers, layers, then normalisation and priors. Each step moves the shared reader
 * on, so steps cannot be swapped or dropped. The kind, set before the layers are read, decides how
 * later bytes are decoded. Eight-bit weights are expanded to floats here, so the scorer sees one
 * weight format. A failed load leaves an empty model.
 */
#include "acoustic/acoustic_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "acoustic/matrix_kernels.h"
#include "base/engine_log.h"
#include "base/section_reader.h"

namespace mirabel {
namespace {

constexpr int kHeadSize = 256;

// The count is tested against the section before the allocation, so a damaged count is refused
// without asking for its memory.
bool ReadFloats(SectionReader& in, size_t n, CountedBuffer<float>* out) {
  return in.Fits(n, sizeof(float)) && out->Reset(n) && in.ReadArray(out->data(), n, sizeof(float));
}

// Puts a rows x cols matrix read in row order into the panel order that the
// frame-by-frame products stream; false when out of memory.
bool ToPanels(int rows, int cols, CountedBuffer<float>* matrix) {
  CountedBuffer<float> panels;
  // Source and reordered copy exist side by side until the move, so peak memory is twice the
  // matrix.
  if (!panels.ResetStreamed(matrix->size()))
    return false;
  // The rows and columns given here must match those the scorer later passes to PanelMatVec for
  // the same matrix.
  ToPanelOrder(matrix->data(), rows, cols, panels.data());
  *matrix = std::move(panels);
  return true;
}

// Refusing zero and negative values here lets callers cast the dimension to size_t without
// wrapping.
bool Positive(int v, int max) {
  return v > 0 && v <= max;
}

}  // namespace

// Assigning a default model resets the scalars along with the buffers, including the layer counter
// that loading increments. Scorers hold a reference to the model, so it must not run while one is
// scoring.
void AcousticModel::Release() {
  *this = AcousticModel();
}

// Takes up to three colon-separated integers from a fixed-size text block. "3:1:1" sets statenum_
// 3, ctc_ 1 and zeropoint_ 1; "3:1" leaves zeropoint_ at 0. Only a short read fails: text without
// two values falls back to defaults, and a piece that is no number counts as 0.
bool AcousticModel::ReadHead(SectionReader& in) {
  // The extra zero byte ends the string even when the text fills the whole block.
  char head[kHeadSize + 1] = {};
  if (!in.Read(head, kHeadSize))
    return false;
  // Printed before the loop, which overwrites the colons with terminators.
  std::printf("%s\n", head);
  int values[3];
  int count = 0;
  // An empty remainder ends the loop, so a trailing colon adds no value, while an empty piece
  // between two colons counts as 0.
  for (char* piece = head; *piece && count < 3;) {
    char* colon = std::strchr(piece, ':');
    if (colon)
      *colon = '\0';
    values[count++] = std::atoi(piece);
    if (!colon)
      break;
    piece = colon + 1;
  }
  std::printf("head_params size: %d", count);
  statenum_ = 1;
  ctc_ = 1;
  zeropoint_ = 0;
  if (count < 2) {
    std::printf("SplitStringToInts failure\n");
  } else {
    statenum_ = values[0];
    ctc_ = values[1];
    zeropoint_ = count == 3 ? values[2] : 0;
  }
  return true;
}

bool AcousticModel::ReadRows(SectionReader& in, int rows, int cols, CountedBuffer<float>* out) {
  // Every weight takes at least one byte of the section.
  const size_t stored = kind_ == kFloatLstm ? sizeof(float) : 1;
  // The section is measured in stored bytes and the buffer in floats, since a fixed-point weight
  // grows from one byte to four.
  if (!in.Fits(static_cast<size_t>(rows) * cols, stored) ||
      !out->ResetStreamed(static_cast<size_t>(rows) * cols))
    return false;
  if (kind_ == kFloatLstm)
    return in.ReadArray(out->data(), static_cast<size_t>(rows) * cols, sizeof(float));
  // Kind 3: per row a scale (or its inverse), a zero point when the head says
  // so, then one signed byte per column.
  std::vector<int8_t> q(static_cast<size_t>(cols));
  for (int r = 0; r < rows; ++r) {
    float stored = 0.0f;
    int8_t zero = 0;
    if (!in.ReadFloat(&stored) || (zeropoint_ == 1 && !in.Read(&zero, 1)) ||
        !in.Read(q.data(), q.size()))
      return false;
    // With a zero point the stored number is the scale itself, otherwise its inverse. Stored 0.5,
    // zero 3 and byte 7 give (7 - 3) * 0.5 = 2; without a zero point, stored 2 and byte 7 give
    // 3.5.
    const float scale = zeropoint_ == 1 ? stored : 1.0f / stored;
    // A stored inverse of 0 becomes infinity and is refused here, before it can spread through the
    // row.
    if (!std::isfinite(scale))
      return false;
    float* row = out->data() + static_cast<size_t>(r) * cols;
    // The subtraction is done in int, so -128 minus 127 gives -255 instead of wrapping.
    for (int c = 0; c < cols; ++c)
      row[c] = static_cast<float>(q[c] - zero) * scale;
  }
  return true;
}

bool AcousticModel::ReadLstmLayers(SectionReader& in, int count) {
  for (int l = 0; l < count; ++l) {
    AcousticLayer layer;
    int32_t type = 0;
    if (!in.ReadInt32(&type))
      return false;
    std::printf("layer_type %d\n", type);
    layer.type = type;
    if (type == 1) {
      int32_t out_dim = 0, in_dim = 0;
      // The output dimension comes before the input dimension in the section.
      if (!in.ReadInt32(&out_dim) || !in.ReadInt32(&in_dim) ||
          !Positive(out_dim, kLstmOutputFloats) ||
          !Positive(in_dim, kLstmWorkFloats / kBatchFrames))
        return false;
      std::printf("layer:%d, InputDim:%d, OutputDim:%d\n", l, in_dim, out_dim);
      layer.input_dim = in_dim;
      layer.output_dim = out_dim;
      if (!ReadRows(in, out_dim, in_dim, &layer.weights) || !ReadFloats(in, out_dim, &layer.bias))
        return false;
    } else if (type == 2) {
      int32_t cell = 0, in_dim = 0, out_dim = 0;
      // The limits work out to 2000 cells, 14400 inputs and 7200 outputs, and are tested before 4
      // * cell is used as a row count.
      if (!in.ReadInt32(&cell) || !in.ReadInt32(&in_dim) || !in.ReadInt32(&out_dim) ||
          !Positive(cell, kLstmGateFloats / (4 * kBatchFrames)) ||
          !Positive(in_dim, kLstmWorkFloats / kBatchFrames) ||
          !Positive(out_dim, kLstmOutputFloats))
        return false;
      std::printf("layer:%d, InputDim:%d, OutputDim:%d CellDim:%d\n", l, in_dim, out_dim, cell);
      layer.cell_dim = cell;
      layer.input_dim = in_dim;
      layer.output_dim = out_dim;
      // The reads follow the section's order, with the peepholes between the recurrent and
      // projection matrices. Only those two matrices go into panel order, because the scorer
      // multiplies them one frame at a time; the input weights stay in row order for BlockProduct.
      if (!ReadRows(in, 4 * cell, in_dim, &layer.weights) ||
          !ReadRows(in, 4 * cell, out_dim, &layer.recurrent) ||
          !ReadFloats(in, 4 * static_cast<size_t>(cell), &layer.bias) ||
          !ReadFloats(in, cell, &layer.i_c) || !ReadFloats(in, cell, &layer.f_c) ||
          !ReadFloats(in, cell, &layer.o_c) || !ReadRows(in, out_dim, cell, &layer.projection) ||
          !ToPanels(4 * cell, out_dim, &layer.recurrent) ||
          !ToPanels(out_dim, cell, &layer.projection))
        return false;
      // Index 0 exists in each of these buffers because the three dimensions were checked to be at
      // least 1.
      std::printf("cell_clip %f\n", layer.cell_clip);
      std::printf("gifo_x %f\n", layer.weights[0]);
      std::printf("gifo_m %f\n", layer.recurrent[0]);
      std::printf("bias %f\n", layer.bias[0]);
      std::printf("i_c %f\n", layer.i_c[0]);
      std::printf("f_c %f\n", layer.f_c[0]);
      std::printf("o_c %f\n", layer.o_c[0]);
      std::printf("r_m %f\n", layer.projection[0]);
      ++lstm_layers_;
    } else {
      return false;  // a layer that reads nothing cannot be scored
    }
    layers_.push_back(std::move(layer));
  }
  return true;
}

// Matrices include the bias as their last column and a constant last row, so a layer of 2048 units
// over 429 inputs is stored as 2049 x 430.
bool AcousticModel::ReadDnnLayers(SectionReader& in, int count) {
  std::printf("loadGlobalW_2d\n");
  std::printf("%s\n", kind_ == kFloatDnn ? "float dnn model" : "fixed dnn model");
  std::printf("nDepthL %d \n", count);
  std::printf("state %d \n", state_count_);
  for (int l = 0; l < count; ++l) {
    AcousticLayer layer;
    int32_t rows = 0, cols = 0;
    // Two rows and two columns are the least that leave a real unit and a real input beside the
    // constant ones. The upper limits allow a product of 2^32, hence the size_t casts below.
    if (!in.ReadInt32(&rows) || !in.ReadInt32(&cols) || !Positive(rows, 1 << 16) ||
        !Positive(cols, 1 << 16) || rows < 2 || cols < 2)
      return false;
    std::printf("layer:%d, dimM:%d, dimN:%d\n", l, rows, cols);
    layer.rows = rows;
    layer.cols = cols;
    layer.input_dim = cols;
    layer.output_dim = rows;
    if (!in.Fits(static_cast<size_t>(rows) * cols, kind_ == kFloatDnn ? sizeof(float) : 1) ||
        !layer.weights.Reset(static_cast<size_t>(rows) * cols))
      return false;
    if (kind_ == kFloatDnn) {
      if (!in.ReadArray(layer.weights.data(), layer.weights.size(), sizeof(float)))
        return false;
    } else {
      // Rows of a signed byte per column (scaled by the row's inverse
      // scale), except the bias column and the constant last row.
      std::vector<int8_t> q(static_cast<size_t>(cols));
      for (int r = 0; r < rows; ++r) {
        float inverse = 0.0f;
        if (!in.ReadFloat(&inverse))
          return false;
        float* row = layer.weights.data() + static_cast<size_t>(r) * cols;
        // The last row also starts with a float, which is read only to stay in step with the
        // section; its values follow as plain floats.
        if (r == rows - 1) {
          if (!in.ReadArray(row, cols, sizeof(float)))
            return false;
          continue;
        }
        // An inverse of 4 turns byte 6 into 1.5; an inverse of 0 gives infinity and is refused.
        const float scale = 1.0f / inverse;
        if (!std::isfinite(scale) || !in.Read(q.data(), cols - 1) || !in.ReadFloat(&row[cols - 1]))
          return false;
        for (int c = 0; c < cols - 1; ++c)
          row[c] = static_cast<float>(q[c]) * scale;
      }
    }
    layers_.push_back(std::move(layer));
  }
  return true;
}

// Reads the mean, deviation and prior vectors and turns the priors into logs. Until the final loop
// log_prior_ holds the raw values.
bool AcousticModel::ReadTail(SectionReader& in) {
  int32_t mean_size = 0;
  if (!in.ReadInt32(&mean_size) || !Positive(mean_size, kLstmWorkFloats / kBatchFrames))
    return false;
  std::printf("mean %d %d\n", mean_size, layers_.empty() ? 0 : layers_[0].input_dim);
  std::printf("meanSize:%d\n", mean_size);
  mean_size_ = mean_size;
  if (!ReadFloats(in, mean_size, &mean_) || !ReadFloats(in, mean_size, &stdvar_))
    return false;
  // A NaN or infinite normalisation would turn every score into NaN or inf.
  for (int i = 0; i < mean_size; ++i) {
    if (!std::isfinite(mean_[i]) || !std::isfinite(stdvar_[i]))
      return false;
  }
  std::printf("mean %f\n", mean_[0]);
  std::printf("stdvar %f\n", stdvar_[0]);
  int32_t prior_size = 0;
  if (!in.ReadInt32(&prior_size) || !Positive(prior_size, kLstmOutputFloats))
    return false;
  std::printf("priorSize %d\n", prior_size);
  if (!ReadFloats(in, prior_size, &log_prior_))
    return false;
  double sum = 0.0;
  for (size_t i = 0; i < log_prior_.size(); ++i) {
    // The log of a prior of 0 or below is -inf or NaN, and the state would score +inf.
    if (!(log_prior_[i] > 0.0f) || !std::isfinite(log_prior_[i]))
      return false;
    sum += log_prior_[i];
  }
  if (!(sum > 0.0) || !std::isfinite(sum))
    return false;
  // Dividing by the sum makes the priors probabilities first: raw values 1 and 3 become log 0.25
  // and log 0.75. The scorer subtracts these logs from its log posteriors.
  for (size_t i = 0; i < log_prior_.size(); ++i)
    log_prior_[i] = static_cast<float>(std::log(log_prior_[i] / sum));
  if (prior_size > 4151)
    std::printf("prior %.6f %.6f \n", log_prior_[0], log_prior_[4151]);
  else
    std::printf("prior %.6f \n", log_prior_[0]);
  return true;
}

// The chain of dimensions must hold from the spliced input to the states,
// and every buffer of the scorer must hold what the model asks of it.
bool AcousticModel::CheckDimensions() const {
  // The input dimension is tested for being positive before it is used as a divisor. The mean must
  // cover a whole number of frames: 429 values at 39 per frame are 11 spliced frames.
  if (layers_.empty() || input_dim_ <= 0 || input_dim_ % 3 != 0 || mean_size_ % input_dim_ != 0 ||
      static_cast<int>(log_prior_.size()) != state_count_)
    return false;
  if (is_lstm()) {
    int previous = mean_size_;
    for (size_t i = 0; i < layers_.size(); ++i) {
      const AcousticLayer& l = layers_[i];
      const bool last = i + 1 == layers_.size();
      // The affine layer must be last and nowhere else. LstmForward depends on this: it stops at
      // the first layer that is not an LSTM and takes the final one as the output layer.
      if (l.input_dim != previous || (l.type == 1) != last)
        return false;
      const int widest = std::max({l.input_dim, 4 * l.cell_dim, l.output_dim});
      if (static_cast<long>(kBatchFrames) * widest > kLstmWorkFloats)
        return false;
      previous = l.output_dim;
    }
    return previous == state_count_ && state_count_ <= kLstmOutputFloats;
  }
  // One more than the mean size, for the constant input that the scorer appends for the bias
  // column.
  int previous = mean_size_ + 1;
  for (const AcousticLayer& l : layers_) {
    if (l.cols != previous)
      return false;
    previous = l.rows;
  }
  // The constant last row is not a state, so 3000 states need 3001 rows in the final layer.
  return previous - 1 == state_count_ && state_count_ <= kDnnOutputFloats;
}

// The header is optional and is filled only on success, so a caller's copy keeps its old values
// after a failure.
bool AcousticModel::Load(const char* path, int frame_skip, AcousticHeader* header) {
  // Needed before reading, because layers are appended and LSTM layers counted on top of what the
  // model holds.
  Release();
  SectionReader in(path);
  if (!in.ok()) {
    LogMessageF(kLogSerious, "AcousticModel::Load: can't open %s", path ? path : "");
    return false;
  }
  int32_t kind = 0, input_dim = 0, layer_count = 0, state_count = 0, reserved = 0;
  bool ok = ReadHead(in) && in.ReadInt32(&kind) && kind >= 0 && kind <= 3 &&
            in.ReadInt32(&input_dim) && in.ReadInt32(&layer_count) && in.ReadInt32(&state_count) &&
            in.ReadInt32(&reserved) && Positive(layer_count, kMaxLayers) &&
            Positive(input_dim, 1 << 16) && Positive(state_count, kLstmOutputFloats);
  if (ok) {
    kind_ = kind;
    input_dim_ = input_dim;
    state_count_ = state_count;
    // The scorer divides by the skip plus one, so a skip of -1 would divide by zero.
    frame_skip_ = frame_skip < 0 ? 0 : frame_skip;
    // For the feed-forward kinds these values replace whatever the head said.
    if (!is_lstm()) {
      statenum_ = 3;
      ctc_ = 0;
    }
    std::printf("statenum: %d ctc: %d zeropoint: %d\n", statenum_, ctc_, zeropoint_);
    // The dimension check has to come last, since it compares layers with the mean and prior sizes
    // read by ReadTail.
    ok = (is_lstm() ? ReadLstmLayers(in, layer_count) : ReadDnnLayers(in, layer_count)) &&
         ReadTail(in) && CheckDimensions();
  }
  if (!ok) {
    LogMessageF(kLogSerious, "AcousticModel::Load: damaged acoustic model %s", path);
    Release();
    return false;
  }
  if (header) {
    header->input_dim = input_dim_;
    header->state_count = state_count_;
    header->ctc = ctc_;
    header->kind = kind_;
    header->statenum = statenum_;
    header->zeropoint = zeropoint_;
  }
  return true;
}

}  // namespace mirabel
