// Single-precision exp and log in the Cephes polynomial forms (as in the
// published SSE versions), applied to groups of four values.
#ifndef SPEECH_ENGINE_ACOUSTIC_CEPHES_MATH_H_
#define SPEECH_ENGINE_ACOUSTIC_CEPHES_MATH_H_

namespace mirabel {

float CephesExp(float x);
// -125.0 for values at or below 0.
float CephesLog(float x);

// out[i] = exp(in[i]) / log(in[i]) for n values: whole groups of four in the
// Cephes forms, the remainder with the standard double-precision functions.
void ExpGrouped(const float* in, float* out, int n);
void LogGrouped(const float* in, float* out, int n);

}  // namespace mirabel

#endif  // SPEECH_ENGINE_ACOUSTIC_CEPHES_MATH_H_
