// packtool: writes the toy model pack and its recordings.
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
    std::printf("usage: packtool toy <output folder>\n");
    return argc < 2 ? 2 : 0;
  }
  std::fprintf(stderr, "packtool: unknown command %s\n", argv[1]);
  return 2;
}
