// The simulated SDK's playing: a player per channel that follows its
// stream's frame descriptors, draws the stream's pattern and reports the
// play states, and the channel's volume and activations.
#include <chrono>
#include <memory>
#include <string>

#include "platform/zego/callback_firing.h"
#include "platform/zego/picture_buffer.h"
#include "platform/zego/simulated_zego.h"
#include "platform/zego/video_source.h"

namespace platform {
namespace zego {
namespace {

// Play states the players report besides 0 (playing).
constexpr int kPlayStateNotPublished = 5;
// Reported only after frames have flowed; a stream that never delivered one gets
// kPlayStateNotPublished instead.
constexpr int kPlayStateWithdrawn = 6;

}  // namespace

// Builds the player without touching play_, so the caller stores it in the channel's entry. Both
// lambdas share one PlayerState through the shared_ptr, which lives as long as either of them.
// Each run of the second lambda polls the directory for the stream's latest descriptor and turns
// changes into callbacks, so a run without a new frame is silent unless the stream has gone or
// never came.
std::unique_ptr<VideoSource> SimulatedZego::MakePlayer(int channel, const std::string& stream) {
  struct PlayerState {
    PictureBuffer picture;
    bool flowing = false;
    bool reported_missing = false;
    uint32_t last_frame = 0;
    int width = 0;
    int height = 0;
    // Starts at 15 and follows the rate of the latest descriptor, so the player's pace adapts to
    // the publisher's.
    std::atomic<int> fps{15};
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_quality = std::chrono::steady_clock::now();
  };
  auto state = std::make_shared<PlayerState>();
  return std::make_unique<VideoSource>(
      "zegosim-play" + std::to_string(channel), [state] { return state->fps.load(); },
      [this, state, channel, stream] {
        bool video = true;
        {
          // Only the flag is copied under the lock. The callbacks below run without it, because an
          // application that calls back into the SDK from one would otherwise block on mutex_.
          std::lock_guard<std::mutex> lock(mutex_);
          auto it = play_.find(channel);
          if (!initialized_ || it == play_.end())
            return;
          video = it->second.video;
        }
        Json::Value play_state;
        play_state["pszUserID"] = "";
        play_state["pszChannelID"] = "";
        play_state["pszStreamID"] = stream;
        FrameDescriptor latest;
        if (!directory_.Latest(stream, &latest)) {
          // With play_wait_ at 3000 ms, a stream still absent after 3.2 s gives state 5 once. A
          // stream that was flowing gives state 6 at once, without the wait, and reported_missing
          // then keeps state 5 from following it.
          const bool waited = std::chrono::steady_clock::now() - state->started > play_wait_;
          if (state->flowing || (waited && !state->reported_missing)) {
            play_state["eState"] = state->flowing ? kPlayStateWithdrawn : kPlayStateNotPublished;
            FireCallback("OnPlayStateUpdate", play_state);
            state->flowing = false;
            state->reported_missing = true;
          }
          return;
        }
        // Frame number 0 or an unchanged number means there is nothing new to show, so no state,
        // quality or picture goes out.
        if (latest.frame_number == 0 || latest.frame_number == state->last_frame)
          return;
        state->fps = latest.fps;
        state->last_frame = latest.frame_number;
        Json::Value named;
        named["pszStreamID"] = stream;
        // Runs for the first frame and again for the first one after a withdrawal. The playing
        // state goes out before the two first-frame callbacks, even while the channel's video is
        // inactive.
        if (!state->flowing) {
          state->flowing = true;
          state->reported_missing = false;
          play_state["eState"] = 0;
          FireCallback("OnPlayStateUpdate", play_state);
          FireCallback("OnRecvRemoteVideoFirstFrame", named);
          FireCallback("OnRenderRemoteVideoFirstFrame", named);
        }
        // The stored size starts at 0 x 0, so the first frame reports its size. It outlasts a
        // withdrawal, so a stream that returns at the same size reports none.
        if (latest.width != state->width || latest.height != state->height) {
          state->width = latest.width;
          state->height = latest.height;
          Json::Value size;
          size["pStreamID"] = stream;
          size["nWidth"] = latest.width;
          size["nHeight"] = latest.height;
          FireCallback("OnVideoSizeChanged", size);
        }
        const auto now = std::chrono::steady_clock::now();
        // Checked only when a new frame has arrived, so a stalled stream sends no quality reports.
        if (now - state->last_quality >= std::chrono::milliseconds(play_quality_ms_.load())) {
          state->last_quality = now;
          Json::Value quality;
          quality["pszStreamID"] = stream;
          quality["pq"]["fps"] = video ? latest.fps : 0;
          quality["pq"]["vrndFps"] = video ? latest.fps : 0;
          quality["pq"]["width"] = latest.width;
          quality["pq"]["height"] = latest.height;
          FireCallback("OnPlayQulityUpdate", quality);
        }
        // Deactivated video stops only the drawing; states, sizes and quality reports continue,
        // the latter with a rate of 0.
        if (!video)
          return;
        if (state->picture.Draw(stream, latest.frame_number, latest.width, latest.height))
          Render(stream, latest.width, latest.height, state->picture.y.data(),
                 state->picture.u.data(), state->picture.v.data());
      });
}

// Works in two locked steps with the old player's shutdown between them, since that player's
// thread needs mutex_ to finish its run.
bool SimulatedZego::Play(const std::string& stream, int channel, const std::string& rtmp) {
  std::unique_ptr<VideoSource> old;
  std::string replaced;  // the stream the channel played, when no channel plays it now
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!initialized_ || stream.empty() || channel < 0 || channel >= kMaxPlayChannels)
      return false;
    // Creates the entry on first use; an existing one keeps the volume and activations set
    // earlier.
    PlayChannel& entry = play_[channel];
    old = std::move(entry.source);
    if (entry.stream != stream)
      replaced = entry.stream;
    entry.stream = stream;
    entry.rtmp = rtmp;
    // With channels 0 and 1 both playing "a", moving channel 0 to "b" finds "a" still on channel
    // 1, so its frame and subscription stay.
    for (const auto& other : play_) {
      if (!replaced.empty() && other.second.stream == replaced)
        replaced.clear();
    }
    if (!replaced.empty())
      directory_.WithdrawRemote(replaced);
  }
  // The old player stops before the new one starts; its thread takes mutex_.
  old.reset();
  if (!replaced.empty()) {
    // A channel plays one stream: the one it played is no longer received.
    Json::Value unsubscribe;
    unsubscribe["op"] = "unsubscribe";
    unsubscribe["stream"] = replaced;
    SendToRegistry(unsubscribe);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = play_.find(channel);
    // The lock was released in between, so another call may have uninitialised the SDK or stopped
    // or changed this channel; no player is then started.
    if (!initialized_ || it == play_.end() || it->second.stream != stream)
      return false;
    it->second.source = MakePlayer(channel, stream);
  }
  Json::Value subscribe;
  subscribe["op"] = "subscribe";
  subscribe["stream"] = stream;
  SendToRegistry(subscribe);
  return true;
}

// Stops every channel that plays the stream. It returns true, and still unsubscribes, when no
// channel did.
bool SimulatedZego::StopPlay(const std::string& stream) {
  // Declared outside the locked block so that the players are destroyed on return, after mutex_ is
  // released.
  std::vector<std::unique_ptr<VideoSource>> sources;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!initialized_)
      return false;
    for (auto it = play_.begin(); it != play_.end();) {
      if (it->second.stream == stream) {
        sources.push_back(std::move(it->second.source));
        // The entry itself stays, so volume and activations carry over to the channel's next
        // stream.
        it->second.stream.clear();
        it->second.rtmp.clear();
      }
      ++it;
    }
    // No channel plays it now: its latest frame goes too, so the streams a
    // lesson played and stopped leave no entry each.
    directory_.WithdrawRemote(stream);
  }
  Json::Value unsubscribe;
  unsubscribe["op"] = "unsubscribe";
  unsubscribe["stream"] = stream;
  SendToRegistry(unsubscribe);
  return true;
}

// May come before Play: the entry it creates holds the setting, and a player started later reads
// it on each run. The range check keeps operator[] from adding entries for other numbers.
void SimulatedZego::ActivateVideo(int channel, bool active) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (channel >= 0 && channel < kMaxPlayChannels)
    play_[channel].video = active;
}

void SimulatedZego::ActivateAudio(int channel, bool active) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (channel >= 0 && channel < kMaxPlayChannels)
    play_[channel].audio = active;
}

// The volume is stored as given, without clamping.
void SimulatedZego::SetPlayVolume(int channel, int volume) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (channel >= 0 && channel < kMaxPlayChannels)
    play_[channel].volume = volume;
}

// Looks up with find, so asking adds no entry; an unknown channel answers 100, the default of
// PlayChannel.
int SimulatedZego::PlayVolume(int channel) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = play_.find(channel);
  return it == play_.end() ? 100 : it->second.volume;
}

bool SimulatedZego::AudioActive(int channel) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = play_.find(channel);
  return it == play_.end() || it->second.audio;
}

bool SimulatedZego::VideoActive(int channel) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = play_.find(channel);
  return it == play_.end() || it->second.video;
}

std::string SimulatedZego::RtmpUrl(int channel) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = play_.find(channel);
  return it == play_.end() ? "" : it->second.rtmp;
}

std::string SimulatedZego::PlayedStream(int channel) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = play_.find(channel);
  return it == play_.end() ? "" : it->second.stream;
}

std::map<int, std::string> SimulatedZego::PlayedStreams() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::map<int, std::string> streams;
  for (const auto& entry : play_) {
    // Skips entries that hold only settings or whose stream was stopped.
    if (!entry.second.stream.empty())
      streams[entry.first] = entry.second.stream;
  }
  return streams;
}

}  // namespace zego
}  // namespace platform
