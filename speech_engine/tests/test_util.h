// Helpers shared by the engine's tests.
#ifndef SPEECH_ENGINE_TESTS_TEST_UTIL_H_
#define SPEECH_ENGINE_TESTS_TEST_UTIL_H_

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace mirabel_test {

// A folder that lives as long as the object.
class TempDir {
 public:
  // mkdtemp fills in the X's in place, so the template has to be a writable array.
  TempDir() {
    char tmpl[] = "/tmp/mirabel_test_XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::string cmd = "rm -rf '" + path_ + "'";
    if (std::system(cmd.c_str()) != 0) {
    }
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Captures what the code under test prints on standard output.
class StdoutCapture {
 public:
  // Flushing first sends text already buffered to the real standard output instead of into the
  // capture.
  StdoutCapture() {
    std::fflush(stdout);
    file_ = std::tmpfile();
    saved_ = dup(fileno(stdout));
    dup2(fileno(file_), fileno(stdout));
  }
  ~StdoutCapture() { Finish(); }
  // Can be called repeatedly: the first call restores standard output and reads the file, and
  // later ones, the destructor's included, return the same text.
  std::string Finish() {
    if (saved_ >= 0) {
      // Must come before dup2, or captured text still in the buffer would go to the restored
      // output.
      std::fflush(stdout);
      dup2(saved_, fileno(stdout));
      close(saved_);
      saved_ = -1;
      // Writing through the duplicated descriptor moved the shared file offset, so reading has to
      // start over.
      std::rewind(file_);
      int c;
      while ((c = std::fgetc(file_)) != EOF)
        text_ += static_cast<char>(c);
      std::fclose(file_);
    }
    return text_;
  }

 private:
  FILE* file_ = nullptr;
  int saved_ = -1;
  std::string text_;
};

}  // namespace mirabel_test

#endif  // SPEECH_ENGINE_TESTS_TEST_UTIL_H_
