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

// Eight frames at a time against one weight row, which stays in the nearest
// cache while they use it: eight independent chains of additions keep the
// adder busy where four wait on each other. Then four, then one by one; each
// frame's sum is formed the same way in all three.
MIRABEL_BODY void BlockProductBody(const float* w,
                                   int rows,
                                   int cols,
                                   const float* x,
                                   int stride,
                                   int frames,
                                   float* y) {
  const int whole = cols & ~7;
  const size_t step = static_cast<size_t>(stride);
  for (int r = 0; r < rows; ++r) {
    const float* row = w + static_cast<size_t>(r) * cols;
    int t = 0;
    for (; t + 8 <= frames; t += 8) {
      const float* xs[8];
      xs[0] = x + t * step;
      for (int i = 1; i < 8; ++i)
        xs[i] = xs[i - 1] + step;
      Lanes s0 = {0, 0, 0, 0, 0, 0, 0, 0};
      Lanes s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0, s6 = s0, s7 = s0;
      for (int c = 0; c < whole; c += 8) {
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
      for (int i = 0; i < 8; ++i) {
        float sum = Sum(*sums[i]);
        for (int c = whole; c < cols; ++c)
          sum += row[c] * xs[i][c];
        y[(t + i) * step + r] = sum;
      }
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
      float sum0 = Sum(s0), sum1 = Sum(s1), sum2 = Sum(s2), sum3 = Sum(s3);
      for (int c = whole; c < cols; ++c) {
        sum0 += row[c] * x0[c];
        sum1 += row[c] * x1[c];
        sum2 += row[c] * x2[c];
        sum3 += row[c] * x3[c];
      }
      y[t * step + r] = sum0;
      y[(t + 1) * step + r] = sum1;
      y[(t + 2) * step + r] = sum2;
      y[(t + 3) * step + r] = sum3;
    }
    for (; t < frames; ++t) {
      const float* xt = x + t * step;
      Lanes part = {0, 0, 0, 0, 0, 0, 0, 0};
      for (int c = 0; c < whole; c += 8)
        part += Load(row + c) * Load(xt + c);
      float sum = Sum(part);
      for (int c = whole; c < cols; ++c)
        sum += row[c] * xt[c];
      y[t * step + r] = sum;
    }
  }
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
  BlockProductBody(w, rows, cols, x, stride, frames, y);
}

__attribute__((target("avx2"))) void PanelMatVecAvx2(const float* w,
                                                      int rows,
                                                      int cols,
                                                      const float* x,
                                                      float* y) {
  PanelMatVecBody(w, rows, cols, x, y);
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
  BlockProductBody(w, rows, cols, x, stride, frames, y);
}

bool ProcessorRunsAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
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

const MatrixKernels& ChosenKernels() {
  static const MatrixKernels& chosen =
      Avx2Kernels() != nullptr ? *Avx2Kernels() : BaselineKernels();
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
