/*
 * Serialises an acoustic model held in memory into the bytes of one resource section. The section
 * is a 256-byte head text, five 32-bit integers, the layers one after another, then the mean,
 * deviation and prior vectors with their counts. The kind selects the layer family (2 and 3 are
 * LSTM) and whether weights are stored as floats or, for 1 and 3, as scaled bytes. Each layer's
 * sizes are checked before its data is added, so a failure can leave a partial section in the
 * output.
 */
#include "tools/packtool/acoustic_writer.h"
#include "tools/packtool/put_bytes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace packtool {
namespace {

// Appends the raw floats in the machine's own byte order and without a count; a reader has to know
// the length from the dimensions written earlier.
void PutFloats(std::string& out, const std::vector<float>& v) {
  out.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(float));
}

// Rounds to the nearest step and clamps to -127..127, so -128 is never produced. With a scale of
// 0.02 a weight of 1.0 becomes 50.
int8_t Quantise(float w, float scale) {
  const long q = scale > 0 ? std::lround(w / scale) : 0;
  return static_cast<int8_t>(std::max(-127L, std::min(127L, q)));
}

// Kind-3 rows: a scale (zero point 1: the scale and a zero point of 0; else
// the inverse scale), then one byte per column.
void PutRows(std::string& out,
             const std::vector<float>& w,
             int rows,
             int cols,
             bool fixed,
             int zero_point) {
  if (!fixed) {
    PutFloats(out, w);
    return;
  }
  for (int r = 0; r < rows; ++r) {
    const float* row = w.data() + static_cast<size_t>(r) * cols;
    // Each row gets its own scale, chosen so that its largest magnitude maps to 127. A row of
    // zeros takes scale 1, which keeps the inverse scale finite.
    float peak = 0.0f;
    for (int c = 0; c < cols; ++c)
      peak = std::max(peak, std::fabs(row[c]));
    const float scale = peak > 0 ? peak / 127.0f : 1.0f;
    if (zero_point == 1) {
      Put<float>(out, scale);
      Put<int8_t>(out, 0);
    } else {
      Put<float>(out, 1.0f / scale);
    }
    for (int c = 0; c < cols; ++c)
      Put<int8_t>(out, Quantise(row[c], scale));
  }
}

bool Sized(const std::vector<float>& v, size_t n) {
  return v.size() == n;
}

}  // namespace

// Reads the number after the second colon of the head text: "x:y:1" gives 1. With fewer than two
// colons, or no number there, the result is 0.
int HeadZeroPoint(const std::string& head) {
  const size_t first = head.find(':');
  const size_t second = first == std::string::npos ? first : head.find(':', first + 1);
  return second == std::string::npos ? 0 : std::atoi(head.c_str() + second + 1);
}

bool BuildAcousticSection(const AcousticSource& s, std::string* out, std::string* error) {
  // The limit of 255 leaves at least one zero byte to end the text in its 256-byte field. This
  // check comes before anything is written, so *out is still untouched when it fails.
  if (s.head.size() > 255 || s.kind < 0 || s.kind > 3) {
    *error = "head text over 255 bytes or unknown kind";
    return false;
  }
  const bool lstm = s.kind >= 2;
  const bool fixed = s.kind == 1 || s.kind == 3;
  const int zero_point = HeadZeroPoint(s.head);
  out->assign(256, '\0');
  out->replace(0, s.head.size(), s.head);
  Put<int32_t>(*out, s.kind);
  Put<int32_t>(*out, s.input_dim);
  Put<int32_t>(*out, static_cast<int32_t>(lstm ? s.lstm_layers.size() : s.dnn_layers.size()));
  Put<int32_t>(*out, s.state_count);
  Put<int32_t>(*out, 0);
  if (lstm) {
    for (const LstmLayerSource& l : s.lstm_layers) {
      Put<int32_t>(*out, l.type);
      // Type 1 is a plain affine layer; any other type value is written in the LSTM layout below.
      if (l.type == 1) {
        if (!Sized(l.weights, static_cast<size_t>(l.output_dim) * l.input_dim) ||
            !Sized(l.bias, l.output_dim)) {
          *error = "affine layer of the wrong size";
          return false;
        }
        Put<int32_t>(*out, l.output_dim);
        Put<int32_t>(*out, l.input_dim);
        PutRows(*out, l.weights, l.output_dim, l.input_dim, fixed, zero_point);
        PutFloats(*out, l.bias);
        continue;
      }
      // Held as size_t so that the size products are not computed in int. The input and recurrent
      // matrices and the bias have four rows or values per cell, the i_c, f_c and o_c vectors one.
      const size_t c = l.cell_dim;
      if (!Sized(l.weights, 4 * c * l.input_dim) || !Sized(l.recurrent, 4 * c * l.output_dim) ||
          !Sized(l.bias, 4 * c) || !Sized(l.i_c, c) || !Sized(l.f_c, c) || !Sized(l.o_c, c) ||
          !Sized(l.projection, c * l.output_dim)) {
        *error = "LSTM layer of the wrong size";
        return false;
      }
      Put<int32_t>(*out, l.cell_dim);
      Put<int32_t>(*out, l.input_dim);
      Put<int32_t>(*out, l.output_dim);
      PutRows(*out, l.weights, 4 * l.cell_dim, l.input_dim, fixed, zero_point);
      PutRows(*out, l.recurrent, 4 * l.cell_dim, l.output_dim, fixed, zero_point);
      PutFloats(*out, l.bias);
      PutFloats(*out, l.i_c);
      PutFloats(*out, l.f_c);
      PutFloats(*out, l.o_c);
      PutRows(*out, l.projection, l.output_dim, l.cell_dim, fixed, zero_point);
    }
  } else {
    for (const DnnLayerSource& l : s.dnn_layers) {
      // The last column is the bias and the last row the constant row, so at least two of each are
      // needed to leave any real weight.
      if (!Sized(l.weights, static_cast<size_t>(l.rows) * l.cols) || l.rows < 2 || l.cols < 2) {
        *error = "DNN layer of the wrong size";
        return false;
      }
      Put<int32_t>(*out, l.rows);
      Put<int32_t>(*out, l.cols);
      if (!fixed) {
        PutFloats(*out, l.weights);
        continue;
      }
      // Bytes for the weights proper, floats for the bias column and the
      // constant row.
      for (int r = 0; r < l.rows; ++r) {
        const float* row = l.weights.data() + static_cast<size_t>(r) * l.cols;
        // The peak leaves out the bias column, which is stored as a float; a large bias would
        // otherwise coarsen the steps of the weights.
        float peak = 0.0f;
        for (int c = 0; c + 1 < l.cols; ++c)
          peak = std::max(peak, std::fabs(row[c]));
        const float scale = peak > 0 ? peak / 127.0f : 1.0f;
        Put<float>(*out, 1.0f / scale);
        // The constant row keeps its leading inverse scale but stores all its columns as floats.
        // In a layer of 3 rows and 5 columns the first two rows take 4 + 4 + 4 = 12 bytes each and
        // the last 4 + 20 = 24.
        if (r == l.rows - 1) {
          out->append(reinterpret_cast<const char*>(row), sizeof(float) * l.cols);
          continue;
        }
        for (int c = 0; c + 1 < l.cols; ++c)
          Put<int8_t>(*out, Quantise(row[c], scale));
        Put<float>(*out, row[l.cols - 1]);
      }
    }
  }
  // Both vectors are written behind a single count, so they must be equally long; the prior has a
  // count of its own.
  if (s.mean.size() != s.stdvar.size()) {
    *error = "mean and stdvar differ in size";
    return false;
  }
  Put<int32_t>(*out, static_cast<int32_t>(s.mean.size()));
  PutFloats(*out, s.mean);
  PutFloats(*out, s.stdvar);
  Put<int32_t>(*out, static_cast<int32_t>(s.prior.size()));
  PutFloats(*out, s.prior);
  return true;
}

}  // namespace packtool
