// Stands for the client host program in the updater's end-to-end tests: the
// updater reads the version in its build-time metadata, which the tests stamp
// on copies. With ZARN_STAND_IN_RECORD_DIR set, each start also records its
// argv (NUL-separated, argv[0] first) and its working folder there, in files
// named by its pid; the argv file appears whole or not at all.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace {

bool WriteWhole(const std::string& path, const std::string& bytes) {
  const std::string temporary = path + ".tmp";
  FILE* file = fopen(temporary.c_str(), "wb");
  if (file == nullptr)
    return false;
  bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  written = fclose(file) == 0 && written;
  return written && rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* folder = getenv("ZARN_STAND_IN_RECORD_DIR");
  if (folder == nullptr || folder[0] == '\0')
    return 0;
  std::string base = std::string(folder) + "/" + std::to_string(getpid());
  char cwd[PATH_MAX];
  WriteWhole(base + ".cwd", getcwd(cwd, sizeof(cwd)) ? cwd : "");
  std::string record;
  for (int i = 0; i < argc; ++i) {
    record += argv[i];
    record += '\0';
  }
  return WriteWhole(base + ".argv", record) ? 0 : 1;
}
