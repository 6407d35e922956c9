// A stand-in for the outside permission library: each answer is the number
// written in "answers.txt" beside the library ("camera=N" and
// "microphone=N" lines), 0 when the line is missing. Built twice: with both
// exports, and without the camera export.
#include <dlfcn.h>

#include <fstream>
#include <string>

namespace {

int Answer(const std::string& key) {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&Answer), &info) == 0 || !info.dli_fname)
    return 0;
  std::string folder = info.dli_fname;
  folder = folder.substr(0, folder.rfind('/'));
  std::ifstream answers(folder + "/answers.txt");
  std::string line;
  while (std::getline(answers, line)) {
    if (line.compare(0, key.size() + 1, key + "=") == 0)
      return std::stoi(line.substr(key.size() + 1));
  }
  return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int GetMicrophonePermission() {
  return Answer("microphone");
}

#ifndef VARROWDELL_WITHOUT_CAMERA
extern "C" __attribute__((visibility("default"))) int GetCameraPermission() {
  return Answer("camera");
}
#endif
