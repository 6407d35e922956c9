/*
 * Answers both queries straight from the bound channel, keeping no copy.
 */
#include "decoder/vad_values.h"

#include "vad/vad_channel.h"

namespace mirabel {

int ChannelVadValues::start() const {
  return channel_->start();
}

int ChannelVadValues::end() const {
  return channel_->end();
}

}  // namespace mirabel
