// Silences the engine's progress lines while models load and score.
#ifndef SPEECH_ENGINE_BENCHMARKS_QUIET_STDOUT_H_
#define SPEECH_ENGINE_BENCHMARKS_QUIET_STDOUT_H_

#include <unistd.h>

#include <cstdio>

namespace mirabel_bench {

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

}  // namespace mirabel_bench

#endif  // SPEECH_ENGINE_BENCHMARKS_QUIET_STDOUT_H_
