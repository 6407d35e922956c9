// ILivePlayer and IRtcPlayer over the shared player: a live player plays a
// URL, an RTC player a stream id within a conference.
#include "platform/media_sdk/player_object.h"
#include "platform/media_sdk/sdk_objects.h"
#include "platform/media_sdk/simulated_sdk.h"

namespace platform {
namespace media_sdk {
namespace {

using namespace VantorMediaSdk;  // NOLINT: the interface's own names

// What the live and RTC players share: the operations both interfaces name
// alike, and the callbacks both callback interfaces name alike.
template <typename Interface, typename Callback>
class PlayerForm : public Interface, public PlayerObject {
 public:
  using PlayerObject::PlayerObject;

  // The slot is read again for each event, so a callback set while the player runs gets the events
  // that come after it, and an event that finds the slot empty is dropped.
  void SetCallback(Callback* callback) override {
    Record("SetCallback", Arguments(callback));
    callback_.Set(callback);
  }
  // The type picks the entry in the base's callback map; the reserved pointer goes into the record
  // only.
  void SetMediaCallBack(MediaDataCallBack* callback, MediaType type, void* reserved) override {
    Record("SetMediaCallBack", Arguments(callback, static_cast<int>(type), reserved));
    SetMediaCallback(callback, type);
  }
  // The flag is kept as text under the same name IsMute reads, so the two names have to change
  // together.
  void SetMute(bool mute) override {
    Record("SetMute", Arguments(mute));
    Keep("mute", Arguments(mute));
  }
  // Only the exact text "true" counts as muted.
  bool IsMute() override {
    Record("IsMute");
    return KeptBool("mute");
  }
  // The window pointer is recorded but left out of the kept setting, which holds the four numbers
  // alone. A size of 0 x 0 returns true, a width of -1 returns false, and the numbers are kept in
  // both cases.
  bool SetPos(void* window, int x, int y, int width, int height) override {
    Record("SetPos", Arguments(window, x, y, width, height));
    Keep("pos", Arguments(x, y, width, height));
    return width >= 0 && height >= 0;
  }
  bool SetVisible(bool visible) override {
    Record("SetVisible", Arguments(visible));
    Keep("visible", Arguments(visible));
    return true;
  }
  bool Play() override {
    Record("Play");
    return StartPlaying();
  }
  void Stop() override {
    Record("Stop");
    StopPlaying();
  }
  // Keep the call to the SDK last: it may let go of this object, so no member may be touched after
  // it.
  void Destroy() override {
    Record("Destroy");
    SimulatedSdk::Instance().DestroyObject(this);
  }
  void SetVolume(int percent) override {
    Record("SetVolume", Arguments(percent));
    Keep("volume", Arguments(percent));
  }
  void SetClearWindowWhenStop(bool clear) override {
    Record("SetClearWindowWhenStop", Arguments(clear));
    Keep("clearWindowWhenStop", Arguments(clear));
  }
  int SnapShot(int quality) override {
    Record("SnapShot", Arguments(quality));
    return TakeSnapshot(quality);
  }

 protected:
  // Called on the event thread. The interface's second argument has no source in the player and is
  // passed as 0.
  void EmitStatus(int status) override {
    if (Callback* callback = callback_.Get())
      callback->onPlayStatus(status, 0);
  }
  // The callback gets the address of the caller's record, valid only during the call; a receiver
  // that needs the numbers later has to copy them.
  void EmitStatistics(const LivePlayerStatistics& record) override {
    if (Callback* callback = callback_.Get())
      callback->OnPlayerStaticInfo(&record);
  }
  void EmitVolume(int volume) override {
    if (Callback* callback = callback_.Get())
      callback->OnPlayerVolume(volume);
  }
  // The length goes along because side information may contain zero bytes; the pointer is valid
  // only until the callback returns.
  void EmitSideInfo(const std::string& data) override {
    if (Callback* callback = callback_.Get())
      callback->OnRecvMediaSideInfo(data.data(), static_cast<int>(data.size()));
  }

  CallbackSlot<Callback> callback_;
};

// Adds what only the live interface has. EmitError is written here and in the RTC player, not in
// PlayerForm, because the two callback interfaces spell that method differently (onPlayError and
// OnPlayError).
class LivePlayerObject : public PlayerForm<ILivePlayer, LivePlayerCallback> {
 public:
  // The place given at creation is kept under the name SetPos uses, so a later SetPos replaces it.
  LivePlayerObject(int index, int x, int y, int width, int height)
      : PlayerForm(script::ObjectKind::kLivePlayer, index, "LivePlayer#" + std::to_string(index)) {
    Keep("pos", Arguments(x, y, width, height));
  }
  ~LivePlayerObject() override = default;

  void SetFillMode(int mode) override {
    Record("SetFillMode", Arguments(mode));
    Keep("fillMode", Arguments(mode));
  }
  // A null or empty URL is recorded, then refused before SetSource, so the source set earlier
  // stays. The prefix keeps live and RTC names apart in the registry: the text "a" becomes
  // "live:a" here and "rtc:a" in the RTC player. The empty conference accepts a stream from any
  // conference.
  bool SetUrl(const char* url) override {
    Record("SetUrl", Arguments(url));
    if (!url || !*url)
      return false;
    return SetSource(std::string("live:") + url, std::string());
  }
  void SetBufferTime(int milliseconds) override {
    Record("SetBufferTime", Arguments(milliseconds));
    Keep("bufferTime", Arguments(milliseconds));
  }
  void SetPresentTime(int milliseconds) override {
    Record("SetPresentTime", Arguments(milliseconds));
    Keep("presentTime", Arguments(milliseconds));
  }
  void GetVideoSize(int* width, int* height) override {
    Record("GetVideoSize");
    VideoSize(width, height);
  }
  // The receiver given here becomes the one for snapshots; the reserved number is only recorded.
  void SetFrameReceiver(MediaDataCallBack* receiver, int reserved) override {
    Record("SetFrameReceiver", Arguments(receiver, reserved));
    SetSnapshotReceiver(receiver);
  }

 protected:
  void EmitError(int error) override {
    if (LivePlayerCallback* callback = callback_.Get())
      callback->onPlayError(error);
  }
};

// Shares the player with the live form but finds its stream by id, optionally tied to one
// conference, and can have its audio cut into frames of a set form.
class RtcPlayerObject : public PlayerForm<IRtcPlayer, RtcPlayerCallback> {
 public:
  RtcPlayerObject(int index, int x, int y, int width, int height)
      : PlayerForm(script::ObjectKind::kRtcPlayer, index, "RtcPlayer#" + std::to_string(index)) {
    Keep("pos", Arguments(x, y, width, height));
  }
  ~RtcPlayerObject() override = default;

  void SetupOptionA(int value) override {
    Record("SetupOptionA", Arguments(value));
    Keep("optionA", Arguments(value));
  }
  void SetFillMode(RenderFillMode mode) override {
    Record("SetFillMode", Arguments(static_cast<int>(mode)));
    Keep("fillMode", Arguments(static_cast<int>(mode)));
  }
  // The record is filled whether or not the player is playing; the result tells which. A null
  // pointer returns false with nothing written.
  bool GetPlayerStaticInfo(RtcPlayerStatistics* statistics) override {
    Record("GetPlayerStaticInfo");
    if (!statistics)
      return false;
    *statistics = Statistics();
    return playing();
  }
  int GetRealTimeVolumeLevel() override {
    Record("GetRealTimeVolumeLevel");
    return CurrentLevel();
  }
  // A null conference turns into the empty one, so passing null has the same effect as the form
  // that takes the stream id alone.
  bool SetStreamId(const char* stream_id, const char* conf_id) override {
    Record("SetStreamId", Arguments(stream_id, conf_id));
    if (!stream_id || !*stream_id)
      return false;
    return SetSource(std::string("rtc:") + stream_id, conf_id ? conf_id : "");
  }
  bool SetStreamId(const char* stream_id) override {
    Record("SetStreamId", Arguments(stream_id));
    if (!stream_id || !*stream_id)
      return false;
    return SetSource(std::string("rtc:") + stream_id, std::string());
  }
  void ControlPullAudioOnly(bool audio_only) override {
    Record("ControlPullAudioOnly", Arguments(audio_only));
    Keep("pullAudioOnly", Arguments(audio_only));
  }
  // Only the option is kept as a setting. The callback goes to the same snapshot receiver that
  // SetFrameReceiver sets on a live player.
  void SetupMediaCallbackOption(MediaDataCallBack* callback, int option) override {
    Record("SetupMediaCallbackOption", Arguments(callback, option));
    Keep("mediaCallbackOption", Arguments(option));
    SetSnapshotReceiver(callback);
  }
  void SetupOptionB(int value) override {
    Record("SetupOptionB", Arguments(value));
    Keep("optionB", Arguments(value));
  }
  // The reserved number is recorded and kept but does not reach the cutting. Rate, channels and
  // samples per frame do, and one that is zero or negative switches the cutting off.
  void SetAudioFrameParams(int sample_rate,
                           int channels,
                           int reserved,
                           int samples_per_frame) override {
    Record("SetAudioFrameParams", Arguments(sample_rate, channels, reserved, samples_per_frame));
    Keep("audioFrameParams", Arguments(sample_rate, channels, reserved, samples_per_frame));
    SetAudioFrames(sample_rate, channels, samples_per_frame);
  }

 protected:
  void EmitError(int error) override {
    if (RtcPlayerCallback* callback = callback_.Get())
      callback->OnPlayError(error);
  }
};

}  // namespace

// The constructor's index is not among these arguments: NewObject supplies it ahead of the place.
// The failure named here is separate from the RTC player's, so a script can make one kind of
// creation fail without the other.
VantorMediaSdk::ILivePlayer* NewLivePlayer(int x, int y, int width, int height) {
  return NewObject<LivePlayerObject>(script::ObjectKind::kLivePlayer,
                                     script::Failure::kCreateLivePlayer, x, y, width, height);
}

VantorMediaSdk::IRtcPlayer* NewRtcPlayer(int x, int y, int width, int height) {
  return NewObject<RtcPlayerObject>(script::ObjectKind::kRtcPlayer,
                                    script::Failure::kCreateRtcPlayer, x, y, width, height);
}

}  // namespace media_sdk
}  // namespace platform
