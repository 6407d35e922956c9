// The state of the simulated ZEGO SDK behind its exported functions: one
// instance per process. Callbacks leave through |slots()| on the callback
// thread "zegosim-cb" or on a video thread per active source; no lock of the
// SDK is held while a callback runs.
#ifndef PLATFORM_ZEGO_SIMULATED_ZEGO_H_
#define PLATFORM_ZEGO_SIMULATED_ZEGO_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <json/value.h>

#include "platform/zego/callback_slots.h"
#include "platform/zego/call_journal.h"
#include "platform/zego/registry_link.h"
#include "platform/zego/registry_server.h"
#include "platform/zego/stream_directory.h"
#include "platform/zego/task_thread.h"
#include "zego/zego_avkit.h"

namespace platform {
namespace zego {

class VideoSource;

class SimulatedZego : public RegistryLink::Listener {
 public:
  static SimulatedZego& Get();
  ~SimulatedZego();

  CallbackSlots& slots() { return slots_; }
  CallJournal& journal() { return journal_; }
  TaskThread& callback_thread() { return callback_thread_; }

  // Records the call and answers a rule's result when one applies.
  bool Record(const std::string& name, Json::Value args, Json::Value* ruled);

  bool initialized();
  bool Init(unsigned int app_id, const unsigned char* signature, int size);
  void Uninit();

  // Rooms.
  bool Login(const std::string& user, const std::string& name, const std::string& channel);
  bool Logout();

  // Preview and publishing, per publish channel.
  bool StartPreview(int idx);
  bool StopPreview(int idx);
  bool StartPublish(const std::string& title, const std::string& stream, int idx);
  bool StopPublish(int idx);
  void SetCaptureResolution(int idx, int width, int height);
  void SetCaptureFps(int idx, int fps);
  void EnableCamera(int idx, bool enable);
  void MuteVideo(int idx, bool mute);
  void MuteAudio(int idx, bool mute);

  // Playing, per play channel.
  bool Play(const std::string& stream, int channel, const std::string& rtmp);
  bool StopPlay(const std::string& stream);
  void ActivateVideo(int channel, bool active);
  void ActivateAudio(int channel, bool active);
  void SetPlayVolume(int channel, int volume);
  int PlayVolume(int channel);
  bool AudioActive(int channel);
  bool VideoActive(int channel);
  std::string RtmpUrl(int channel);
  // The stream played on |channel| ("" for none), and every played stream by
  // channel.
  std::string PlayedStream(int channel);
  std::map<int, std::string> PlayedStreams();
  // The stream published on |idx|, "" while not publishing.
  std::string PublishedStream(int idx);
  // Side information with the stream published on |idx|: its players get
  // the bytes behind a 4-byte big-endian |type|. false while not publishing
  // or for data above the bound.
  bool SendSideInfo(int idx, int type, const std::string& bytes);
  // Mixes: the output is published as a stream of its own at the output
  // size and rate; the result reports the inputs nobody publishes.
  // Starts or replaces the mix into |output|; an empty input list ends it.
  // False for a new output beyond the mixes one client may run.
  bool Mix(const std::string& output,
           const std::vector<std::string>& inputs,
           int seq,
           int width,
           int height,
           int fps);
  static constexpr size_t kMaxMixes = 4;
  // The play channels the SDK serves (GetMaxPlayChannelCount): a call naming
  // another is refused and keeps no state.
  static constexpr int kMaxPlayChannels = 12;
  // The publish channels: main (0) and auxiliary (1). A call naming another
  // index is refused, so that no caller's number makes a channel, its frame
  // thread or a table entry.
  static constexpr int kPublishChannels = 2;
  static bool PublishChannelValid(int idx) { return idx >= 0 && idx < kPublishChannels; }

  void SetFilterFactory(AVE::VideoFilterFactory* factory, int idx);
  size_t FilterFactoryCount();
  // The played streams whose latest frame is kept.
  size_t RemoteStreamCount() { return directory_.RemoteCount(); }
  void SetLogFolder(const std::string& folder, unsigned long long size);
  std::string log_folder();
  // The bytes InitSDK last read, kept in memory only.
  std::string init_signature();

  // Posts a callback on the callback thread; nothing while uninitialised.
  void PostCallback(std::function<void()> callback,
                    std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  // Hands a frame to the render callback on the calling (SDK-owned) thread.
  void Render(const std::string& stream_id,
              int width,
              int height,
              const uint8_t* y,
              const uint8_t* u,
              const uint8_t* v);

  std::chrono::milliseconds play_wait() const { return play_wait_; }
  // The periods of the quality callbacks.
  void SetPublishQualityCycle(unsigned int ms) { publish_quality_ms_ = ms; }
  void SetPlayQualityCycle(unsigned int ms) { play_quality_ms_ = ms; }
  StreamDirectory& directory() { return directory_; }
  std::string user_id();
  std::string channel_id();

  // RegistryLink::Listener, on the thread "zegosim-net".
  void OnLinkMessage(const Json::Value& message) override;
  void OnLinkLost() override;
  // The registry did not serve a publish or subscribe of |stream|: the
  // channel's state update tells the caller.
  void OnRegistryRefused(const std::string& op, const std::string& stream);
  void OnLinkUp(bool again) override;

 private:
  struct PublishChannel {
    int width = 640;
    int height = 360;
    int fps = 15;
    bool previewing = false;
    bool camera = true;
    bool video_muted = false;
    bool audio_muted = false;  // players hear silence
    std::string stream;  // while publishing
    std::unique_ptr<VideoSource> source;
  };
  struct PlayChannel {
    std::string stream;
    std::string rtmp;
    int volume = 100;
    bool audio = true;
    bool video = true;
    std::unique_ptr<VideoSource> source;
  };

  SimulatedZego();
  void StartCapture(int idx);
  // The test build's script file (ZEGOSIM_SCRIPT); nothing in the shipped one.
  void RunScriptFile();
 public:
  // The test build: the script file's rules of InitSDK, read once per
  // process before its first InitSDK, so that a rule can decide that call
  // too (RunScriptFile, which runs inside it, leaves them).
  void ReadInitRules();

 private:
  void StartRegistryLink();
  std::unique_ptr<VideoSource> MakePlayer(int channel, const std::string& stream);
  void SendToRegistry(Json::Value message);
  void SendDescriptor(const char* op, const std::string& stream, const FrameDescriptor& frame);
  Json::Value DescriptorMessage(const char* op,
                                const std::string& stream,
                                const FrameDescriptor& frame);
  // A frame of the stream published on channel |idx|, sent only while the
  // channel still publishes it.
  void SendFrameOfPublishedStream(int idx, const std::string& stream, const FrameDescriptor& frame);

  CallbackSlots slots_;
  CallJournal journal_;
  TaskThread callback_thread_{"zegosim-cb"};
  StreamDirectory directory_;

  std::mutex mutex_;
  bool initialized_ = false;
  unsigned int app_id_ = 0;
  std::string init_signature_;
  std::string user_id_;
  std::string channel_id_;
  bool logged_in_ = false;
  std::map<int, PublishChannel> publish_;
  std::map<int, PlayChannel> play_;
  std::map<int, AVE::VideoFilterFactory*> filter_factories_;
  // The outputs of the mixes asked for, each publishing its descriptors.
  std::map<std::string, std::unique_ptr<VideoSource>> mixes_;
  std::string app_;
  // The registry this SDK started itself, when no address is set.
  std::unique_ptr<RegistryServer> own_registry_;
  std::shared_ptr<RegistryLink> link_;  // mutex_
  std::string log_folder_;
  unsigned long long log_size_ = 0;
  std::chrono::milliseconds play_wait_{3000};
  std::atomic<unsigned int> publish_quality_ms_{3000};
  std::atomic<unsigned int> play_quality_ms_{3000};
};

}  // namespace zego
}  // namespace platform

#endif  // PLATFORM_ZEGO_SIMULATED_ZEGO_H_
