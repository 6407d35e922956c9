/*
 * Prepares the demo's speech material: a toy pack moved to a fixed name in the state folder, and a
 * made-up reading kept both as a WAV file and as Base64 text. The fields are filled last, so a
 * failed step returns before touching them.
 */
#include "host/demo/services/demo_speech.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "platform/base/base64.h"
#include "platform/base/wav_file.h"
#include "tools/packtool/toy_assess.h"
#include "tools/packtool/toy_pack.h"

namespace demo {

bool DemoSpeech::Make(const std::string& state_folder, std::string* error) {
  packtool::ToyPackFiles files;
  std::error_code made;
  std::filesystem::create_directories(state_folder + "/pack", made);
  if (!packtool::WriteToyPack(state_folder + "/pack", &files, error, true))
    return false;
  if (std::rename(files.pack.c_str(), (state_folder + "/s_assess_quick_0916").c_str()) != 0) {
    *error = "the pack could not be moved";
    return false;
  }
  const std::vector<int16_t> reading =
      packtool::ToyReadingOfWords(packtool::ToyAssessEnglish(), {"AM", "OU", "IE", "MO"}, 7);
  if (!platform::base::WriteWav(state_folder + "/reading.wav", reading, error))
    return false;
  // Counts the raw 16-bit samples, two bytes each, not the longer Base64 text.
  reading_bytes = static_cast<int>(reading.size() * sizeof(int16_t));
  reading_base64 = platform::base::Base64Encode(
      std::string(reinterpret_cast<const char*>(reading.data()), reading.size() * 2));
  return true;
}

}  // namespace demo
