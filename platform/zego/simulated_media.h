// The simulated SDK's devices, audio switches, sound levels, media players and
// external audio device: kept state that the exported functions read and
// write, and that the script interface can set. One instance per process.
#ifndef PLATFORM_ZEGO_SIMULATED_MEDIA_H_
#define PLATFORM_ZEGO_SIMULATED_MEDIA_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <json/value.h>

#include "zego/zego_avkit.h"

namespace platform {
namespace zego {

class SimulatedMedia {
 public:
  // Device kinds: the audio device types, then the camera.
  enum Kind { kMicrophone = 0, kSpeaker = 1, kCamera = 2, kKindCount = 3 };

  // The one instance. It lives until the library is unloaded (or the process
  // ends), after the SDK object, which stops every thread that uses it.
  static SimulatedMedia& Get();
  ~SimulatedMedia();

  // Devices.
  ZEGO::AV::DeviceInfo* DeviceList(int kind, int* count);
  // false for a pointer this SDK did not hand out (nothing is freed then).
  bool FreeDeviceList(ZEGO::AV::DeviceInfo* list);
  ZEGO::AV::DeviceVideoCapabilityInfo* Capabilities(const std::string& device_id, int* count);
  bool Choose(int kind, const std::string& device_id, int idx);
  std::string DefaultDevice(int kind);
  std::string ChosenDevice(int kind, int idx);
  // false for an unknown device.
  bool Volume(int kind, const std::string& device_id, int* volume, bool* muted);
  void SetVolume(int kind, const std::string& device_id, int volume_type, int volume);
  void SetMute(int kind, const std::string& device_id, int volume_type, bool muted);
  bool SetVolumeNotify(int kind, const std::string& device_id, bool on);

  // Script: the table of a kind ([{"id", "name", "volume", "muted",
  // "capabilities": [[height, width, fps], ...]}]), plugging and unplugging.
  void SetDevices(int kind, const Json::Value& devices);
  bool Plug(int kind, const Json::Value& device);
  bool Unplug(int kind, const std::string& device_id);

  // The entries kept per name a caller hands the SDK (capability answers,
  // device choices, switches), for the script.
  size_t KeptEntries();

  // Switches kept by name (processing, mic, speaker, route, ...).
  void SetSwitch(const std::string& name, const Json::Value& value);
  Json::Value Switch(const std::string& name);

  // Sound levels: set by the script, measured by the monitor.
  void SetCaptureLevel(float level);
  void SetStreamLevel(const std::string& stream, float level);
  float CaptureLevel();
  float RemoteLevel(int channel);
  bool SetMonitorCycle(unsigned int ms);
  bool StartMonitor();
  bool StopMonitor();

  // Media players.
  void InitPlayer(int index, int type);
  void SetPlayerType(int index, int type);
  void SetPlayerVolume(int index, int volume);
  void StartPlayer(int index, const std::string& path, bool repeat);
  void StopPlayer(int index);
  void PausePlayer(int index);
  void ResumePlayer(int index);
  void SeekPlayer(int index, long position_ms);
  long PlayerDuration(int index);
  long PlayerPosition(int index);
  long PlayerAudioStreamCount(int index);
  long SetPlayerAudioStream(int index, long stream_index);
  // Script: the duration of a file that is not WAV.
  void SetMediaDuration(const std::string& path, long duration_ms);

  // External audio device.
  int EnableExternalDevice(bool enable);
  int SetAuxiliarySource(int source);
  int SetChannelSource(int channel, int source);
  int StartExternalCapture(int channel);
  int StopExternalCapture(int channel);
  int StartRender();
  int StopRender();
  int RecordFrame(int channel, int type, int channels, int sample_rate, int samples);

  // Audio: the thread "zegosim-audio" makes a 10 ms buffer of 16-bit PCM at
  // every tick while the SDK is initialised. The microphone gives a tone
  // whose frequency derives from its id, at the capture level; a disabled or
  // muted microphone gives silence. Enabled recording and a started observer
  // get each buffer at their own rate and channel count.
  void StartAudio();
  void SetRecord(unsigned int mask, int sample_rate, int channels);
  bool StartObserver(int mask, int sample_rate, int channels);
  void StopObserver();
  // The level (0-100) of what this SDK publishes, measured from its PCM after
  // the encryption callback; players receive it with the stream.
  int PublishedLevel();
  // The frequency (Hz) of the microphone's tone, sent with the stream too.
  int PublishedTone();

  // Ends what runs and forgets the players (UninitSDK).
  void Reset();

 private:
  struct Device {
    std::string id;
    std::string name;
    int volume = 60;
    bool muted = false;
    int simple_volume = 60;
    bool simple_muted = false;
    bool notify = false;
    std::vector<ZEGO::AV::DeviceVideoCapabilityInfo> capabilities;
  };
  struct Player {
    int type = 0;
    int volume = 100;
    std::string path;
    bool repeat = false;
    bool wav = false;
    long duration_ms = 0;
    bool playing = false;
    bool paused = false;
    long base_ms = 0;  // the position at |since|
    std::chrono::steady_clock::time_point since;
  };

  SimulatedMedia();
  Device* Find(int kind, const std::string& device_id);  // mutex_ held
  static Device FromJson(const Json::Value& value);
  long Position(const Player& player) const;  // mutex_ held
  void FireVolume(int kind, const Device& device, int volume_type, int volume, bool muted);
  void MonitorTick(uint64_t generation);
  void AudioLoop();
  void AudioTick();
  // One 10 ms buffer of the microphone at |rate| and |channels|.
  std::vector<int16_t> MicrophoneBuffer(int rate, int channels);
  // 10 ms of what this SDK plays, mutex_ not held.
  std::vector<int16_t> PlaybackBuffer(int rate, int channels);

  std::mutex mutex_;
  std::vector<Device> devices_[kKindCount];
  std::map<int, std::string> chosen_[kKindCount];
  // The lists handed out, kept disguised: a list the caller never frees must
  // still show as a leak to a leak checker, not as memory the SDK refers to.
  std::set<uintptr_t> handed_out_;
  std::map<std::string, std::vector<ZEGO::AV::DeviceVideoCapabilityInfo>> capability_answers_;
  std::map<std::string, Json::Value> switches_;
  // The microphone's level as the script sets it; half scale by default.
  float capture_level_ = 50;
  std::map<std::string, float> stream_levels_;
  unsigned int monitor_cycle_ms_ = 200;
  uint64_t monitor_generation_ = 0;
  bool monitoring_ = false;
  Player players_[ZEGO::MEDIAPLAYER::kMaxPlayers];
  std::map<std::string, long> media_durations_;
  bool external_enabled_ = false;
  std::set<int> capturing_channels_;
  bool rendering_ = false;

  // Audio.
  std::thread audio_thread_;
  std::condition_variable audio_wake_;
  bool audio_stop_ = false;
  uint64_t audio_tick_ = 0;
  unsigned int record_mask_ = 0;
  int record_rate_ = 0;
  int record_channels_ = 0;
  int observer_mask_ = 0;
  int observer_rate_ = 0;
  int observer_channels_ = 0;
  float measured_capture_level_ = 0;
  int published_level_ = 0;
  int published_tone_ = 0;
};

}  // namespace zego
}  // namespace platform

#endif  // PLATFORM_ZEGO_SIMULATED_MEDIA_H_
