/*
 * Holds the state of a simulated media side: device tables with volumes and choices, sound levels,
 * file players and an external audio device. Calls that touch this state take one mutex, and those
 * that notify copy what they need and release it first, so a callback can call back in here.
 * Devices and choices are looked up by id, with the first device of a kind as its default. Level
 * monitoring runs as a chain of posted ticks, each posting the next, and a generation number
 * retires old chains. Players keep no running clock; their position is computed when asked.
 */
#include "platform/zego/simulated_media.h"

#include <algorithm>
#include <cstring>

#include "platform/base/wav_file.h"
#include "platform/zego/callback_firing.h"
#include "platform/zego/simulated_zego.h"

namespace platform {
namespace zego {
namespace {

// The error codes of the external audio device.
constexpr int kDeviceDisabled = 1;
// StopRender gives this too when rendering was not started.
constexpr int kChannelNotStarted = 2;
constexpr int kBadArgument = 3;
// States of the device-state callbacks.
constexpr int kDeviceAdded = 0;
constexpr int kDeviceRemoved = 1;
constexpr int kCameraLostError = -1;

// Cuts the text to fit and always ends it: a field of 8 bytes keeps 7 of the text. The size must
// be at least 1.
void CopyText(char* field, size_t size, const std::string& text) {
  const size_t length = std::min(text.size(), size - 1);
  std::memcpy(field, text.data(), length);
  field[length] = '\0';
}

// A device record as the firing of the device-state callbacks takes it.
Json::Value DeviceJson(const std::string& id, const std::string& name) {
  Json::Value device;
  device["szDeviceId"] = id;
  device["szDeviceName"] = name;
  Json::Value list(Json::arrayValue);
  list.append(device);
  return list;
}

constexpr uintptr_t kDisguise = 0x5a5a5a5a5a5a5a5aull;

// The same list gives the same value, so the set can still be searched, yet no stored word equals
// the address. A leak checker that scans memory for pointers does not take the set for an owner of
// the list.
uintptr_t Disguised(const ZEGO::AV::DeviceInfo* list) {
  return reinterpret_cast<uintptr_t>(list) ^ kDisguise;
}

// Must pass before an index is used on the player table.
bool ValidPlayer(int index) {
  return index >= 0 && index < ZEGO::MEDIAPLAYER::kMaxPlayers;
}

}  // namespace

SimulatedMedia& SimulatedMedia::Get() {
  // An object, not a pointer never freed: the library is unloaded with the
  // plug-in that uses it, and what a pointer in its data held would be lost at
  // every unload.
  static SimulatedMedia media;
  return media;
}

// Reset joins the audio thread, which must end before the members it may use are destroyed.
SimulatedMedia::~SimulatedMedia() {
  Reset();
}

// Each kind starts with one device, so a default exists before any call to SetDevices or Plug.
SimulatedMedia::SimulatedMedia() {
  Device microphone;
  microphone.id = "zegosim-mic-0";
  microphone.name = "Simulated Microphone";
  devices_[kMicrophone].push_back(microphone);
  Device speaker;
  speaker.id = "zegosim-speaker-0";
  speaker.name = "Simulated Speaker";
  devices_[kSpeaker].push_back(speaker);
  Device camera;
  camera.id = "zegosim-camera-0";
  camera.name = "Simulated Camera";
  camera.capabilities = {{360, 640, 15}, {720, 1280, 30}};
  devices_[kCamera].push_back(camera);
}

// The caller holds the mutex. The pointer leads into the device table and is good only until that
// table changes. An unknown kind gives null, so callers can pass theirs on unchecked.
SimulatedMedia::Device* SimulatedMedia::Find(int kind, const std::string& device_id) {
  if (kind < 0 || kind >= kKindCount)
    return nullptr;
  for (Device& device : devices_[kind]) {
    if (device.id == device_id)
      return &device;
  }
  return nullptr;
}

// Takes each field only when it has the right type and otherwise keeps the default. One volume
// sets both levels: 140 becomes 100 in each.
SimulatedMedia::Device SimulatedMedia::FromJson(const Json::Value& value) {
  Device device;
  if (!value.isObject())
    return device;
  if (value["id"].isString())
    device.id = value["id"].asString();
  if (value["name"].isString())
    device.name = value["name"].asString();
  if (value["volume"].isInt())
    device.volume = device.simple_volume = std::clamp(value["volume"].asInt(), 0, 100);
  if (value["muted"].isBool())
    device.muted = device.simple_muted = value["muted"].asBool();
  if (value["capabilities"].isArray()) {
    for (const Json::Value& entry : value["capabilities"]) {
      // A malformed entry is skipped alone: [640, 480] has two numbers and is dropped, while its
      // neighbours stay.
      if (!entry.isArray() || entry.size() != 3 || !entry[0].isInt() || !entry[1].isInt() ||
          !entry[2].isInt())
        continue;
      device.capabilities.push_back({entry[0].asInt(), entry[1].asInt(), entry[2].asInt()});
    }
  }
  return device;
}

// The caller holds the list until it passes it to FreeDeviceList. An unknown kind or an empty
// table gives null and a count of 0.
ZEGO::AV::DeviceInfo* SimulatedMedia::DeviceList(int kind, int* count) {
  std::lock_guard<std::mutex> lock(mutex_);
  *count = 0;
  if (kind < 0 || kind >= kKindCount || devices_[kind].empty())
    return nullptr;
  const std::vector<Device>& table = devices_[kind];
  auto* list = new ZEGO::AV::DeviceInfo[table.size()];
  for (size_t i = 0; i < table.size(); ++i) {
    CopyText(list[i].szDeviceId, sizeof(list[i].szDeviceId), table[i].id);
    CopyText(list[i].szDeviceName, sizeof(list[i].szDeviceName), table[i].name);
  }
  handed_out_.insert(Disguised(list));
  *count = static_cast<int>(table.size());
  return list;
}

bool SimulatedMedia::FreeDeviceList(ZEGO::AV::DeviceInfo* list) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only a list recorded by DeviceList and not yet freed gets past this. A null, a foreign pointer
  // or a second free gives false, and the memory is not touched.
  if (!list || handed_out_.erase(Disguised(list)) == 0)
    return false;
  delete[] list;
  return true;
}

ZEGO::AV::DeviceVideoCapabilityInfo* SimulatedMedia::Capabilities(const std::string& device_id,
                                                                  int* count) {
  std::lock_guard<std::mutex> lock(mutex_);
  *count = 0;
  // Only a camera that exists has an answer kept: an id of no device gets
  // none and makes no entry.
  Device* device = Find(kCamera, device_id);
  if (!device || device->capabilities.empty())
    return nullptr;
  // The array stays owned here, so the caller does not free it. A later call for the same camera
  // rewrites the vector and may move it.
  std::vector<ZEGO::AV::DeviceVideoCapabilityInfo>& answer = capability_answers_[device_id];
  answer = device->capabilities;
  *count = static_cast<int>(answer.size());
  return answer.data();
}

// Counts the entries kept by id or name: one camera answer, two switches and one chosen device
// make 4.
size_t SimulatedMedia::KeptEntries() {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t entries = capability_answers_.size() + switches_.size();
  for (const auto& chosen : chosen_)
    entries += chosen.size();
  return entries;
}

bool SimulatedMedia::Choose(int kind, const std::string& device_id, int idx) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A choice is kept only for a device and a channel that exist.
  if (!Find(kind, device_id) || !SimulatedZego::PublishChannelValid(idx))
    return false;
  // Find has already refused an unknown kind, which keeps this index in range.
  chosen_[kind][idx] = device_id;
  return true;
}

std::string SimulatedMedia::DefaultDevice(int kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (kind < 0 || kind >= kKindCount || devices_[kind].empty())
    return std::string();
  return devices_[kind].front().id;
}

// The channel's own choice wins; without one the first device of the table stands in, so the
// answer can change as devices come and go.
std::string SimulatedMedia::ChosenDevice(int kind, int idx) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (kind < 0 || kind >= kKindCount)
    return std::string();
  auto chosen = chosen_[kind].find(idx);
  if (chosen != chosen_[kind].end())
    return chosen->second;
  return devices_[kind].empty() ? std::string() : devices_[kind].front().id;
}

bool SimulatedMedia::Volume(int kind, const std::string& device_id, int* volume, bool* muted) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Kinds above the camera read the speaker's simple volume.
  const bool simple = kind == kKindCount;
  // Only kKindCount itself is mapped to the speaker. A larger kind fails in Find, and the outputs
  // are left as they were.
  Device* device = Find(simple ? kSpeaker : kind, device_id);
  if (!device)
    return false;
  *volume = simple ? device->simple_volume : device->volume;
  *muted = simple ? device->simple_muted : device->muted;
  return true;
}

// Works on a copy of the device, so it runs without the mutex. Nothing is fired until
// SetVolumeNotify has turned the device's notices on.
void SimulatedMedia::FireVolume(int kind,
                                const Device& device,
                                int volume_type,
                                int volume,
                                bool muted) {
  if (!device.notify)
    return;
  Json::Value args;
  args["deviceType"] = kind;
  args["deviceId"] = device.id;
  args["volumeType"] = volume_type;
  args["volume"] = volume;
  args["bMuted"] = muted;
  FireCallback("OnAudioVolumeChanged", args);
}

// Type 0 changes the volume and any other type the simple volume. The event reports the stored
// value, so a request for 150 is announced as 100.
void SimulatedMedia::SetVolume(int kind,
                               const std::string& device_id,
                               int volume_type,
                               int volume) {
  Device copy;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Device* device = Find(kind, device_id);
    if (!device)
      return;
    (volume_type == 0 ? device->volume : device->simple_volume) = std::clamp(volume, 0, 100);
    // Copied under the mutex because the table may change once it is released.
    copy = *device;
  }
  FireVolume(kind, copy, volume_type, volume_type == 0 ? copy.volume : copy.simple_volume,
             volume_type == 0 ? copy.muted : copy.simple_muted);
}

void SimulatedMedia::SetMute(int kind, const std::string& device_id, int volume_type, bool muted) {
  Device copy;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Device* device = Find(kind, device_id);
    if (!device)
      return;
    (volume_type == 0 ? device->muted : device->simple_muted) = muted;
    copy = *device;
  }
  // The event pairs the new mute state with the volume of the same type.
  FireVolume(kind, copy, volume_type, volume_type == 0 ? copy.volume : copy.simple_volume, muted);
}

bool SimulatedMedia::SetVolumeNotify(int kind, const std::string& device_id, bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  Device* device = Find(kind, device_id);
  if (!device)
    return false;
  device->notify = on;
  return true;
}

void SimulatedMedia::SetDevices(int kind, const Json::Value& devices) {
  if (kind < 0 || kind >= kKindCount)
    return;
  std::lock_guard<std::mutex> lock(mutex_);
  devices_[kind].clear();
  // The choices name devices of the old table, so they go with it and each channel returns to the
  // default. Unlike Plug and Unplug, this fires no callbacks.
  chosen_[kind].clear();
  if (!devices.isArray())
    return;
  for (const Json::Value& value : devices)
    devices_[kind].push_back(FromJson(value));
}

bool SimulatedMedia::Plug(int kind, const Json::Value& value) {
  Device device = FromJson(value);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The id is checked under the same lock that adds the device, so two calls with one id cannot
    // both succeed. The kind is tested before it is used as an index.
    if (kind < 0 || kind >= kKindCount || device.id.empty() || Find(kind, device.id))
      return false;
    devices_[kind].push_back(device);
  }
  Json::Value args;
  args["deviceInfo"] = DeviceJson(device.id, device.name);
  args["state"] = kDeviceAdded;
  // Cameras have a callback of their own, which takes no device type.
  if (kind == kCamera) {
    FireCallback("OnVideoDeviceStateChanged", args);
  } else {
    args["deviceType"] = kind;
    FireCallback("OnAudioDeviceStateChanged", args);
  }
  return true;
}

bool SimulatedMedia::Unplug(int kind, const std::string& device_id) {
  Device removed;
  std::vector<int> capturing_with_it;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (kind < 0 || kind >= kKindCount)
      return false;
    auto& table = devices_[kind];
    auto found = std::find_if(table.begin(), table.end(),
                              [&](const Device& device) { return device.id == device_id; });
    if (found == table.end())
      return false;
    removed = *found;
    // Has to be read before the erase, which invalidates the iterator and makes the next device
    // the first.
    const bool was_default = found == table.begin();
    table.erase(found);
    for (int idx = 0; idx < SimulatedZego::kPublishChannels; ++idx) {
      auto chosen = chosen_[kind].find(idx);
      // A channel without a choice uses the first device. With A and B plugged in and only channel
      // 1 choosing B, removing A affects channel 0 and removing B affects channel 1.
      const bool in_use = chosen != chosen_[kind].end() ? chosen->second == device_id : was_default;
      if (in_use)
        capturing_with_it.push_back(idx);
      // Without its choice the channel falls back to whichever device is now first.
      if (chosen != chosen_[kind].end() && chosen->second == device_id)
        chosen_[kind].erase(chosen);
    }
  }
  Json::Value args;
  args["deviceInfo"] = DeviceJson(removed.id, removed.name);
  args["state"] = kDeviceRemoved;
  if (kind != kCamera) {
    args["deviceType"] = kind;
    FireCallback("OnAudioDeviceStateChanged", args);
    return true;
  }
  FireCallback("OnVideoDeviceStateChanged", args);
  // Listeners hear of the removal first, then of the error, and then the affected channels'
  // cameras are turned off. The mutex is free by now, so those calls may come back here.
  if (!capturing_with_it.empty()) {
    Json::Value error;
    error["deviceName"] = removed.name;
    error["errorCode"] = kCameraLostError;
    FireCallback("OnDeviceError", error);
    for (int idx : capturing_with_it)
      SimulatedZego::Get().EnableCamera(idx, false);
  }
  return true;
}

void SimulatedMedia::SetSwitch(const std::string& name, const Json::Value& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  switches_[name] = value;
}

// A name never set gives a null value, the same as one set to null.
Json::Value SimulatedMedia::Switch(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = switches_.find(name);
  return found == switches_.end() ? Json::Value() : found->second;
}

void SimulatedMedia::SetCaptureLevel(float level) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Kept apart from the measured level that CaptureLevel returns, so setting it does not by itself
  // change that answer.
  capture_level_ = std::clamp(level, 0.0f, 100.0f);
}

void SimulatedMedia::SetStreamLevel(const std::string& stream, float level) {
  std::lock_guard<std::mutex> lock(mutex_);
  stream_levels_[stream] = std::clamp(level, 0.0f, 100.0f);
}

float SimulatedMedia::CaptureLevel() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Measured from the microphone's last buffer.
  return measured_capture_level_;
}

// The level of a played channel, taken from the first source that has one: silence, a level set by
// SetStreamLevel, then the publisher's latest descriptor.
float SimulatedMedia::RemoteLevel(int channel) {
  SimulatedZego& sdk = SimulatedZego::Get();
  const std::string stream = sdk.PlayedStream(channel);
  // Comes before the set level, so a muted or inactive channel reads 0 whatever was set for its
  // stream.
  if (stream.empty() || !sdk.AudioActive(channel) || sdk.PlayVolume(channel) <= 0)
    return 0;
  // Volumes above 100 do not raise the level.
  const int volume = std::min(sdk.PlayVolume(channel), 100);
  float heard = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto level = stream_levels_.find(stream);
    // A set level is returned as it is, without the player's volume applied.
    if (level != stream_levels_.end())
      return level->second;
  }
  // The level the publisher measured, as the player's volume lets it through.
  FrameDescriptor latest;
  // A published level of 60 at volume 50 reads 30. With no descriptor yet the level stays 0.
  if (sdk.directory().Latest(stream, &latest))
    heard = static_cast<float>(latest.level * volume / 100);
  return heard;
}

bool SimulatedMedia::SetMonitorCycle(unsigned int ms) {
  if (ms < 100 || ms > 3000)
    return false;
  std::lock_guard<std::mutex> lock(mutex_);
  // A tick already posted keeps its old delay; the new cycle counts from the next tick that runs.
  monitor_cycle_ms_ = ms;
  return true;
}

bool SimulatedMedia::StartMonitor() {
  uint64_t generation = 0;
  unsigned int cycle = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second start succeeds without adding a second chain of ticks, which would double the
    // reports.
    if (monitoring_)
      return true;
    monitoring_ = true;
    generation = ++monitor_generation_;
    cycle = monitor_cycle_ms_;
  }
  SimulatedZego::Get().PostCallback([this, generation] { MonitorTick(generation); },
                                    std::chrono::milliseconds(cycle));
  return true;
}

bool SimulatedMedia::StopMonitor() {
  std::lock_guard<std::mutex> lock(mutex_);
  monitoring_ = false;
  // A tick may still be waiting. If start gives generation 1, stop 2 and a new start 3, the old
  // tick still carries 1 and ends itself instead of running beside the new chain.
  ++monitor_generation_;
  return true;
}

// One cycle on the callback thread: the levels of the played streams and of
// the capture, then the next cycle.
void SimulatedMedia::MonitorTick(uint64_t generation) {
  unsigned int cycle = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!monitoring_ || generation != monitor_generation_)
      return;
    cycle = monitor_cycle_ms_;
  }
  SimulatedZego& sdk = SimulatedZego::Get();
  std::vector<ZEGO::SOUNDLEVEL::ZegoSoundLevelInfo> levels;
  for (const auto& played : sdk.PlayedStreams()) {
    ZEGO::SOUNDLEVEL::ZegoSoundLevelInfo info;
    CopyText(info.szStreamID, sizeof(info.szStreamID), played.second);
    // Takes the mutex itself, so the one above must already be released.
    info.soundLevel = RemoteLevel(played.first);
    levels.push_back(info);
  }
  ZEGO::SOUNDLEVEL::ZegoSoundLevelInfo capture;
  capture.soundLevel = CaptureLevel();
  // The capture level is reported under the stream of publish channel 0.
  CopyText(capture.szStreamID, sizeof(capture.szStreamID), sdk.PublishedStream(0));
  sdk.slots().Invoke<ZEGO::SOUNDLEVEL::IZegoSoundLevelCallback>(
      CallbackSlots::kSoundLevel, [&](ZEGO::SOUNDLEVEL::IZegoSoundLevelCallback* callback) {
        // Called even when nothing is played, with a null list and a count of 0.
        callback->OnSoundLevelUpdate(levels.empty() ? nullptr : levels.data(),
                                     static_cast<unsigned int>(levels.size()));
        callback->OnCaptureSoundLevelUpdate(&capture);
      });
  // Posted without looking at the monitor state again: after a stop, the next tick sees the
  // changed generation and returns. Posting after the callbacks adds their running time to the
  // cycle.
  sdk.PostCallback([this, generation] { MonitorTick(generation); },
                   std::chrono::milliseconds(cycle));
}

// The caller holds the mutex. The position is the base plus the time since the last start, resume
// or seek. With base 4000, 2500 ms gone and a duration of 5000, a repeating player gives 1500 and
// a plain one stops at 5000.
long SimulatedMedia::Position(const Player& player) const {
  if (!player.playing)
    return 0;
  long position = player.base_ms;
  if (!player.paused) {
    position += static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - player.since)
                                      .count());
  }
  // Also keeps the remainder below from dividing by zero.
  if (player.duration_ms <= 0)
    return 0;
  if (player.repeat)
    return position % player.duration_ms;
  // A player that reaches the end still counts as playing and stays at its duration until it is
  // stopped.
  return std::min(position, player.duration_ms);
}

void SimulatedMedia::InitPlayer(int index, int type) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ValidPlayer(index)) {
    // Starts from a fresh player, so an earlier file, volume and position are gone.
    players_[index] = Player();
    players_[index].type = type;
  }
}

void SimulatedMedia::SetPlayerType(int index, int type) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ValidPlayer(index))
    players_[index].type = type;
}

void SimulatedMedia::SetPlayerVolume(int index, int volume) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ValidPlayer(index))
    players_[index].volume = std::clamp(volume, 0, 200);
}

void SimulatedMedia::StartPlayer(int index, const std::string& path, bool repeat) {
  // Only the header is read: the duration is all the player needs, and a
  // damaged header (a rate or channel count that is no PCM's, a data chunk
  // longer than the file) makes the file no WAV, so the player stays stopped.
  platform::base::WavHeader header;
  // Read before the mutex is taken, so a slow disk does not hold up the other calls.
  const bool wav = platform::base::ReadWavHeader(path, &header);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ValidPlayer(index))
    return;
  Player& player = players_[index];
  player.path = path;
  player.repeat = repeat;
  player.wav = wav;
  if (wav) {
    player.duration_ms = static_cast<long>(header.DurationMs());
  } else {
    // A file that is no WAV plays only if SetMediaDuration gave its path a length.
    auto known = media_durations_.find(path);
    player.duration_ms = known == media_durations_.end() ? 0 : known->second;
  }
  // Nothing to play: the player stays stopped.
  player.playing = player.duration_ms > 0;
  player.paused = false;
  player.base_ms = 0;
  player.since = std::chrono::steady_clock::now();
}

// The path and duration stay, so PlayerDuration still answers after a stop.
void SimulatedMedia::StopPlayer(int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ValidPlayer(index)) {
    players_[index].playing = false;
    players_[index].paused = false;
    players_[index].base_ms = 0;
  }
}

void SimulatedMedia::PausePlayer(int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ValidPlayer(index) || !players_[index].playing || players_[index].paused)
    return;
  // Taken before the pause flag is set, because Position leaves out the running time of a paused
  // player. Base 1000 and 500 ms of play give a new base of 1500.
  players_[index].base_ms = Position(players_[index]);
  players_[index].paused = true;
}

void SimulatedMedia::ResumePlayer(int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ValidPlayer(index) || !players_[index].playing || !players_[index].paused)
    return;
  players_[index].paused = false;
  // Starts the clock anew, so the time spent paused is not counted as played.
  players_[index].since = std::chrono::steady_clock::now();
}

void SimulatedMedia::SeekPlayer(int index, long position_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ValidPlayer(index) || !players_[index].playing)
    return;
  Player& player = players_[index];
  // A playing player has a duration above 0, so the bounds are in order: 9000 in a file of 5000
  // goes to 5000. A paused player stays paused at the new place.
  player.base_ms = std::clamp(position_ms, 0L, player.duration_ms);
  player.since = std::chrono::steady_clock::now();
}

long SimulatedMedia::PlayerDuration(int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  return ValidPlayer(index) ? players_[index].duration_ms : 0;
}

long SimulatedMedia::PlayerPosition(int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  return ValidPlayer(index) ? Position(players_[index]) : 0;
}

// A WAV counts as one audio stream; a file known only by its set duration has none.
long SimulatedMedia::PlayerAudioStreamCount(int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  return ValidPlayer(index) && players_[index].wav ? 1 : 0;
}

long SimulatedMedia::SetPlayerAudioStream(int index, long stream_index) {
  std::lock_guard<std::mutex> lock(mutex_);
  const long count = ValidPlayer(index) && players_[index].wav ? 1 : 0;
  // Only checks the index: 0 is accepted for a WAV and anything else gives -1.
  return stream_index >= 0 && stream_index < count ? 0 : -1;
}

void SimulatedMedia::SetMediaDuration(const std::string& path, long duration_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Read when a player starts, so one already running keeps the duration it has. For a readable
  // WAV the header's own length is used.
  media_durations_[path] = duration_ms;
}

int SimulatedMedia::EnableExternalDevice(bool enable) {
  std::lock_guard<std::mutex> lock(mutex_);
  external_enabled_ = enable;
  // Switching off ends all captures and rendering, so they have to be started again after the next
  // enable.
  if (!enable) {
    capturing_channels_.clear();
    rendering_ = false;
  }
  return 0;
}

int SimulatedMedia::SetAuxiliarySource(int source) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The disabled check comes first here and in the calls below except RecordFrame, so a bad
  // argument on a disabled device still gives 1.
  if (!external_enabled_)
    return kDeviceDisabled;
  return source < 0 ? kBadArgument : 0;
}

int SimulatedMedia::SetChannelSource(int channel, int source) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!external_enabled_)
    return kDeviceDisabled;
  return !SimulatedZego::PublishChannelValid(channel) || source < 0 ? kBadArgument : 0;
}

int SimulatedMedia::StartExternalCapture(int channel) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!external_enabled_)
    return kDeviceDisabled;
  if (!SimulatedZego::PublishChannelValid(channel))
    return kBadArgument;
  // A set, so starting a channel twice is no error and one stop ends it.
  capturing_channels_.insert(channel);
  return 0;
}

int SimulatedMedia::StopExternalCapture(int channel) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!external_enabled_)
    return kDeviceDisabled;
  if (!SimulatedZego::PublishChannelValid(channel))
    return kBadArgument;
  // The erase tells whether the channel was capturing: a second stop gives 2.
  return capturing_channels_.erase(channel) ? 0 : kChannelNotStarted;
}

int SimulatedMedia::StartRender() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!external_enabled_)
    return kDeviceDisabled;
  rendering_ = true;
  return 0;
}

int SimulatedMedia::StopRender() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!external_enabled_)
    return kDeviceDisabled;
  if (!rendering_)
    return kChannelNotStarted;
  rendering_ = false;
  return 0;
}

int SimulatedMedia::RecordFrame(int channel, int type, int channels, int sample_rate, int samples) {
  (void)type;
  std::lock_guard<std::mutex> lock(mutex_);
  // Arguments are checked before the device state here. A frame of 0 samples passes, and a channel
  // that does not exist ends up as not started.
  if (channels <= 0 || sample_rate <= 0 || samples < 0)
    return kBadArgument;
  if (!external_enabled_)
    return kDeviceDisabled;
  return capturing_channels_.count(channel) ? 0 : kChannelNotStarted;
}

// Stops the audio thread and the monitoring and clears the players and the external device. Device
// tables, choices, switches and set levels are kept.
void SimulatedMedia::Reset() {
  std::thread audio;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    audio_stop_ = true;
    // Moved out so the join can happen without the mutex, which the thread may need in order to
    // finish.
    audio = std::move(audio_thread_);
  }
  audio_wake_.notify_all();
  if (audio.joinable())
    audio.join();
  // The values are cleared only after the join, so the ending thread cannot write over them.
  std::lock_guard<std::mutex> lock(mutex_);
  record_mask_ = 0;
  observer_mask_ = 0;
  measured_capture_level_ = 0;
  published_level_ = 0;
  monitoring_ = false;
  // Retires a monitor tick that is still waiting.
  ++monitor_generation_;
  for (Player& player : players_)
    player = Player();
  capturing_channels_.clear();
  rendering_ = false;
  external_enabled_ = false;
}

}  // namespace zego
}  // namespace platform
