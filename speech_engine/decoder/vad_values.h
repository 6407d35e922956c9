// The speech start and end that a decoder's audio part reads, in 10-ms
// frames: the bound VAD channel's published values in the product, scripted
// values in tests.
#ifndef SPEECH_ENGINE_DECODER_VAD_VALUES_H_
#define SPEECH_ENGINE_DECODER_VAD_VALUES_H_

namespace mirabel {

class VADChannel;

class VadValues {
 public:
  virtual ~VadValues() = default;
  virtual int start() const = 0;
  virtual int end() const = 0;
};

// The published values of a VAD channel.
class ChannelVadValues : public VadValues {
 public:
  explicit ChannelVadValues(const VADChannel* channel) : channel_(channel) {}
  int start() const override;
  int end() const override;

 private:
  const VADChannel* channel_;
};

}  // namespace mirabel

#endif  // SPEECH_ENGINE_DECODER_VAD_VALUES_H_
