#ifndef HOST_DEMO_SERVICES_DEMO_SPEECH_H_
#define HOST_DEMO_SERVICES_DEMO_SPEECH_H_

#include <string>

namespace demo {

// The speaking practice's material, made for the run: the toy assessment pack
// (<state>/s_assess_quick_0916, which the runner puts under the voice
// plug-in's module/ folder) and a synthesised reading of its sentence, as
// 16 kHz PCM (base64, for the page) and as a WAV file (the audio test's
// recording, <state>/reading.wav).
struct DemoSpeech {
  static constexpr char kSentence[] = "am ou ie mo";
  std::string reading_base64;
  int reading_bytes = 0;

  bool Make(const std::string& state_folder, std::string* error);
};

}  // namespace demo

#endif  // HOST_DEMO_SERVICES_DEMO_SPEECH_H_
