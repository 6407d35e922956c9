// The fixed-point spectral analysis of one VAD frame: a 128-point complex FFT
// over 200 samples padded to 256, the real-spectrum split, and the seven
// sub-band log energies in Q7.
#ifndef SPEECH_ENGINE_VAD_VAD_FFT_H_
#define SPEECH_ENGINE_VAD_VAD_FFT_H_

#include <cstdint>

namespace mirabel {

constexpr int kVadBands = 7;
constexpr int kVadFrameLength = 200;

// Q15 tables of cos and sin of k pi / 64, k = 0..64.
const int16_t* VadCosTable();
const int16_t* VadSinTable();
// Q15 tables of cos and sin of k pi / 128, k = 0..63.
const int16_t* VadSplitCosTable();
const int16_t* VadSplitSinTable();

// In-place radix-2 complex FFT of 128 interleaved values (every stage halves).
void VadComplexFft(int16_t* data);

// The seven band log energies of a frame of 200 samples.
void VadBandEnergies(const int16_t* frame, int16_t energies[kVadBands]);

// The spectrum of the 256 real values (data: 256 values, in place) after both
// block normalisations; returns the block exponent a + b - 9.
int VadRealSpectrum(int16_t* data);

}  // namespace mirabel

#endif  // SPEECH_ENGINE_VAD_VAD_FFT_H_
