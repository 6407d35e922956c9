// Helpers of the engine's benchmarks: a silenced standard output, one
// temporary folder per process, removed at exit, and pool block counts.
#ifndef SPEECH_ENGINE_BENCHMARKS_BENCH_UTIL_H_
#define SPEECH_ENGINE_BENCHMARKS_BENCH_UTIL_H_

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/mem_pool.h"

namespace mirabel_bench {

// The blocks a pool holds.
inline int PoolBlocks(const mirabel::Pool& p) {
  int n = 0;
  for (mirabel::PoolBlock* b = p.head; b; b = b->next)
    ++n;
  return n;
}

// Silences the engine's progress lines while models load and score.
class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = dup(1);
    FILE* null = std::fopen("/dev/null", "w");
    dup2(fileno(null), 1);
    std::fclose(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_;
};

inline void RemoveBenchTempDir();

// The folder of the process's generated models and packs (which run to
// hundreds of megabytes): made on first use, removed when the process exits.
inline const std::string& BenchTempDir() {
  static const std::string* dir = [] {
    char tmpl[] = "/tmp/mirabel_bench_XXXXXX";
    const char* made = mkdtemp(tmpl);
    auto* d = new std::string(made ? made : "/tmp");
    if (made)
      std::atexit(RemoveBenchTempDir);
    return d;
  }();
  return *dir;
}

inline void RemoveBenchTempDir() {
  const std::string cmd = "rm -rf '" + BenchTempDir() + "'";
  if (std::system(cmd.c_str()) != 0)
    std::fprintf(stderr, "could not remove %s\n", BenchTempDir().c_str());
}

}  // namespace mirabel_bench

#endif  // SPEECH_ENGINE_BENCHMARKS_BENCH_UTIL_H_
