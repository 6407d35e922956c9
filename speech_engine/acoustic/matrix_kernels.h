// The two products the acoustic scorer spends its time in: a weight matrix
// times one vector (the recurrent and projection steps, frame by frame, from
// panel order), and times a block of frames (the input and output layers, once
// per batch). Each streams the weights once per call; with frames in columns
// `stride` floats apart, a block reads each weight row once for all of its
// frames.
#ifndef SPEECH_ENGINE_ACOUSTIC_MATRIX_KERNELS_H_
#define SPEECH_ENGINE_ACOUSTIC_MATRIX_KERNELS_H_

namespace mirabel {

// y = W x for a row-major rows x cols matrix.
void MatVec(const float* w, int rows, int cols, const float* x, float* y);

// Column t of Y = W (column t of X), for t < frames: X and Y hold frame t at
// t * stride.
void BlockProduct(const float* w,
                  int rows,
                  int cols,
                  const float* x,
                  int stride,
                  int frames,
                  float* y);

// Panel order of a rows x cols matrix, which PanelMatVec reads: each block
// of eight rows is one run of memory, its whole eights of columns eight rows
// side by side (columns c .. c + 7 of rows r .. r + 7, in row order), then the
// leftover columns of its eight rows, row by row; rows past the last whole
// block stay in row order at the end. The same size as row order.
void ToPanelOrder(const float* w, int rows, int cols, float* panels);
// Element (r, c) of a matrix in panel order.
float PanelOrderAt(const float* panels, int rows, int cols, int r, int c);
// MatVec of a matrix in panel order: the same bits as MatVec of the matrix
// in row order, read as one stream instead of eight.
void PanelMatVec(const float* panels, int rows, int cols, const float* x, float* y);

// The builds of the three products. MatVec, BlockProduct and PanelMatVec
// call the fastest one this processor runs, chosen at their first call; every
// build gives the same bits for the same input.
struct MatrixKernels {
  void (*mat_vec)(const float* w, int rows, int cols, const float* x, float* y);
  void (*block_product)(const float* w,
                        int rows,
                        int cols,
                        const float* x,
                        int stride,
                        int frames,
                        float* y);
  void (*panel_mat_vec)(const float* panels, int rows, int cols, const float* x, float* y);
};

// The build for the baseline instruction set, which every processor runs.
const MatrixKernels& BaselineKernels();
// The AVX2 build, or null when this processor does not run AVX2.
const MatrixKernels* Avx2Kernels();
// The AVX-512 build (foundation and 256-bit forms), or null when this
// processor does not run it.
const MatrixKernels* Avx512Kernels();

}  // namespace mirabel

#endif  // SPEECH_ENGINE_ACOUSTIC_MATRIX_KERNELS_H_
