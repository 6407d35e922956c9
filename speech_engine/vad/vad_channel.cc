#include "vad/vad_channel.h"

namespace mirabel {

VADChannel::VADChannel() = default;
VADChannel::~VADChannel() = default;

}  // namespace mirabel
