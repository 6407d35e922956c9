// How many play and publish channels and audio device types the SDK serves,
// apart from the engine so that the recovery records (built into the fuzz
// targets too) need none of the SDK.
#ifndef PLUGINS_BRENLOW_PLAY_CHANNELS_H_
#define PLUGINS_BRENLOW_PLAY_CHANNELS_H_

namespace ems {

// The play channels the SDK serves (its GetMaxPlayChannelCount).
constexpr int kMaxPlayChannels = 12;
// The publish channels: the main one and the auxiliary one.
constexpr int kMaxPublishChannels = 2;
// The audio device types: input and output.
constexpr int kAudioDeviceTypes = 2;

}  // namespace ems

#endif  // PLUGINS_BRENLOW_PLAY_CHANNELS_H_
