// Voice activity detection over 16-bit 16 kHz samples, in 16-bit fixed point.
#ifndef SPEECH_ENGINE_VAD_VAD_CHANNEL_H_
#define SPEECH_ENGINE_VAD_VAD_CHANNEL_H_

namespace mirabel {

class VADChannel {
 public:
  VADChannel();
  ~VADChannel();
};

}  // namespace mirabel

#endif  // SPEECH_ENGINE_VAD_VAD_CHANNEL_H_
