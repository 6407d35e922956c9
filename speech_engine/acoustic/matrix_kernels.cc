#include "acoustic/matrix_kernels.h"

#include <algorithm>
#include <cstddef>

namespace mirabel {
namespace {

// Eight floats. Each kernel body is built twice, inlined into an AVX2 entry
// point and into a baseline one; the source is the same, so both sum in the
// same order and give the same bits. The entry point is chosen at the first
// call, not by a loader resolver: resolvers run while the library is being
// relocated, before a sanitizer's runtime (or anything else) is ready.
typedef float Lanes __attribute__((vector_size(32)));
typedef float UnalignedLanes __attribute__((vector_size(32), aligned(4)));

#define MIRABEL_BODY inline __attribute__((always_inline))

// By reference: a vector passed by value would take a different calling
// convention in the two builds of a kernel.
inline const UnalignedLanes& Load(const float* p) {
  return *reinterpret_cast<const UnalignedLanes*>(p);
}

// The products stream their weights from the shared cache or from memory,
// and the processor's own prefetcher runs too short a way ahead of them: the
// eight-frame block product spent most of its time waiting on the load of
// each weight row's next line. Asking for the lines a few kilobytes ahead
// overlaps those waits (measured on the 3 x 1024 LSTM's matrices: the block
// product twice as fast, the panel product a tenth faster). A prefetch never
// faults, so asking past the end of a matrix is harmless.
constexpr int kPanelLead = 2048;  // floats: 8 KiB, 32 lines ahead of the panel
constexpr int kRowLead = 1024;    // floats: 4 KiB ahead along the rows
constexpr int kLineFloats = 16;

template <int kLines>
MIRABEL_BODY void PrefetchLines(const float* p) {
  for (int i = 0; i < kLines; ++i)
    __builtin_prefetch(p + i * kLineFloats);
}

inline float Sum(const Lanes& v) {
  return ((v[0] + v[4]) + (v[1] + v[5])) + ((v[2] + v[6]) + (v[3] + v[7]));
}

// Eight partial sums per row, kept in one register of eight lanes. Eight rows
// go side by side: each row's sums still form one chain of additions, and the
// chains overlap instead of each waiting for the one before.
MIRABEL_BODY void MatVecBody(const float* w,
                             int rows,
                             int cols,
                             const float* x,
                             float* y) {
  const int whole = cols & ~7;
  const size_t width = static_cast<size_t>(cols);
  int r = 0;
  for (; r + 8 <= rows; r += 8) {
    const float* row = w + r * width;
    const float* row1 = row + width;
    const float* row2 = row1 + width;
    const float* row3 = row2 + width;
    const float* row4 = row3 + width;
    const float* row5 = row4 + width;
    const float* row6 = row5 + width;
    const float* row7 = row6 + width;
    Lanes p0 = {0, 0, 0, 0, 0, 0, 0, 0};
    Lanes p1 = p0, p2 = p0, p3 = p0, p4 = p0, p5 = p0, p6 = p0, p7 = p0;
    for (int c = 0; c < whole; c += 8) {
      const Lanes xv = Load(x + c);
      p0 += Load(row + c) * xv;
      p1 += Load(row1 + c) * xv;
      p2 += Load(row2 + c) * xv;
      p3 += Load(row3 + c) * xv;
      p4 += Load(row4 + c) * xv;
      p5 += Load(row5 + c) * xv;
      p6 += Load(row6 + c) * xv;
      p7 += Load(row7 + c) * xv;
    }
    const Lanes* sums[8] = {&p0, &p1, &p2, &p3, &p4, &p5, &p6, &p7};
    for (int i = 0; i < 8; ++i) {
      const float* ri = row + i * width;
      float sum = Sum(*sums[i]);
      for (int c = whole; c < cols; ++c)
        sum += ri[c] * x[c];
      y[r + i] = sum;
    }
  }
  for (; r < rows; ++r) {
    const float* row = w + r * width;
    Lanes part = {0, 0, 0, 0, 0, 0, 0, 0};
    for (int c = 0; c < whole; c += 8)
      part += Load(row + c) * Load(x + c);
    float sum = Sum(part);
    for (int c = whole; c < cols; ++c)
      sum += row[c] * x[c];
    y[r] = sum;
  }
}

// MatVecBody over a matrix in panel order (PanelOrder): the eight rows of a
// block come from one run of memory, which the processor streams in far
// better than eight runs a row apart. The sums are formed as in MatVecBody.
MIRABEL_BODY void PanelMatVecBody(const float* w,
                                  int rows,
                                  int cols,
                                  const float* x,
                                  float* y) {
  const int whole = cols & ~7;
  const int rest = cols - whole;
  const size_t width = static_cast<size_t>(cols);
  int r = 0;
  for (; r + 8 <= rows; r += 8) {
    const float* panel = w + r * width;
    Lanes p0 = {0, 0, 0, 0, 0, 0, 0, 0};
    Lanes p1 = p0, p2 = p0, p3 = p0, p4 = p0, p5 = p0, p6 = p0, p7 = p0;
    for (int c = 0; c < whole; c += 8) {
      const Lanes xv = Load(x + c);
      const float* b = panel + static_cast<size_t>(c) * 8;
      PrefetchLines<4>(b + kPanelLead);
      p0 += Load(b) * xv;
      p1 += Load(b + 8) * xv;
      p2 += Load(b + 16) * xv;
      p3 += Load(b + 24) * xv;
      p4 += Load(b + 32) * xv;
      p5 += Load(b + 40) * xv;
      p6 += Load(b + 48) * xv;
      p7 += Load(b + 56) * xv;
    }
    const Lanes* sums[8] = {&p0, &p1, &p2, &p3, &p4, &p5, &p6, &p7};
    const float* left = panel + static_cast<size_t>(whole) * 8;
    for (int i = 0; i < 8; ++i) {
      const float* li = left + i * rest;
      float sum = Sum(*sums[i]);
      for (int c = 0; c < rest; ++c)
        sum += li[c] * x[whole + c];
      y[r + i] = sum;
    }
  }
  for (; r < rows; ++r) {
    const float* row = w + r * width;
    Lanes part = {0, 0, 0, 0, 0, 0, 0, 0};
    for (int c = 0; c < whole; c += 8)
      part += Load(row + c) * Load(x + c);
    float sum = Sum(part);
    for (int c = whole; c < cols; ++c)
      sum += row[c] * x[c];
    y[r] = sum;
  }
}

// Frame t's sum of one weight row, formed as MatVecBody forms a row's: eight
// lane sums over the whole eights of columns, added up in Sum's order, then
// the leftover columns one by one.
MIRABEL_BODY void FinishSum(const Lanes& lanes,
                            const float* row,
                            const float* xt,
                            int whole,
                            int cols,
                            float* out) {
  float sum = Sum(lanes);
  for (int c = whole; c < cols; ++c)
    sum += row[c] * xt[c];
  *out = sum;
}

// Column t of Y = W X for every frame, one weight row at a time: eight frames
// against the row while it stays in the nearest cache, then four, then one
// by one.
MIRABEL_BODY void BlockRowBody(const float* row,
                               int r,
                               int cols,
                               const float* x,
                               size_t step,
                               int t,
                               int frames,
                               float* y) {
  const int whole = cols & ~7;
  for (; t + 8 <= frames; t += 8) {
    const float* xs[8];
    xs[0] = x + t * step;
    for (int i = 1; i < 8; ++i)
      xs[i] = xs[i - 1] + step;
    Lanes s0 = {0, 0, 0, 0, 0, 0, 0, 0};
    Lanes s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0, s6 = s0, s7 = s0;
    for (int c = 0; c < whole; c += 8) {
      // One line in two iterations: the row streams at one line per two.
      if ((c & 8) == 0)
        PrefetchLines<1>(row + c + kRowLead);
      const Lanes wv = Load(row + c);
      s0 += wv * Load(xs[0] + c);
      s1 += wv * Load(xs[1] + c);
      s2 += wv * Load(xs[2] + c);
      s3 += wv * Load(xs[3] + c);
      s4 += wv * Load(xs[4] + c);
      s5 += wv * Load(xs[5] + c);
      s6 += wv * Load(xs[6] + c);
      s7 += wv * Load(xs[7] + c);
    }
    const Lanes* sums[8] = {&s0, &s1, &s2, &s3, &s4, &s5, &s6, &s7};
    for (int i = 0; i < 8; ++i)
      FinishSum(*sums[i], row, xs[i], whole, cols, &y[(t + i) * step + r]);
  }
  for (; t + 4 <= frames; t += 4) {
    const float* x0 = x + t * step;
    const float* x1 = x0 + step;
    const float* x2 = x1 + step;
    const float* x3 = x2 + step;
    Lanes s0 = {0, 0, 0, 0, 0, 0, 0, 0};
    Lanes s1 = s0, s2 = s0, s3 = s0;
    for (int c = 0; c < whole; c += 8) {
      const Lanes wv = Load(row + c);
      s0 += wv * Load(x0 + c);
      s1 += wv * Load(x1 + c);
      s2 += wv * Load(x2 + c);
      s3 += wv * Load(x3 + c);
    }
    FinishSum(s0, row, x0, whole, cols, &y[t * step + r]);
    FinishSum(s1, row, x1, whole, cols, &y[(t + 1) * step + r]);
    FinishSum(s2, row, x2, whole, cols, &y[(t + 2) * step + r]);
    FinishSum(s3, row, x3, whole, cols, &y[(t + 3) * step + r]);
  }
  for (; t < frames; ++t) {
    const float* xt = x + t * step;
    Lanes part = {0, 0, 0, 0, 0, 0, 0, 0};
    for (int c = 0; c < whole; c += 8)
      part += Load(row + c) * Load(xt + c);
    FinishSum(part, row, xt, whole, cols, &y[t * step + r]);
  }
}

// Tiles of kRows weight rows by four frames: each load of a frame's columns
// serves kRows rows and each load of a row's serves four frames, where one
// row against eight frames had to fetch the eight frames' columns (more than
// the nearest cache holds for a whole batch) for every row. Each sum is still
// one chain of lane additions over the columns in order, so the bits are
// those of BlockRowBody. kRows is 2 or 4: four rows need the 32 vector
// registers of AVX-512 to keep their 16 sums.
template <int kRows>
MIRABEL_BODY void
BlockTile(const float* w, int r, int cols, const float* x, size_t step, int t, float* y) {
  const int whole = cols & ~7;
  const size_t width = static_cast<size_t>(cols);
  const float* w0 = w + r * width;
  const float* w1 = w0 + width;
  const float* w2 = kRows == 4 ? w1 + width : w1;
  const float* w3 = kRows == 4 ? w2 + width : w1;
  const float* x0 = x + t * step;
  const float* x1 = x0 + step;
  const float* x2 = x1 + step;
  const float* x3 = x2 + step;
  Lanes a00 = {0, 0, 0, 0, 0, 0, 0, 0};
  Lanes a01 = a00, a02 = a00, a03 = a00, a10 = a00, a11 = a00, a12 = a00, a13 = a00;
  Lanes a20 = a00, a21 = a00, a22 = a00, a23 = a00, a30 = a00, a31 = a00, a32 = a00, a33 = a00;
  for (int c = 0; c < whole; c += 8) {
    const Lanes v0 = Load(x0 + c);
    const Lanes v1 = Load(x1 + c);
    const Lanes v2 = Load(x2 + c);
    const Lanes v3 = Load(x3 + c);
    const Lanes k0 = Load(w0 + c);
    a00 += k0 * v0;
    a01 += k0 * v1;
    a02 += k0 * v2;
    a03 += k0 * v3;
    const Lanes k1 = Load(w1 + c);
    a10 += k1 * v0;
    a11 += k1 * v1;
    a12 += k1 * v2;
    a13 += k1 * v3;
    if (kRows == 4) {
      const Lanes k2 = Load(w2 + c);
      a20 += k2 * v0;
      a21 += k2 * v1;
      a22 += k2 * v2;
      a23 += k2 * v3;
      const Lanes k3 = Load(w3 + c);
      a30 += k3 * v0;
      a31 += k3 * v1;
      a32 += k3 * v2;
      a33 += k3 * v3;
    }
  }
  // Finished one by one: an array of their addresses would keep some sums in
  // memory through the loop.
  float* y0 = y + t * step + r;
  float* y1 = y0 + step;
  float* y2 = y1 + step;
  float* y3 = y2 + step;
  FinishSum(a00, w0, x0, whole, cols, y0);
  FinishSum(a01, w0, x1, whole, cols, y1);
  FinishSum(a02, w0, x2, whole, cols, y2);
  FinishSum(a03, w0, x3, whole, cols, y3);
  FinishSum(a10, w1, x0, whole, cols, y0 + 1);
  FinishSum(a11, w1, x1, whole, cols, y1 + 1);
  FinishSum(a12, w1, x2, whole, cols, y2 + 1);
  FinishSum(a13, w1, x3, whole, cols, y3 + 1);
  if (kRows == 4) {
    FinishSum(a20, w2, x0, whole, cols, y0 + 2);
    FinishSum(a21, w2, x1, whole, cols, y1 + 2);
    FinishSum(a22, w2, x2, whole, cols, y2 + 2);
    FinishSum(a23, w2, x3, whole, cols, y3 + 2);
    FinishSum(a30, w3, x0, whole, cols, y0 + 3);
    FinishSum(a31, w3, x1, whole, cols, y1 + 3);
    FinishSum(a32, w3, x2, whole, cols, y2 + 3);
    FinishSum(a33, w3, x3, whole, cols, y3 + 3);
  }
}

constexpr int kFewFrames = 16;

template <int kRows>
MIRABEL_BODY void BlockProductBody(const float* w,
                                   int rows,
                                   int cols,
                                   const float* x,
                                   int stride,
                                   int frames,
                                   float* y) {
  const size_t step = static_cast<size_t>(stride);
  const size_t width = static_cast<size_t>(cols);
  // With few frames the weights, read once from memory, set the pace: one
  // row after the other against all frames reads them as one stream, which
  // measured faster than tiles below sixteen frames.
  if (frames < kFewFrames) {
    for (int r = 0; r < rows; ++r)
      BlockRowBody(w + r * width, r, cols, x, step, 0, frames, y);
    return;
  }
  const int tiled = frames & ~3;
  int r = 0;
  for (; r + kRows <= rows; r += kRows) {
    for (int t = 0; t < tiled; t += 4)
      BlockTile<kRows>(w, r, cols, x, step, t, y);
    for (int i = 0; i < kRows; ++i)
      BlockRowBody(w + (r + i) * width, r + i, cols, x, step, tiled, frames, y);
  }
  for (; r < rows; ++r)
    BlockRowBody(w + r * width, r, cols, x, step, 0, frames, y);
}

__attribute__((target("avx2"))) void MatVecAvx2(const float* w,
                                                 int rows,
                                                 int cols,
                                                 const float* x,
                                                 float* y) {
  MatVecBody(w, rows, cols, x, y);
}

__attribute__((target("avx2"))) void BlockProductAvx2(const float* w,
                                                       int rows,
                                                       int cols,
                                                       const float* x,
                                                       int stride,
                                                       int frames,
                                                       float* y) {
  BlockProductBody<2>(w, rows, cols, x, stride, frames, y);
}

__attribute__((target("avx2"))) void PanelMatVecAvx2(const float* w,
                                                      int rows,
                                                      int cols,
                                                      const float* x,
                                                      float* y) {
  PanelMatVecBody(w, rows, cols, x, y);
}

// The AVX-512 build: the same 256-bit lanes, with the 32 registers that let
// the block product keep a tile of four rows by four frames. (The file is
// built without contraction into fused multiply-adds, which AVX-512 would
// allow and which would round differently.) The frame-by-frame product waits
// on its weights coming in from memory, not on arithmetic, and keeps the AVX2
// build.
#define MIRABEL_AVX512 __attribute__((target("avx512f,avx512vl")))

MIRABEL_AVX512 void MatVecAvx512(const float* w, int rows, int cols, const float* x, float* y) {
  MatVecBody(w, rows, cols, x, y);
}

MIRABEL_AVX512 void BlockProductAvx512(const float* w,
                                       int rows,
                                       int cols,
                                       const float* x,
                                       int stride,
                                       int frames,
                                       float* y) {
  BlockProductBody<4>(w, rows, cols, x, stride, frames, y);
}

void PanelMatVecBaseline(const float* w, int rows, int cols, const float* x, float* y) {
  PanelMatVecBody(w, rows, cols, x, y);
}

void MatVecBaseline(const float* w, int rows, int cols, const float* x, float* y) {
  MatVecBody(w, rows, cols, x, y);
}

void BlockProductBaseline(const float* w,
                          int rows,
                          int cols,
                          const float* x,
                          int stride,
                          int frames,
                          float* y) {
  BlockProductBody<2>(w, rows, cols, x, stride, frames, y);
}

bool ProcessorRunsAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

bool ProcessorRunsAvx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
}

}  // namespace

const MatrixKernels& BaselineKernels() {
  static const MatrixKernels kBaseline = {MatVecBaseline, BlockProductBaseline,
                                          PanelMatVecBaseline};
  return kBaseline;
}

const MatrixKernels* Avx2Kernels() {
  static const MatrixKernels kAvx2 = {MatVecAvx2, BlockProductAvx2, PanelMatVecAvx2};
  // Asked once: a function-local static is set under a guard that every
  // thread (and ThreadSanitizer) sees.
  static const bool runs = ProcessorRunsAvx2();
  return runs ? &kAvx2 : nullptr;
}

const MatrixKernels* Avx512Kernels() {
  static const MatrixKernels kAvx512 = {MatVecAvx512, BlockProductAvx512, PanelMatVecAvx2};
  static const bool runs = ProcessorRunsAvx512();
  return runs ? &kAvx512 : nullptr;
}

const MatrixKernels& ChosenKernels() {
  static const MatrixKernels& chosen = Avx512Kernels() != nullptr ? *Avx512Kernels()
                                       : Avx2Kernels() != nullptr ? *Avx2Kernels()
                                                                  : BaselineKernels();
  return chosen;
}

void MatVec(const float* w, int rows, int cols, const float* x, float* y) {
  ChosenKernels().mat_vec(w, rows, cols, x, y);
}

void BlockProduct(const float* w,
                  int rows,
                  int cols,
                  const float* x,
                  int stride,
                  int frames,
                  float* y) {
  ChosenKernels().block_product(w, rows, cols, x, stride, frames, y);
}

void PanelMatVec(const float* panels, int rows, int cols, const float* x, float* y) {
  ChosenKernels().panel_mat_vec(panels, rows, cols, x, y);
}

void ToPanelOrder(const float* w, int rows, int cols, float* panels) {
  const int whole = cols & ~7;
  const int rest = cols - whole;
  const size_t width = static_cast<size_t>(cols);
  int r = 0;
  for (; r + 8 <= rows; r += 8) {
    float* panel = panels + r * width;
    for (int c = 0; c < whole; c += 8) {
      for (int i = 0; i < 8; ++i) {
        const float* from = w + (r + i) * width + c;
        std::copy(from, from + 8, panel + static_cast<size_t>(c) * 8 + i * 8);
      }
    }
    float* left = panel + static_cast<size_t>(whole) * 8;
    for (int i = 0; i < 8; ++i) {
      const float* from = w + (r + i) * width + whole;
      std::copy(from, from + rest, left + i * rest);
    }
  }
  std::copy(w + r * width, w + rows * width, panels + r * width);
}

float PanelOrderAt(const float* panels, int rows, int cols, int r, int c) {
  const size_t width = static_cast<size_t>(cols);
  if (r >= (rows & ~7))
    return panels[r * width + c];
  const int whole = cols & ~7;
  const int block = r & ~7, i = r - block;
  const float* panel = panels + block * width;
  if (c < whole)
    return panel[static_cast<size_t>(c & ~7) * 8 + i * 8 + (c & 7)];
  return panel[static_cast<size_t>(whole) * 8 + i * (cols - whole) + (c - whole)];
}

}  // namespace mirabel
