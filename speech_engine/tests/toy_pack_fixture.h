// The toy pack the tests read: the one packtool wrote before the tests
// (MIRABEL_TOY_DIR), or one written once per test process when the tests run
// on their own.
#ifndef SPEECH_ENGINE_TESTS_TOY_PACK_FIXTURE_H_
#define SPEECH_ENGINE_TESTS_TOY_PACK_FIXTURE_H_

#include <cstdlib>
#include <memory>
#include <string>

#include "test_util.h"
#include "tools/packtool/toy_pack.h"

namespace mirabel_test {

// The pack's path, empty when it could not be written (*error says why).
inline const std::string& ToyPackPath(std::string* error = nullptr) {
  static std::unique_ptr<TempDir> own_dir;  // removed at exit
  static std::string path;
  static std::string failure;
  if (path.empty() && failure.empty()) {
    const char* dir = std::getenv("MIRABEL_TOY_DIR");
    if (dir && *dir) {
      path = std::string(dir) + "/" + packtool::kToyPackName;
    } else {
      own_dir = std::make_unique<TempDir>();
      packtool::ToyPackFiles files;
      if (packtool::WriteToyPack(own_dir->path(), &files, &failure))
        path = files.pack;
    }
  }
  if (error)
    *error = failure;
  return path;
}

inline std::string ToySection(const std::string& name) {
  return ToyPackPath() + ":" + name;
}

}  // namespace mirabel_test

#endif  // SPEECH_ENGINE_TESTS_TOY_PACK_FIXTURE_H_
