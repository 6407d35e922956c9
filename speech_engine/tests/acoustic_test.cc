/*
 * Checks the acoustic model loader, the batch scorer, the matrix kernels and the exp and log
 * approximations against results worked out separately. Source builders make small seeded models,
 * Write packs one into a file, and Load reads it back before a scorer runs over batches of 32
 * frames. Reference recomputes the scores in double precision from the loaded weights, so it
 * judges the arithmetic rather than the loading; hand-made byte sections cover the loading. An
 * LSTM scorer and Reference both carry state from call to call, so they must see the same frames
 * in the same order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "acoustic/acoustic_model.h"
#include "acoustic/acoustic_scorer.h"
#include "acoustic/cephes_math.h"
#include "acoustic/matrix_kernels.h"
#include "base/counted_alloc.h"
#include "test_util.h"
#include "tools/packtool/acoustic_writer.h"
#include "tools/packtool/pack_writer.h"

namespace mirabel {
namespace {

using mirabel_test::TempDir;

// Draws come from the caller's generator, so the order of calls decides the values: inserting a
// call in a source builder changes all the weights drawn after it.
std::vector<float> Random(std::mt19937& rng, size_t n, float range) {
  std::uniform_real_distribution<float> d(-range, range);
  std::vector<float> v(n);
  for (float& x : v)
    x = d(rng);
  return v;
}

constexpr int kDim = 6;     // feature vector size (2 channels x 3)
constexpr int kSplice = 3;  // frames per input vector

// Stacks LSTM layers under one affine output layer. The first layer takes the spliced input of 18
// values and each later one the projection of the layer below, so in follows proj after the first
// round.
packtool::AcousticSource LstmSource(int kind,
                                    const std::string& head,
                                    int cells,
                                    int proj,
                                    int states,
                                    int layers,
                                    unsigned seed) {
  std::mt19937 rng(seed);
  packtool::AcousticSource s;
  s.kind = kind;
  s.head = head;
  s.input_dim = kDim;
  s.state_count = states;
  int in = kDim * kSplice;
  for (int i = 0; i < layers; ++i) {
    packtool::LstmLayerSource l;
    l.type = 2;
    l.cell_dim = cells;
    l.input_dim = in;
    l.output_dim = proj;
    // The 4 * cells rows are four blocks of one row per cell: cell input, input gate, forget gate
    // and output gate, in the order Reference::Lstm reads them.
    l.weights = Random(rng, 4 * cells * in, 0.5f);
    l.recurrent = Random(rng, 4 * cells * proj, 0.5f);
    l.bias = Random(rng, 4 * cells, 0.2f);
    // The peephole weights are one per cell, since a gate looks only at its own cell's value.
    l.i_c = Random(rng, cells, 0.3f);
    l.f_c = Random(rng, cells, 0.3f);
    l.o_c = Random(rng, cells, 0.3f);
    l.projection = Random(rng, proj * cells, 0.5f);
    s.lstm_layers.push_back(l);
    in = proj;
  }
  packtool::LstmLayerSource out;
  out.type = 1;
  out.input_dim = in;
  out.output_dim = states;
  out.weights = Random(rng, states * in, 1.0f);
  out.bias = Random(rng, states, 0.5f);
  s.lstm_layers.push_back(out);
  s.mean = Random(rng, kDim * kSplice, 0.5f);
  // Shifting a draw from -0.5 to 0.5 by one gives factors between 0.5 and 1.5, so no input value
  // is zeroed or changes sign.
  s.stdvar = Random(rng, kDim * kSplice, 0.5f);
  for (float& v : s.stdvar)
    v = 1.0f + v;
  // Unequal priors, cycling through 1, 2 and 3, make a missing or misplaced prior show up in the
  // scores.
  for (int i = 0; i < states; ++i)
    s.prior.push_back(1.0f + (i % 3));
  return s;
}

// Makes the given number of hidden layers plus an output layer, so 0 leaves the output layer
// alone. Biases are the last weight column, multiplied by a constant 1.0 at the end of each input:
// 18 spliced values give 19 columns, and 12 hidden units give 13 rows.
packtool::AcousticSource DnnSource(int kind, int hidden, int states, int layers, unsigned seed) {
  std::mt19937 rng(seed);
  packtool::AcousticSource s;
  s.kind = kind;
  s.input_dim = kDim;
  s.state_count = states;
  int in = kDim * kSplice + 1;
  for (int i = 0; i <= layers; ++i) {
    const bool last = i == layers;
    packtool::DnnLayerSource l;
    l.rows = (last ? states : hidden) + 1;
    l.cols = in;
    l.weights = Random(rng, static_cast<size_t>(l.rows) * l.cols, last ? 2.0f : 0.8f);
    // The constant row passes the 1.0 on.
    for (int c = 0; c < l.cols; ++c)
      l.weights[static_cast<size_t>(l.rows - 1) * l.cols + c] = c == l.cols - 1 ? 1.0f : 0.0f;
    s.dnn_layers.push_back(l);
    in = l.rows;
  }
  s.mean = Random(rng, kDim * kSplice, 0.5f);
  s.stdvar = std::vector<float>(kDim * kSplice, 1.0f);
  for (int i = 0; i < states; ++i)
    s.prior.push_back(1.0f + (i % 4));
  return s;
}

// Uses EXPECT because ASSERT cannot return from a function with a result; after a failed build the
// path is still returned. Writing again under the same name replaces the model there.
std::string Write(const TempDir& dir, const packtool::AcousticSource& s, const char* name) {
  std::string section, error;
  EXPECT_TRUE(packtool::BuildAcousticSection(s, &section, &error)) << error;
  const std::string path = dir.File(name);
  mirabel_test::WriteAll(path, section);
  return path;
}

// Feature frames f - 5 onward: enough for a batch with any frame skip.
std::vector<float> Frames(int count, unsigned seed) {
  std::mt19937 rng(seed);
  return Random(rng, static_cast<size_t>(count) * kDim, 3.0f);
}

// Double-precision forward passes over the loaded weights.
struct Reference {
  const AcousticModel& m;
  std::vector<std::vector<double>> cell, out;

  // Only LSTM layers get state, starting at zero, so cell and out are indexed by the count of LSTM
  // layers rather than by position in the model.
  explicit Reference(const AcousticModel& model) : m(model) {
    for (const AcousticLayer& l : m.layers()) {
      if (l.type == 2) {
        cell.emplace_back(l.cell_dim, 0.0);
        out.emplace_back(l.output_dim, 0.0);
      }
    }
  }
  static double Sig(double x) { return 1.0 / (1.0 + std::exp(-x)); }

  // Reads mean_size floats in a row from frame, which for the generated models is three frames of
  // six. Inputs one frame apart therefore overlap by two frames. The stored mean is added and
  // stdvar multiplies.
  std::vector<double> Input(const float* frame) const {
    std::vector<double> x(m.mean_size());
    for (int i = 0; i < m.mean_size(); ++i)
      x[i] = (static_cast<double>(frame[i]) + m.mean()[i]) * m.stdvar()[i];
    return x;
  }

  // Advances the state by one input frame, so it must be called exactly once per frame and in
  // order.
  std::vector<double> Lstm(const float* frame) {
    std::vector<double> x = Input(frame);
    size_t li = 0;
    for (const AcousticLayer& l : m.layers()) {
      if (l.type != 2)
        break;
      const int c = l.cell_dim;
      std::vector<double> a(4 * c), h(c);
      for (int r = 0; r < 4 * c; ++r) {
        double s = l.bias[r];
        for (int i = 0; i < l.input_dim; ++i)
          s += static_cast<double>(l.weights[static_cast<size_t>(r) * l.input_dim + i]) * x[i];
        // The loaded recurrent and projection matrices are in panel order, unlike weights, hence
        // the accessor. out[li] still holds the previous frame's output here.
        for (int i = 0; i < l.output_dim; ++i)
          s += static_cast<double>(
                   PanelOrderAt(l.recurrent.data(), 4 * c, l.output_dim, r, i)) *
               out[li][i];
        a[r] = s;
      }
      for (int u = 0; u < c; ++u) {
        // cu refers to the stored cell value, so the order of the next lines matters: the input
        // and forget gates see the old value, and the output gate sees the new one after clamping.
        double& cu = cell[li][u];
        const double ig = Sig(a[c + u] + l.i_c[u] * cu);
        const double fg = Sig(a[2 * c + u] + l.f_c[u] * cu);
        cu = std::tanh(a[u]) * ig + fg * cu;
        // The clamp belongs to the carried state too, so leaving it out would alter later frames
        // as well as this one.
        cu = std::max(-50.0, std::min(50.0, cu));
        h[u] = Sig(a[3 * c + u] + l.o_c[u] * cu) * std::tanh(cu);
      }
      // The projection waits until h is complete and the recurrent sums are done, because it
      // overwrites the output those sums read.
      for (int o = 0; o < l.output_dim; ++o) {
        double s = 0;
        for (int u = 0; u < c; ++u)
          s += static_cast<double>(PanelOrderAt(l.projection.data(), l.output_dim, c, o, u)) *
               h[u];
        out[li][o] = s;
      }
      x = out[li];
      ++li;
    }
    // The top projection passes through tanh once more before the affine layer; outputs handed
    // between LSTM layers do not.
    for (double& v : x)
      v = std::tanh(v);
    const AcousticLayer& last = m.layers().back();
    return Softmax(Affine(last, x, true), -64.0);
  }

  // An affine layer (type 1) is output_dim by input_dim with a separate bias. DNN layers use rows
  // and cols and are called with bias false, since their bias is already a weight column.
  std::vector<double> Affine(const AcousticLayer& l, const std::vector<double>& x, bool bias) {
    const int rows = l.type == 1 ? l.output_dim : l.rows;
    const int cols = l.type == 1 ? l.input_dim : l.cols;
    std::vector<double> y(rows);
    for (int r = 0; r < rows; ++r) {
      double s = bias ? l.bias[r] : 0.0;
      for (int i = 0; i < cols; ++i)
        s += static_cast<double>(l.weights[static_cast<size_t>(r) * cols + i]) * x[i];
      y[r] = s;
    }
    return y;
  }

  // Turns activations into log posteriors less the log priors. Subtracting the largest activation
  // first makes the greatest exponential 1, so none can overflow; floor limits how far below it a
  // state may fall before the exponential is taken.
  std::vector<double> Softmax(std::vector<double> y, double floor) {
    const int states = m.state_count();
    // Drops the constant row of a DNN output, which has states + 1 rows; it must not take part in
    // the maximum or the sum.
    y.resize(states);
    double top = *std::max_element(y.begin(), y.end());
    double sum = 0;
    for (double& v : y) {
      v = std::exp(std::max(v - top, floor));
      sum += v;
    }
    for (int i = 0; i < states; ++i)
      y[i] = std::log(y[i] / sum) - m.log_prior()[i];
    return y;
  }

  std::vector<double> Dnn(const float* frame) {
    std::vector<double> x = Input(frame);
    // The constant input that the bias column of the first layer multiplies.
    x.push_back(1.0);
    const auto& layers = m.layers();
    for (size_t i = 0; i < layers.size(); ++i) {
      std::vector<double> y = Affine(layers[i], x, false);
      if (i + 1 < layers.size()) {
        // Stops before the last row, whose 1.0 must reach the next layer unchanged. Through the
        // sigmoid it would become about 0.73 and shrink the biases there.
        for (size_t r = 0; r + 1 < y.size(); ++r)
          y[r] = Sig(y[r]);
      }
      x = y;
    }
    // A floor this low has no effect in practice, unlike the -64 of the LSTM path.
    return Softmax(x, -1e300);
  }
};

// Every kind against the double reference: 3 batches, so the LSTM state runs
// on across batches. Tolerance 2e-3 on the scores (natural-log units).
TEST(AcousticModel, EveryKindMatchesTheDoubleReference) {
  TempDir dir;
  struct Case {
    packtool::AcousticSource source;
    int skip;
  };
  // DnnSource makes kinds 0 and 1, LstmSource kinds 2 and 3. The number after each source is the
  // frame skip given to Load, and the last source argument is the seed.
  const Case kCases[] = {
      {DnnSource(0, 12, 9, 2, 1), 0},           {DnnSource(1, 12, 9, 2, 2), 0},
      {LstmSource(2, "9:1", 5, 4, 9, 2, 3), 0}, {LstmSource(3, "9:1:1", 5, 4, 9, 2, 4), 0},
      {LstmSource(3, "9:0", 5, 4, 9, 1, 5), 0}, {DnnSource(0, 12, 9, 1, 6), 3},
      {LstmSource(2, "9:1", 5, 4, 9, 1, 7), 3},
      // Wide enough for the products' eight-lane loops and their leftovers,
      // and more frames than the block product takes at once.
      {LstmSource(2, "9:1", 37, 21, 9, 2, 8), 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.source.kind);
    AcousticModel model;
    AcousticHeader header;
    // Keeps what loading and scoring print out of the test output.
    mirabel_test::StdoutCapture quiet;
    ASSERT_TRUE(model.Load(Write(dir, c.source, "am").c_str(), c.skip, &header));
    EXPECT_EQ(header.kind, c.source.kind);
    EXPECT_EQ(header.input_dim, kDim);
    AcousticScorer scorer(model);
    ASSERT_TRUE(scorer.ok());
    // Made once per model, next to the scorer and outside the batch loop, so both start from zero
    // state and run on together.
    Reference ref(model);
    const int step = c.skip + 1;
    // Batches start at frames 0, 32 and 64, and the last spliced input of the third ends at frame
    // 97, well within the 200.
    const std::vector<float> frames = Frames(200, 9);
    std::vector<float> rows(32 * model.state_count());
    double worst = 0;
    for (int batch = 0; batch < 3; ++batch) {
      const float* start = frames.data() + static_cast<size_t>(batch) * 32 * kDim;
      scorer.ScoreBatch(start, kDim, rows.data());
      for (int j = 0; j < scorer.input_frames(); ++j) {
        const float* in = start + static_cast<size_t>(j) * step * kDim;
        // Computed once per input frame, outside the row loop, because Lstm moves its state on
        // with each call.
        const std::vector<double> want = model.is_lstm() ? ref.Lstm(in) : ref.Dnn(in);
        // With a skip of 3 one input frame answers for four rows: j = 2 covers rows 8 to 11. The
        // second condition keeps the rows inside the batch of 32.
        for (int r = 0; r < step && j * step + r < 32; ++r) {
          for (int s = 0; s < model.state_count(); ++s) {
            const double got = rows[static_cast<size_t>(j * step + r) * model.state_count() + s];
            EXPECT_NEAR(got, want[s], 2e-3);
            worst = std::max(worst, std::fabs(got - want[s]));
          }
        }
      }
    }
    quiet.Finish();
    RecordProperty("worst_error_kind_" + std::to_string(c.source.kind), std::to_string(worst));
  }
}

// Hand-made kind-3 rows: "zeropoint" 1 with scale 0.5, zero point 3 and a
// stored 7 gives 2.0; "zeropoint" 0 with a stored 4.0 gives the scale 0.25.
TEST(AcousticModel, FixedRowsAndHeaderValues) {
  TempDir dir;
  // Lays out a whole model by hand: 256 bytes of header text padded with zeros, then integers and
  // rows with no padding between them. The order of the appends is the file format, so none can
  // move.
  auto section = [](const std::string& head, bool zero_point, int kind) {
    std::string s(256, '\0');
    s.replace(0, head.size(), head);
    auto put_i = [&](int32_t v) { s.append(reinterpret_cast<char*>(&v), 4); };
    auto put_f = [&](float v) { s.append(reinterpret_cast<char*>(&v), 4); };
    // Each layout encodes the same weight 2.0: plain floats for kind 2, (7 - 3) * 0.5 with a zero
    // point, and 8 / 4.0 without one. One set of expectations then serves all the cases.
    auto row = [&](int cols, int8_t value) {
      if (kind == 2) {
        for (int c = 0; c < cols; ++c)
          put_f(2.0f);
        return;
      }
      put_f(zero_point ? 0.5f : 4.0f);
      if (zero_point)
        s += static_cast<char>(3);
      for (int c = 0; c < cols; ++c)
        s += static_cast<char>(value);
    };
    put_i(kind);
    put_i(3);  // input dimension
    put_i(2);
    put_i(3);  // states
    put_i(0);
    put_i(2);  // LSTM: C 1, in 3, out 1
    put_i(1);
    put_i(3);
    put_i(1);
    // Four rows for the one cell, one per gate block, first over the three inputs and then over
    // the single recurrent output.
    for (int r = 0; r < 4; ++r)
      row(3, zero_point ? 7 : 8);
    for (int r = 0; r < 4; ++r)
      row(1, zero_point ? 7 : 8);
    for (int i = 0; i < 7; ++i)
      put_f(0.0f);  // bias 4, i_c, f_c, o_c
    row(1, zero_point ? 7 : 8);
    put_i(1);  // affine: out 3, in 1
    put_i(3);
    put_i(1);
    for (int r = 0; r < 3; ++r)
      row(1, zero_point ? 7 : 8);
    for (int i = 0; i < 3; ++i)
      put_f(0.0f);
    // The mean size, followed by three means and three stdvar values, all 1.0.
    put_i(3);
    for (int i = 0; i < 6; ++i)
      put_f(1.0f);
    // Three priors of 1, 1 and 2 sum to 4, so the loader should normalise them to 0.25, 0.25 and
    // 0.5 before taking logs.
    put_i(3);
    put_f(1.0f);
    put_f(1.0f);
    put_f(2.0f);
    return s;
  };
  // zero_point decides how the rows are written and zp is what the header should report. The two
  // must agree, because a kind 3 row with a zero point is one byte longer.
  struct Case {
    std::string head;
    bool zero_point;
    int kind;
    int statenum, ctc, zp;
    bool failure_line;
  };
  const Case kCases[] = {
      {"3:0:1", true, 3, 3, 0, 1, false},
      {"3:1", false, 3, 3, 1, 0, false},
      {"", false, 3, 1, 1, 0, true},
      {"", false, 2, 1, 1, 0, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.head);
    const std::string path = dir.File("fixed");
    mirabel_test::WriteAll(path, section(c.head, c.zero_point, c.kind));
    AcousticModel model;
    AcousticHeader h;
    mirabel_test::StdoutCapture capture;
    ASSERT_TRUE(model.Load(path.c_str(), 0, &h));
    const std::string printed = capture.Finish();
    EXPECT_EQ(printed.find("SplitStringToInts failure\n") != std::string::npos, c.failure_line);
    EXPECT_EQ(h.statenum, c.statenum);
    EXPECT_EQ(h.ctc, c.ctc);
    EXPECT_EQ(h.zeropoint, c.zp);
    EXPECT_FLOAT_EQ(model.layers()[0].weights[0], 2.0f);
    EXPECT_FLOAT_EQ(model.layers()[0].projection[0], 2.0f);
    EXPECT_FLOAT_EQ(model.log_prior()[0], std::log(0.25f));
    EXPECT_FLOAT_EQ(model.log_prior()[2], std::log(0.5f));
    // Holds for each case, including those where statenum comes out as 1.
    EXPECT_EQ(model.states_per_phone(), 3);
    EXPECT_EQ(model.family(), 2);
  }
}

// Hand-made kind-1 rows: per row an inverse scale, a signed byte per weight and the bias as a
// float; the last row is all floats. Expected weights are the bytes divided by the inverse scale,
// worked out by hand.
TEST(AcousticModel, FixedDnnRowsDequantiseByTheirInverseScale) {
  TempDir dir;
  std::string s(256, '\0');
  s.replace(0, 3, "3:0");
  auto put_i = [&](int32_t v) { s.append(reinterpret_cast<char*>(&v), 4); };
  auto put_f = [&](float v) { s.append(reinterpret_cast<char*>(&v), 4); };
  // Narrowing to int8_t first keeps the bit pattern of negative values, so -128 is stored as the
  // byte 0x80.
  auto put_q = [&](std::initializer_list<int> bytes) {
    for (int b : bytes)
      s += static_cast<char>(static_cast<int8_t>(b));
  };
  put_i(1);  // kind: fixed DNN
  put_i(3);  // input dimension
  put_i(1);  // layers
  put_i(2);  // states
  put_i(0);
  put_i(3);  // rows: states + 1
  put_i(4);  // cols: mean size + 1
  put_f(4.0f);
  put_q({8, -4, 127});
  // The bias is stored as a float after the bytes and is not divided: it stays 0.5 although the
  // row's inverse scale is 4.
  put_f(0.5f);
  put_f(0.5f);
  put_q({1, -128, 0});
  put_f(-1.5f);
  put_f(1.0f);  // the last row's inverse scale is read and not used
  for (float v : {0.25f, 0.0f, 0.0f, 1.0f})
    put_f(v);
  put_i(3);
  for (int i = 0; i < 3; ++i)
    put_f(0.0f);  // mean
  for (int i = 0; i < 3; ++i)
    put_f(1.0f);  // variance
  put_i(2);
  put_f(1.0f);
  put_f(3.0f);
  const std::string path = dir.File("kind1");
  mirabel_test::WriteAll(path, s);
  AcousticModel model;
  mirabel_test::StdoutCapture quiet;
  // Passes null for the header, so loading without asking for the header values is exercised as
  // well.
  ASSERT_TRUE(model.Load(path.c_str(), 0, nullptr));
  quiet.Finish();
  ASSERT_EQ(model.layers().size(), 1u);
  const CountedBuffer<float>& w = model.layers()[0].weights;
  // The bytes 127 and -128 are the ends of the signed range, so reading them as unsigned would
  // show at once.
  const float kExpected[] = {2.0f, -1.0f, 31.75f, 0.5f,     // 8/4, -4/4, 127/4, bias
                             2.0f, -256.0f, 0.0f, -1.5f,    // 1/0.5, -128/0.5, 0/0.5, bias
                             0.25f, 0.0f, 0.0f, 1.0f};      // the float row
  // Three rows of four columns; the size is asserted first because the loop below indexes without
  // a check.
  ASSERT_EQ(w.size(), 12u);
  for (size_t i = 0; i < 12; ++i)
    EXPECT_FLOAT_EQ(w[i], kExpected[i]) << i;
}

TEST(AcousticModel, DnnHeaderIsFixedAndUnderflowScoresMinus125) {
  TempDir dir;
  // No hidden layers, so the one layer has 6 rows (5 states and the constant) and 19 columns, and
  // its rows decide the scores directly.
  packtool::AcousticSource s = DnnSource(0, 4, 5, 0, 3);
  s.head = "7:1:1";
  // State 2 sits 200 below the others whatever the input.
  auto& w = s.dnn_layers[0].weights;
  const int cols = s.dnn_layers[0].cols;
  for (int c = 0; c < cols; ++c)
    w[2 * cols + c] = c == cols - 1 ? -200.0f : 0.0f;
  // Row 0 becomes all zero, which holds the largest activation at 0 or above. State 2 then lies at
  // least 200 below it, and exp(-200), about 1e-87, is too small for a float and becomes 0.
  for (int c = 0; c < cols; ++c)
    w[0 * cols + c] = c == cols - 1 ? 0.0f : 0.0f;
  AcousticModel model;
  AcousticHeader h;
  mirabel_test::StdoutCapture capture;
  ASSERT_TRUE(model.Load(Write(dir, s, "dnn").c_str(), 0, &h));
  // The head asks for 7 states, ctc 1 and zeropoint 1, yet a DNN should report its own fixed
  // values.
  EXPECT_EQ(h.statenum, 3);
  EXPECT_EQ(h.ctc, 0);
  EXPECT_EQ(model.family(), 0);
  AcousticScorer scorer(model);
  const std::vector<float> frames = Frames(60, 4);
  std::vector<float> rows(32 * 5);
  scorer.ScoreBatch(frames.data(), kDim, rows.data());
  const std::string printed = capture.Finish();
  EXPECT_NE(printed.find("bpNetInitd\n"), std::string::npos);
  EXPECT_NE(printed.find("warning dnnscore 0\n"), std::string::npos);
  // The log of the underflowed 0 is replaced by -125, and the prior is still subtracted
  // afterwards.
  for (int r = 0; r < 32; ++r)
    EXPECT_FLOAT_EQ(rows[r * 5 + 2], -125.0f - model.log_prior()[2]) << r;
}

TEST(AcousticModel, CtcDecidesWhetherStateCarriesOver) {
  TempDir dir;
  for (const char* head : {"9:0", "9:1"}) {
    AcousticModel model;
    mirabel_test::StdoutCapture quiet;
    ASSERT_TRUE(
        model.Load(Write(dir, LstmSource(2, head, 4, 3, 9, 1, 8), "am").c_str(), 0, nullptr));
    AcousticScorer scorer(model);
    const std::vector<float> frames = Frames(50, 2);
    std::vector<float> first(32 * 9), second(32 * 9);
    // Both calls score the same 32 frames, so the rows can differ only through state left by the
    // first call.
    scorer.ScoreBatch(frames.data(), kDim, first.data());
    // A new utterance: the decoder resets the scorer only when ctc is set.
    if (model.resets_lstm())
      scorer.Reset();
    scorer.ScoreBatch(frames.data(), kDim, second.data());
    // Compares whole vectors exactly: after a reset the second pass must repeat the first bit for
    // bit, and without one it must differ. Which of the two applies is taken from the model, not
    // from the head text.
    EXPECT_EQ(first == second, model.resets_lstm()) << head;
  }
}

TEST(AcousticModel, FrameSkipThreeGeometry) {
  TempDir dir;
  AcousticModel skip3, skip0;
  mirabel_test::StdoutCapture quiet;
  // A DNN keeps no state between frames, so the two scorers can be compared frame by frame. An
  // LSTM fed every fourth frame would hold a different history.
  const std::string path = Write(dir, DnnSource(0, 8, 6, 1, 12), "am");
  ASSERT_TRUE(skip3.Load(path.c_str(), 3, nullptr));
  ASSERT_TRUE(skip0.Load(path.c_str(), 0, nullptr));
  AcousticScorer a(skip3), b(skip0);
  // 32 rows at four rows per input frame need 8 inputs; without a skip each row has its own.
  EXPECT_EQ(a.input_frames(), 8);
  EXPECT_EQ(b.input_frames(), 32);
  const std::vector<float> frames = Frames(60, 5);
  std::vector<float> ra(32 * 6), rb(32 * 6);
  a.ScoreBatch(frames.data(), kDim, ra.data());
  b.ScoreBatch(frames.data(), kDim, rb.data());
  for (int row = 0; row < 32; ++row) {
    // Row 6, for example, comes from input 1 and must equal row 4 of the scorer without a skip.
    const int source = (row / 4) * 4;  // rows 4j..4j+3 carry input frame j
    for (int s = 0; s < 6; ++s)
      EXPECT_FLOAT_EQ(ra[row * 6 + s], rb[source * 6 + s]) << row;
  }
}

// One model, several scorers on several threads: each matches a scorer run
// alone.
TEST(AcousticModel, SharedModelScoredOnSeveralThreads) {
  TempDir dir;
  AcousticModel model;
  mirabel_test::StdoutCapture quiet;
  ASSERT_TRUE(
      model.Load(Write(dir, LstmSource(3, "9:1:1", 6, 4, 9, 2, 21), "am").c_str(), 0, nullptr));
  // Ten frames beyond the eight batches give the last spliced inputs their following frames.
  const std::vector<float> frames = Frames(32 * 8 + 10, 6);
  // Each run makes its own scorer, so the LSTM state is private and threads share only the model
  // and the frames, which they just read.
  auto run = [&](std::vector<float>* out) {
    AcousticScorer scorer(model);
    std::vector<float> rows(32 * 9);
    for (int batch = 0; batch < 8; ++batch) {
      scorer.ScoreBatch(frames.data() + static_cast<size_t>(batch) * 32 * kDim, kDim, rows.data());
      out->insert(out->end(), rows.begin(), rows.end());
    }
  };
  // The run on its own finishes before any thread starts, so it is a reference free of
  // interference.
  std::vector<float> alone;
  run(&alone);
  // Sized before the threads start and not resized afterwards, because each thread holds a pointer
  // to its own element.
  std::vector<std::vector<float>> results(4);
  std::vector<std::thread> threads;
  for (auto& r : results)
    threads.emplace_back(run, &r);
  for (auto& t : threads)
    t.join();
  // Exact equality, with no tolerance: sharing the model must not change a single value.
  for (const auto& r : results)
    EXPECT_EQ(r, alone);
}

TEST(AcousticModel, DamagedOrOversizedModelsAreRefused) {
  TempDir dir;
  std::string good, error;
  ASSERT_TRUE(packtool::BuildAcousticSection(LstmSource(2, "9:1", 3, 2, 9, 1, 1), &good, &error));
  // Overwrites four bytes in a copy of the good section. After 256 bytes of text come the kind at
  // +0, input dimension +4, layer count +8 and state count +12; the first layer follows with its
  // type at +20, cell dimension +24 and input dimension +28.
  auto with_int = [&](size_t offset, int32_t v) {
    std::string s = good;
    std::memcpy(&s[offset], &v, 4);
    return s;
  };
  // The writer accepts both this width and the short prior below, so refusing them is left to
  // Load.
  packtool::AcousticSource too_wide = LstmSource(2, "9:1", 2001, 2, 9, 1, 1);
  std::string wide;
  ASSERT_TRUE(packtool::BuildAcousticSection(too_wide, &wide, &error));
  packtool::AcousticSource mismatch = LstmSource(2, "9:1", 3, 2, 9, 1, 1);
  mismatch.prior.pop_back();
  std::string short_prior;
  ASSERT_TRUE(packtool::BuildAcousticSection(mismatch, &short_prior, &error));
  // Values that would load and then score +inf or NaN.
  auto with_source = [&](const std::function<void(packtool::AcousticSource*)>& damage) {
    // Damages the source before packing, so the section is well formed and only the value is bad.
    packtool::AcousticSource source = LstmSource(2, "9:1", 3, 2, 9, 1, 1);
    damage(&source);
    std::string bytes;
    EXPECT_TRUE(packtool::BuildAcousticSection(source, &bytes, &error)) << error;
    return bytes;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The log of a zero prior is minus infinity, which subtracted gives a score of +inf; the log of
  // a negative prior is NaN. NaN in mean or stdvar would spread through the sums it enters.
  const std::string kValueCases[] = {
      with_source([](packtool::AcousticSource* s) { s->prior[1] = 0.0f; }),
      with_source([](packtool::AcousticSource* s) { s->prior[0] = -1.0f; }),
      with_source([&](packtool::AcousticSource* s) { s->prior[2] = nan; }),
      with_source([&](packtool::AcousticSource* s) { s->mean[3] = nan; }),
      with_source([&](packtool::AcousticSource* s) { s->stdvar[0] = nan; }),
      with_source([](packtool::AcousticSource* s) {
        s->stdvar[1] = std::numeric_limits<float>::infinity();
      }),
  };
  // The layer data starts at byte 292, so the cut at 300 leaves only two of the first layer's
  // weights; dropping 3 bytes from the end splits the last prior.
  const std::string kCases[] = {
      kValueCases[0], kValueCases[1], kValueCases[2], kValueCases[3], kValueCases[4],
      kValueCases[5],
      good.substr(0, good.size() - 3),  // truncated prior
      good.substr(0, 300),              // truncated layers
      with_int(256, 7),                 // unknown kind
      with_int(256 + 8, 0),             // no layers
      with_int(256 + 12, 8),            // state count differs from the output
      with_int(256 + 20, 5),            // unknown layer type
      with_int(256 + 28, 4),            // input dimension off the mean size
      with_int(256 + 24, 1 << 20),      // cell dimension beyond the buffers
      wide,
      short_prior,
  };
  for (const std::string& bytes : kCases) {
    const std::string path = dir.File("bad");
    mirabel_test::WriteAll(path, bytes);
    // Cleared before the model exists, so the counts cover this load alone.
    ResetAllocStats();
    AcousticModel model;
    mirabel_test::StdoutCapture quiet;
    EXPECT_FALSE(model.Load(path.c_str(), 0, nullptr));
    EXPECT_EQ(model.layers().size(), 0u);
    const AllocStats st = GetAllocStats();
    // Read while the model is still alive: a failed Load must release its memory itself, not leave
    // it to the destructor.
    EXPECT_EQ(st.alloc_count, st.free_count);
  }
}

// Row r times x summed the way the kernels sum: eight lanes, each one chain of
// products in column order, the lanes folded in one fixed tree, then the
// columns past the last whole eight one by one.
float LaneOrderDot(const float* row, const float* x, int cols) {
  // Rounds down to a multiple of eight: 17 columns give 16 in the lanes and one left over, and
  // fewer than eight leave the lanes at zero.
  const int whole = cols & ~7;
  float lane[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (int c = 0; c < whole; c += 8)
    for (int i = 0; i < 8; ++i)
      lane[i] += row[c + i] * x[c + i];
  // Float addition is not associative, so regrouping this expression could change the last bits
  // and break the comparisons with the kernels.
  float sum = ((lane[0] + lane[4]) + (lane[1] + lane[5])) + ((lane[2] + lane[6]) + (lane[3] + lane[7]));
  for (int c = whole; c < cols; ++c)
    sum += row[c] * x[c];
  return sum;
}

// Every build of the kernels, and the one the products chose, give the same
// bits as the lane-order reference (PanelMatVec of a matrix in panel order
// those of MatVec in row order), for shapes on and off the eights of rows,
// columns and frames, and on and off the block product's tiles of rows and
// frames (which start at sixteen frames).
TEST(MatrixKernels, EveryBuildGivesTheSameBits) {
  std::vector<std::pair<std::string, MatrixKernels>> builds = {
      {"baseline", BaselineKernels()}, {"chosen", {MatVec, BlockProduct, PanelMatVec}}};
  // Null means this build of the kernels is not available here; the test then covers only the
  // remaining ones.
  if (Avx2Kernels() != nullptr)
    builds.emplace_back("avx2", *Avx2Kernels());
  if (Avx512Kernels() != nullptr)
    builds.emplace_back("avx512", *Avx512Kernels());
  struct Shape {
    int rows, cols, frames;
  } const kShapes[] = {{1, 1, 1},    {8, 8, 4},   {9, 17, 5},   {16, 64, 8},
                       {23, 100, 7},  {3, 7, 3},   {17, 13, 13}, {40, 24, 32},
                       {23, 37, 19}, {6, 16, 16}, {5, 9, 17}};
  std::mt19937 rng(7);
  for (const Shape& s : kShapes) {
    // Input and output frames share one stride, so it must hold the larger of rows and columns.
    // The extra 3 leaves a gap between frames: 9 by 17 gives 20, and a kernel that ignored the
    // stride would read the wrong values.
    const int stride = std::max(s.rows, s.cols) + 3;
    const std::vector<float> w = Random(rng, static_cast<size_t>(s.rows) * s.cols, 1.0f);
    const std::vector<float> x = Random(rng, static_cast<size_t>(stride) * s.frames, 1.0f);
    for (const auto& build : builds) {
      SCOPED_TRACE(build.first + " " + std::to_string(s.rows) + "x" + std::to_string(s.cols) +
                   " frames " + std::to_string(s.frames));
      // Filled with NaN so that an element the kernel never writes fails the comparison.
      std::vector<float> y(s.rows, NAN);
      build.second.mat_vec(w.data(), s.rows, s.cols, x.data(), y.data());
      for (int r = 0; r < s.rows; ++r) {
        const float want = LaneOrderDot(w.data() + static_cast<size_t>(r) * s.cols, x.data(), s.cols);
        // Compares bytes because == would accept 0.0 for -0.0.
        EXPECT_EQ(0, std::memcmp(&want, &y[r], sizeof want)) << "MatVec row " << r;
      }
      // The same size as w: panel order rearranges the elements and adds no padding.
      std::vector<float> panels(w.size(), NAN);
      ToPanelOrder(w.data(), s.rows, s.cols, panels.data());
      std::vector<float> from_panels(s.rows, NAN);
      build.second.panel_mat_vec(panels.data(), s.rows, s.cols, x.data(), from_panels.data());
      for (int r = 0; r < s.rows; ++r) {
        // y has just been checked against the reference, so matching it ties the panel kernel to
        // the same bits.
        EXPECT_EQ(0, std::memcmp(&y[r], &from_panels[r], sizeof y[r])) << "PanelMatVec row " << r;
        for (int c = 0; c < s.cols; ++c) {
          ASSERT_EQ(w[static_cast<size_t>(r) * s.cols + c],
                    PanelOrderAt(panels.data(), s.rows, s.cols, r, c))
              << "panel order row " << r << " column " << c;
        }
      }
      std::vector<float> block(static_cast<size_t>(stride) * s.frames, NAN);
      build.second.block_product(w.data(), s.rows, s.cols, x.data(), stride, s.frames,
                                 block.data());
      // Only the first rows values of each output frame are compared; the gap up to the stride is
      // not examined.
      for (int t = 0; t < s.frames; ++t) {
        for (int r = 0; r < s.rows; ++r) {
          const float want = LaneOrderDot(w.data() + static_cast<size_t>(r) * s.cols,
                                          x.data() + static_cast<size_t>(t) * stride, s.cols);
          EXPECT_EQ(0, std::memcmp(&want, &block[static_cast<size_t>(t) * stride + r], sizeof want))
              << "BlockProduct frame " << t << " row " << r;
        }
      }
    }
  }
}

TEST(CephesMath, AgreesWithTheStandardFunctions) {
  // The ratio to the double result makes the tolerance relative, since the values span many orders
  // of magnitude over this range.
  for (float x = -87.0f; x < 88.0f; x += 0.37f)
    EXPECT_NEAR(CephesExp(x) / std::exp(static_cast<double>(x)), 1.0, 2e-7) << x;
  // Multiplying by 3.7 crosses sixty decades in about a hundred points. The tolerance scales with
  // the size of the log but stays at 2e-6 near x = 1, where the log approaches 0 and a relative
  // bound would be too strict.
  for (float x = 1e-30f; x < 1e30f; x *= 3.7f)
    EXPECT_NEAR(CephesLog(x), std::log(static_cast<double>(x)),
                2e-6 * std::max(1.0, std::fabs(std::log(static_cast<double>(x)))))
        << x;
  // Zero and negative arguments give the fixed -125 rather than minus infinity or NaN, which is
  // the value the underflow test above relies on.
  EXPECT_EQ(CephesLog(0.0f), -125.0f);
  EXPECT_EQ(CephesLog(-1.0f), -125.0f);
  // exp(-100) is about 3.7e-44, which a float could still hold as a subnormal, but the function is
  // required to return exactly 0.
  EXPECT_EQ(CephesExp(-100.0f), 0.0f);
  // The zero sits among positive values to show that it yields -125 without disturbing the 4.0
  // after it.
  float in[6] = {0.5f, 1.0f, 2.0f, 3.0f, 0.0f, 4.0f}, out[6];
  LogGrouped(in, out, 6);
  EXPECT_EQ(out[4], -125.0f);
  EXPECT_FLOAT_EQ(out[5], std::log(4.0f));
}

}  // namespace
}  // namespace mirabel
