// packtool: writes the toy model pack and its recordings, or the seeded
// benchmark pack.
//   packtool toy <folder>
//   packtool bench <folder> <seed>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/packtool/bench_pack.h"
#include "tools/packtool/toy_pack.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "toy") == 0) {
    // mkdir also fails when the folder already exists, and the run goes on in that case. It makes
    // one level only, so the parent folder must be there.
    mkdir(argv[2], 0755);
    packtool::ToyPackFiles files;
    std::string error;
    if (!packtool::WriteToyPack(argv[2], &files, &error)) {
      std::fprintf(stderr, "packtool: %s\n", error.c_str());
      return 1;
    }
    // On success stdout holds nothing but paths, the pack first and then one recording per line;
    // errors go to stderr.
    std::printf("%s\n", files.pack.c_str());
    for (const std::string& r : files.recordings)
      std::printf("%s\n", r.c_str());
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "bench") == 0) {
    mkdir(argv[2], 0755);
    char* end = nullptr;
    const unsigned long seed = std::strtoul(argv[3], &end, 10);
    // strtoul stops at the first character it cannot use, so "12x" leaves end on the x and is
    // refused.
    if (!end || *end) {
      std::fprintf(stderr, "packtool: the seed must be a number\n");
      return 2;
    }
    std::string pack, error;
    // stdout is usually block-buffered when it goes to a pipe or a file; the flush makes each line
    // appear when its step is reached.
    const auto progress = [](const std::string& line) {
      std::printf("packtool: %s\n", line.c_str());
      std::fflush(stdout);
    };
    if (!packtool::WriteBenchPack(argv[2], static_cast<uint32_t>(seed), packtool::BenchPackSize(),
                                  progress, &pack, &error)) {
      std::fprintf(stderr, "packtool: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }
  std::fprintf(stderr, "usage: packtool toy <folder> | packtool bench <folder> <seed>\n");
  return 2;
}
