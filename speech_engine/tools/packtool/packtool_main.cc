// packtool: writes the toy model pack and its recordings.
//   packtool toy <folder>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tools/packtool/toy_pack.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "toy") == 0) {
    mkdir(argv[2], 0755);
    packtool::ToyPackFiles files;
    std::string error;
    if (!packtool::WriteToyPack(argv[2], &files, &error)) {
      std::fprintf(stderr, "packtool: %s\n", error.c_str());
      return 1;
    }
    std::printf("%s\n", files.pack.c_str());
    for (const std::string& r : files.recordings)
      std::printf("%s\n", r.c_str());
    return 0;
  }
  std::fprintf(stderr, "usage: packtool toy <folder>\n");
  return 2;
}
