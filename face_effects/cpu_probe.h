#ifndef FACE_EFFECTS_CPU_PROBE_H_
#define FACE_EFFECTS_CPU_PROBE_H_

#include <string>

namespace wystan {

struct CpuFeatures {
  bool completed = false;  // both probes ran to their end
  bool fma = false;
  bool avx = false;
};

// Runs |folder|/runtime_check with "FMA", then "AVX", by absolute path and
// argv (no shell, no search path), and reads "true" four characters two
// places after the first colon of what each prints. A probe still running
// after |timeout_ms| is killed, reaped and counted as failed.
CpuFeatures ProbeCpu(const std::string& folder, int timeout_ms);

}  // namespace wystan

#endif  // FACE_EFFECTS_CPU_PROBE_H_
