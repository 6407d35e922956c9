// VAD values a test sets by hand, for the decoders' audio part.
#ifndef SPEECH_ENGINE_TESTS_SCRIPTED_VAD_H_
#define SPEECH_ENGINE_TESTS_SCRIPTED_VAD_H_

#include "decoder/vad_values.h"

namespace mirabel_test {

struct ScriptedVad : mirabel::VadValues {
  int s = -1, e = -1;
  int start() const override { return s; }
  int end() const override { return e; }
};

}  // namespace mirabel_test

#endif  // SPEECH_ENGINE_TESTS_SCRIPTED_VAD_H_
