/*
 * Turns a frame into seven fixed-point log band energies. VadBandEnergies pads the frame to 256
 * samples and calls VadRealSpectrum, which treats them as 128 complex values, runs VadComplexFft
 * and splits the result into the bins of the real signal. Values are rescaled as a block to keep
 * 16-bit precision, and the returned shift count lets VadBandEnergies undo the scaling in the log
 * domain. The tables are built once, on first use.
 */
#include "vad/vad_fft.h"

#include <cmath>
#include <cstring>

#include "vad/basic_op.h"

namespace mirabel {
namespace {

using namespace fixed;  // NOLINT: the operators read like the formulas

constexpr double kPi = 3.14159265358979323846;

struct Tables {
  int16_t cos64[65];
  int16_t sin64[65];
  int16_t cos128[64];
  int16_t sin128[64];
  Tables() {
    for (int k = 0; k <= 64; ++k) {
      cos64[k] = static_cast<int16_t>(std::trunc(32767.0 * std::cos(k * kPi / 64)));
      sin64[k] = static_cast<int16_t>(std::trunc(32767.0 * std::sin(k * kPi / 64)));
    }
    // The quarter-turn sine and the half-turn cosine are stored one short.
    sin64[32] = 32766;
    cos64[64] = -32766;
    for (int k = 0; k < 64; ++k) {
      cos128[k] = static_cast<int16_t>(std::trunc(32767.0 * std::cos(k * kPi / 128)));
      sin128[k] = static_cast<int16_t>(std::trunc(32767.0 * std::sin(k * kPi / 128)));
    }
  }
};

const Tables& T() {
  static const Tables tables;
  return tables;
}

// A Q15 x Q0 product; -32768 x -32768 gives 2^30 - 1.
Word32 Product(Word16 x, Word16 y) {
  if (x == -32768 && y == -32768)
    return 0x3fffffff;
  return static_cast<Word32>(x) * y;
}

// Shifts the whole block so that its peak lies in 0x4000..0x7fff and returns the shift. A peak of
// 1000 gives shift 5 and becomes 32000; a block of zeros stays as it is and returns 0.
Word16 BlockNormalise(int16_t* data, int n) {
  Word16 peak = 0;
  for (int i = 0; i < n; ++i) {
    const Word16 a = abs_s(data[i]);
    if (a > peak)
      peak = a;
  }
  if (peak == 0)
    return 0;
  const Word16 shift = norm_s(peak);
  for (int i = 0; i < n; ++i)
    data[i] = shl(data[i], shift);
  return shift;
}

// First bin of each band, with an exclusive end as the last entry. Bins are 8000 / 256 = 31.25 Hz
// apart, so the first band starts at 187.5 Hz.
constexpr int kBandEdges[kVadBands + 1] = {6, 13, 23, 35, 51, 71, 96, 127};

}  // namespace

const int16_t* VadCosTable() {
  return T().cos64;
}
const int16_t* VadSinTable() {
  return T().sin64;
}
const int16_t* VadSplitCosTable() {
  return T().cos128;
}
const int16_t* VadSplitSinTable() {
  return T().sin128;
}

void VadComplexFft(int16_t* data) {
  constexpr int n = 128;
  // Bit reversal of the complex values.
  for (int i = 0, j = 0; i < n; ++i) {
    if (j > i) {
      std::swap(data[2 * i], data[2 * j]);
      std::swap(data[2 * i + 1], data[2 * j + 1]);
    }
    int m = n >> 1;
    while (m >= 1 && (j & m)) {
      j ^= m;
      m >>= 1;
    }
    j |= m;
  }
  const Tables& t = T();
  for (int len = 2; len <= n; len <<= 1) {
    const int half = len >> 1;
    for (int m = 0; m < half; ++m) {
      const int k = (128 / len) * m;  // 2 pi m / len = k pi / 64
      const Word16 wr = t.cos64[k];
      const Word16 wi = t.sin64[k];
      for (int top = m; top < n; top += len) {
        const int bottom = top + half;
        const Word16 br = data[2 * bottom], bi = data[2 * bottom + 1];
        const Word32 tr = L_sub(Product(wr, br), Product(wi, bi));
        const Word32 ti = L_add(Product(wr, bi), Product(wi, br));
        // Scaled by 2^15 to match the products. Keeping the top 16 bits of each sum then halves
        // it, so the seven stages together divide by 128.
        const Word32 top_r = static_cast<Word32>(data[2 * top]) * 32768;
        const Word32 top_i = static_cast<Word32>(data[2 * top + 1]) * 32768;
        data[2 * top] = static_cast<int16_t>(L_add(top_r, tr) >> 16);
        data[2 * top + 1] = static_cast<int16_t>(L_add(top_i, ti) >> 16);
        data[2 * bottom] = static_cast<int16_t>(L_sub(top_r, tr) >> 16);
        data[2 * bottom + 1] = static_cast<int16_t>(L_sub(top_i, ti) >> 16);
      }
    }
  }
}

int VadRealSpectrum(int16_t* data) {
  VadComplexFft(data);
  const Word16 a = BlockNormalise(data, 256);
  const Tables& t = T();
  for (int k = 1; k < 64; ++k) {
    const Word16 ar = data[2 * k], ai = data[2 * k + 1];
    const Word16 br = data[2 * (128 - k)], bi = data[2 * (128 - k) + 1];
    const Word16 c = t.cos128[k], s = t.sin128[k];
    // g and l hold the spectrum of the even samples, o and u that of the odd ones, recovered from
    // bins k and 128 - k. Turning the odd part by k pi / 128 and adding it gives bin k;
    // subtracting it and conjugating gives bin 128 - k.
    const Word16 g = static_cast<Word16>((ar >> 1) + (br >> 1));
    const Word16 l = static_cast<Word16>((ai >> 1) - (bi >> 1));
    const Word16 o = static_cast<Word16>((bi >> 1) + (ai >> 1));
    const Word16 u = static_cast<Word16>((br >> 1) - (ar >> 1));
    const Word32 p = L_sub(Product(o, c), Product(u, s));
    const Word32 q = L_add(Product(u, c), Product(o, s));
    const Word32 g14 = static_cast<Word32>(g) * 16384;
    const Word32 l14 = static_cast<Word32>(l) * 16384;
    data[2 * k] = static_cast<int16_t>(L_add(g14, p >> 1) >> 16);
    data[2 * k + 1] = static_cast<int16_t>(L_add(l14, q >> 1) >> 16);
    data[2 * (128 - k)] = static_cast<int16_t>(L_add(g14, L_negate(p) >> 1) >> 16);
    data[2 * (128 - k) + 1] = static_cast<int16_t>(L_sub(q >> 1, l14) >> 16);
  }
  // Bin 0 is the real plus the imaginary part, and bin 64 needs no rotation; both get the same
  // division by 4 as the other bins.
  data[0] = static_cast<int16_t>(((data[0] >> 1) + (data[1] >> 1)) >> 1);
  data[1] = 0;
  data[128] = static_cast<int16_t>(data[128] >> 2);
  data[129] = static_cast<int16_t>(data[129] >> 2);
  const Word16 b = BlockNormalise(data, 256);
  // The transform contributes 2^-7 and the split 2^-2, so the stored values are the true spectrum
  // times 2^(a + b - 9).
  return a + b - 9;
}

void VadBandEnergies(const int16_t* frame, int16_t energies[kVadBands]) {
  int16_t data[256];
  std::memcpy(data, frame, sizeof(int16_t) * kVadFrameLength);
  std::memset(data + kVadFrameLength, 0, sizeof(int16_t) * (256 - kVadFrameLength));
  const int s = VadRealSpectrum(data);
  for (int band = 0; band < kVadBands; ++band) {
    Word32 e = 0;
    for (int k = kBandEdges[band]; k < kBandEdges[band + 1]; ++k) {
      e = L_add(e, L_mult(data[2 * k], data[2 * k]));
      e = L_add(e, L_mult(data[2 * k + 1], data[2 * k + 1]));
    }
    Word16 exponent, fraction;
    Log2(e, &exponent, &fraction);
    // Squaring doubles the scale exponent, hence 2 * s. The result has 7 fraction bits, so
    // doubling the energy adds 128; an all-zero frame has s = -9 and gives 18 * 128 = 2304.
    energies[band] = add(saturate((exponent - 2 * s) * 128), shr(fraction, 8));
  }
}

}  // namespace mirabel
