#ifndef TESTING_SUPPORT_BENCHMARK_FIGURES_H_
#define TESTING_SUPPORT_BENCHMARK_FIGURES_H_

#include <map>
#include <string>

namespace zarn_testing {

// Figures that a baseline benchmark leaves for a later benchmark of the same
// run, so that the later one can print its ratio against the baseline beside
// its own figure. Benchmarks run one after another on one thread.
inline std::map<std::string, double>& BenchmarkFigures() {
  static std::map<std::string, double> figures;
  return figures;
}

inline void RecordBenchmarkFigure(const std::string& name, double value) {
  BenchmarkFigures()[name] = value;
}

// 0 when the baseline did not run (filtered out, or skipped).
inline double BenchmarkFigure(const std::string& name) {
  auto found = BenchmarkFigures().find(name);
  return found == BenchmarkFigures().end() ? 0 : found->second;
}

}  // namespace zarn_testing

#endif  // TESTING_SUPPORT_BENCHMARK_FIGURES_H_
