/*
 * Keeps the state of a simulated streaming SDK: the login, the publish and play channels, the
 * mixes and the filter factories, with mutex_ guarding the state that threads share. Init starts
 * the callback thread, the registry link and the script; Uninit takes all of it down again. Each
 * capturing channel and each mix owns a VideoSource whose tick copies what it needs under mutex_,
 * then works unlocked. A capture tick draws a picture, renders it locally and, when published,
 * updates the directory and the registry. Sources are moved out under the lock and stopped or
 * destroyed after it is released, because their ticks take the same lock.
 */
#include "platform/zego/simulated_zego.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/base/base64.h"
#include "platform/base/json.h"
#include "platform/test_pattern/test_pattern.h"
#include "platform/zego/callback_firing.h"
#include "platform/zego/picture_buffer.h"
#include "platform/zego/registry_wire.h"
#include "platform/zego/simulated_media.h"
#include "platform/zego/video_source.h"

namespace platform {
namespace zego {
namespace {

using ZEGO::EXTERNAL_RENDER::IZegoVideoRenderCallback;

// Channel 1 gets the auxiliary name; every other index falls back to the main one.
std::string LocalStreamId(int idx) {
  return idx == 1 ? ZEGO::EXTERNAL_RENDER::kZegoVideoDataAuxPublishingStream
                  : ZEGO::EXTERNAL_RENDER::kZegoVideoDataMainPublishingStream;
}


// Creates each parent in turn, then the folder itself: "/a/b" gives mkdir "/a", then "/a/b", where
// find returns npos and the loop ends. The search starts at 1 so that the root is not tried.
// Results of mkdir are ignored because parents normally exist already; a real failure therefore
// goes unreported here.
void MakeFolders(const std::string& folder) {
  for (size_t slash = folder.find('/', 1); ; slash = folder.find('/', slash + 1)) {
    mkdir(folder.substr(0, slash).c_str(), 0700);
    if (slash == std::string::npos)
      break;
  }
}

}  // namespace

SimulatedZego& SimulatedZego::Get() {
  static SimulatedZego instance;
  return instance;
}

// The media object is made first so that it is destroyed after this one:
// this object's callback thread calls into it until Uninit has stopped it.
SimulatedZego::SimulatedZego() {
  SimulatedMedia::Get();
}

SimulatedZego::~SimulatedZego() {
  Uninit();
  // As UninitSDK does: the media's own threads, which fire this object's
  // callbacks, end before it goes.
  SimulatedMedia::Get().Reset();
}

// The journal notes the call first, and the firings set to follow that name are handed over
// afterwards, each with its own delay. They are sent whatever Add returned, so a call whose result
// a rule decides still triggers its callbacks.
bool SimulatedZego::Record(const std::string& name, Json::Value args, Json::Value* ruled) {
  const bool decided = journal_.Add(name, args, ruled);
  for (const auto& firing : journal_.TakeFirings(name))
    FireCallback(firing.callback, firing.args, std::chrono::milliseconds(firing.delay_ms));
  return decided;
}

bool SimulatedZego::initialized() {
  std::lock_guard<std::mutex> lock(mutex_);
  return initialized_;
}

// Returns false for a missing or empty signature. A repeated call while initialised returns true
// and changes nothing, so a different app id or signature is ignored until Uninit has run.
bool SimulatedZego::Init(unsigned int app_id, const unsigned char* signature, int size) {
  if (!signature || size <= 0)
    return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (initialized_)
      return true;
    initialized_ = true;
    app_id_ = app_id;
    app_ = std::to_string(app_id);
    // Copied by length rather than as a C string, so zero bytes inside the signature are kept.
    init_signature_.assign(reinterpret_cast<const char*>(signature), static_cast<size_t>(size));
#ifdef ZEGOSIM_SCRIPTING
    // Text that is not a number makes atoi return 0, which max raises to 1 ms; negative values end
    // at 1 ms as well.
    if (const char* wait = getenv("ZEGOSIM_PLAY_WAIT_MS"))
      play_wait_ = std::chrono::milliseconds(std::max(1, atoi(wait)));
#endif
  }
  // The callback thread runs before the link and the script, since both can lead to callbacks
  // being posted. mutex_ is already released here, because the steps below must not run under a
  // lock that callbacks take themselves.
  callback_thread_.Start();
  StartRegistryLink();
  RunScriptFile();
  FireCallback("OnInitSDK", Json::Value(Json::objectValue));
  // Taken only after RunScriptFile has filled the journal, and after OnInitSDK has been handed
  // over, so that scripted callbacks with no delay do not go ahead of it.
  for (const auto& firing : journal_.TakeFirings(""))
    FireCallback(firing.callback, firing.args, std::chrono::milliseconds(firing.delay_ms));
  return true;
}

#ifdef ZEGOSIM_SCRIPTING
namespace {

// False when the variable is unset or empty. A path that cannot be opened leaves the text empty,
// and the parser's verdict on that is the answer.
bool ReadScriptFile(Json::Value* root) {
  const char* path = getenv("ZEGOSIM_SCRIPT");
  if (!path || !*path)
    return false;
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return platform::base::ParseJsonObject(text.str(), root);
}

}  // namespace
#endif

// Loads the script's rules for InitSDK alone, once per process. Because of call_once, a rule
// limited by "times" is not renewed when the SDK is initialised again, unlike the other rules,
// which RunScriptFile sets at each effective Init.
void SimulatedZego::ReadInitRules() {
#ifdef ZEGOSIM_SCRIPTING
  static std::once_flag once;
  std::call_once(once, [this] {
    Json::Value root;
    if (!ReadScriptFile(&root) || !root["rules"].isArray())
      return;
    for (const auto& rule : root["rules"]) {
      if (rule.isObject() && rule["call"] == "InitSDK")
        journal_.SetRule("InitSDK", rule["result"],
                         rule["times"].isInt() ? rule["times"].asInt() : -1);
    }
  });
#endif
}

// Applies the script's three parts: rules, device tables and callbacks to fire. Entries of the
// wrong type are skipped one by one, so a bad entry does not stop those after it.
void SimulatedZego::RunScriptFile() {
#ifdef ZEGOSIM_SCRIPTING
  Json::Value root;
  if (!ReadScriptFile(&root))
    return;
  if (root["rules"].isArray()) {
    for (const auto& rule : root["rules"]) {
      // InitSDK's rules were read before the process's first InitSDK.
      if (!rule.isObject() || !rule["call"].isString() || rule["call"] == "InitSDK")
        continue;
      journal_.SetRule(rule["call"].asString(), rule["result"],
                       rule["times"].isInt() ? rule["times"].asInt() : -1);
    }
  }
  if (root["devices"].isObject()) {
    for (int kind = 0; kind < SimulatedMedia::kKindCount; ++kind) {
      // The keys are the kind numbers as text: "0" holds the microphones, "1" the speakers and "2"
      // the cameras. A kind without an array keeps the devices it has.
      const Json::Value& table = root["devices"][std::to_string(kind)];
      if (table.isArray())
        SimulatedMedia::Get().SetDevices(kind, table);
    }
  }
  if (root["fire"].isArray()) {
    for (const auto& fire : root["fire"]) {
      if (!fire.isObject() || !fire["callback"].isString())
        continue;
      CallJournal::Firing firing;
      firing.after = fire["after"].isString() ? fire["after"].asString() : "";
      // A negative delay counts as 0, as does one that is missing or not an integer.
      firing.delay_ms = fire["delayMs"].isInt() ? std::max(0, fire["delayMs"].asInt()) : 0;
      firing.callback = fire["callback"].asString();
      firing.args = fire["args"].isObject() ? fire["args"] : Json::Value(Json::objectValue);
      journal_.AddFiring(firing);
    }
  }
#endif  // ZEGOSIM_SCRIPTING
}

// Takes everything down in dependency order: sources, link, registry, shared tables and last the
// callback thread, which the earlier ones may still post to. The destructor calls this too, so it
// has to cope with maps and pointers that an earlier run has already emptied.
void SimulatedZego::Uninit() {
  std::vector<std::unique_ptr<VideoSource>> sources;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared first, so that a tick which gets the lock after this block returns without touching
    // the emptied maps.
    initialized_ = false;
    logged_in_ = false;
    for (auto& entry : publish_) {
      if (!entry.second.stream.empty())
        directory_.Withdraw(entry.second.stream);
      if (entry.second.source)
        sources.push_back(std::move(entry.second.source));
    }
    for (auto& entry : play_) {
      if (entry.second.source)
        sources.push_back(std::move(entry.second.source));
    }
    for (auto& entry : mixes_) {
      directory_.Withdraw(entry.first);
      // Pushed without the null check used for channels: a channel can exist without a source,
      // whereas Mix stores a source with each entry.
      sources.push_back(std::move(entry.second));
    }
    mixes_.clear();
    publish_.clear();
    play_.clear();
    filter_factories_.clear();
  }
  // Outside the lock on purpose: a tick may be waiting for mutex_, and stopping its source while
  // holding that lock could leave both waiting for each other.
  for (auto& source : sources)
    source->Stop();
  sources.clear();
  std::shared_ptr<RegistryLink> link;
  std::unique_ptr<RegistryServer> registry;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Moving the pointers out under the lock means that later calls find no link. A login task
    // that is already queued holds its own shared reference, so the link object outlives this
    // function if the task still needs it.
    link = std::move(link_);
    registry = std::move(own_registry_);
  }
  if (link)
    link->Stop();
  if (registry)
    registry->Stop();
  directory_.Clear();
  slots_.ClearAll();
  callback_thread_.Stop();
}

// Returns whether the request was queued, not whether the login succeeded; the outcome arrives
// through a callback. The ids are stored at once, before any answer. False before Init.
bool SimulatedZego::Login(const std::string& user,
                          const std::string& name,
                          const std::string& channel) {
  (void)name;
  std::shared_ptr<RegistryLink> link;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!initialized_)
      return false;
    user_id_ = user;
    channel_id_ = channel;
    logged_in_ = true;
    link = link_;
  }
  // The answer comes from the registry; one that cannot be reached within
  // the connect time-out answers with an error.
  return callback_thread_.Post([this, link, user, channel] {
    Json::Value login;
    login["op"] = "login";
    login["channel"] = channel;
    login["user"] = user;
    if (link && link->WaitConnected(RegistryLink::kConnectTimeout * 2)) {
      SendToRegistry(login);
      return;
    }
    Json::Value args;
    args["pszUserID"] = user;
    args["pszChannelID"] = channel;
    args["uiErrorCode"] = 10000105;
    FireCallback("OnLoginChannel", args);
  });
}

// Reports success without waiting for the registry's answer. The ids are not cleared, so user_id()
// and channel_id() still return the last login's values.
bool SimulatedZego::Logout() {
  Json::Value args;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!initialized_)
      return false;
    args["pszUserID"] = user_id_;
    args["pszChannelID"] = channel_id_;
    logged_in_ = false;
  }
  Json::Value logout;
  logout["op"] = "logout";
  SendToRegistry(logout);
  args["nErr"] = 0;
  FireCallback("OnLogoutChannel", args);
  return true;
}

std::string SimulatedZego::user_id() {
  std::lock_guard<std::mutex> lock(mutex_);
  return user_id_;
}

std::string SimulatedZego::channel_id() {
  std::lock_guard<std::mutex> lock(mutex_);
  return channel_id_;
}

// Creates the channel's single source, which preview and publishing share; a second call while one
// exists does nothing. The running tick rereads the channel each time, so a new stream name, size
// or mute takes effect on the next tick without a restart.
void SimulatedZego::StartCapture(int idx) {
  // Called with mutex_ held.
  PublishChannel& channel = publish_[idx];
  if (channel.source)
    return;
  struct CaptureState {
    PictureBuffer picture;
    uint32_t frame_number = 0;
    int width = 0;
    int height = 0;
    // Atomic because the source's rate function reads it without taking mutex_, while the tick
    // refreshes it from the channel.
    std::atomic<int> fps{15};
    std::chrono::steady_clock::time_point last_quality = std::chrono::steady_clock::now();
  };
  // Shared by both lambdas, so it lives as long as the source that holds them. A new source gets a
  // new state: frame numbers restart and the first-frame and size callbacks are sent again.
  auto state = std::make_shared<CaptureState>();
  state->fps = channel.fps;
  channel.source = std::make_unique<VideoSource>(
      "zegosim-cap" + std::to_string(idx), [state] { return state->fps.load(); },
      [this, state, idx] {
        std::string stream;
        int width = 0, height = 0;
        bool camera = false, muted = false, audio_muted = false;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          // Looked up with find, since operator[] would recreate a channel that Uninit has just
          // removed.
          auto it = publish_.find(idx);
          if (!initialized_ || it == publish_.end())
            return;
          stream = it->second.stream;
          width = it->second.width;
          height = it->second.height;
          camera = it->second.camera;
          muted = it->second.video_muted;
          audio_muted = it->second.audio_muted;
          state->fps = it->second.fps;
        }
        // With the camera off nothing is drawn, published or reported, and the frame number stands
        // still; the rate was already refreshed above.
        if (!camera)
          return;
        const std::string local = LocalStreamId(idx);
        const uint32_t number = ++state->frame_number;
        // The picture carries the published name once there is one, but it is rendered below under
        // the local id in both cases.
        if (!state->picture.Draw(stream.empty() ? local : stream, number, width, height))
          return;
        if (number == 1) {
          FireCallback("OnCaptureVideoFirstFrame", Json::Value(Json::objectValue));
        }
        // The stored size starts at 0 by 0, so the first drawn frame reports its size and later
        // ones only report a change.
        if (width != state->width || height != state->height) {
          state->width = width;
          state->height = height;
          Json::Value size;
          size["nWidth"] = width;
          size["nHeight"] = height;
          size["idx"] = idx;
          FireCallback("OnCaptureVideoSizeChanged2", size);
        }
        Render(local, width, height, state->picture.y.data(), state->picture.u.data(),
               state->picture.v.data());
        // Muted video still renders locally; only the directory and the registry stop receiving
        // frames.
        if (!stream.empty() && !muted) {
          FrameDescriptor frame{number, width, height, state->fps.load()};
          // Muted publishing carries silence.
          frame.level = audio_muted ? 0 : SimulatedMedia::Get().PublishedLevel();
          frame.tone = audio_muted ? 0 : SimulatedMedia::Get().PublishedTone();
          directory_.Update(stream, frame);
          SendFrameOfPublishedStream(idx, stream, frame);
        }
        const auto now = std::chrono::steady_clock::now();
        // The interval counts from the creation of the source or from the last report, so the
        // first report comes only after a full interval.
        if (!stream.empty() &&
            now - state->last_quality >= std::chrono::milliseconds(publish_quality_ms_.load())) {
          state->last_quality = now;
          Json::Value quality;
          quality["pszStreamID"] = stream;
          quality["pq"]["fps"] = muted ? 0 : state->fps.load();
          // A made-up rate that grows with the picture: 640 by 360 at 15 fps gives 3456000 / 10000
          // = 345.6. At the setters' limits, 4096 by 4096 at 60 fps, the integer product is
          // 1006632960, which still fits in an int; raising those limits needs a wider type.
          quality["pq"]["kbps"] = muted ? 0.0 : width * height * state->fps.load() / 10000.0;
          quality["seq"] = 0;
          quality["idx"] = idx;
          FireCallback("OnPublishQualityUpdate", quality);
        }
      });
}

bool SimulatedZego::StartPreview(int idx) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized_ || !PublishChannelValid(idx))
    return false;
  publish_[idx].previewing = true;
  StartCapture(idx);
  return true;
}

// The source goes only if the channel is not publishing either. It is moved into a local declared
// outside the lock's scope, so it is destroyed after mutex_ is released. Stopping a preview that
// was not running returns true.
bool SimulatedZego::StopPreview(int idx) {
  std::unique_ptr<VideoSource> source;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!initialized_ || !PublishChannelValid(idx))
      return false;
    PublishChannel& channel = publish_[idx];
    channel.previewing = false;
    if (channel.stream.empty())
      source = std::move(channel.source);
  }
  return true;
}

bool SimulatedZego::StartPublish(const std::string& title, const std::string& stream, int idx) {
  (void)title;
  FrameDescriptor first;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!initialized_ || stream.empty() || !PublishChannelValid(idx))
      return false;
    PublishChannel& channel = publish_[idx];
    // Publishing the same name again keeps its directory entry; only a different name withdraws
    // the old one.
    if (!channel.stream.empty() && channel.stream != stream)
      directory_.Withdraw(channel.stream);
    channel.stream = stream;
    // Frame number 0 stands for the stream before any picture, as capture ticks count from 1.
    first = FrameDescriptor{0, channel.width, channel.height, channel.fps};
    StartCapture(idx);
  }
  directory_.Publish(stream, first);
  SendDescriptor("publish", stream, first);
  Json::Value info;
  info["szStreamID"] = stream;
  info["arrRtmpURLs"].append("rtmp://zegosim.invalid/live/" + stream);
  info["arrFlvRULs"].append("http://zegosim.invalid/live/" + stream + ".flv");
  info["arrHlsURLs"].append("http://zegosim.invalid/live/" + stream + ".m3u8");
  Json::Value args;
  args["eState"] = 0;
  args["pszStreamID"] = stream;
  args["seq"] = 0;
  args["oStreamInfo"] = info;
  args["idx"] = idx;
  FireCallback("OnPublishStateUpdate2", args);
  return true;
}

// The mirror of StopPreview: the source survives while a preview still needs it. The name is
// copied before it is cleared, so that the registry can be told after the lock is released.
// Returns true when nothing was published.
bool SimulatedZego::StopPublish(int idx) {
  std::unique_ptr<VideoSource> source;
  std::string withdrawn;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!initialized_ || !PublishChannelValid(idx))
      return false;
    PublishChannel& channel = publish_[idx];
    if (!channel.stream.empty()) {
      directory_.Withdraw(channel.stream);
      withdrawn = channel.stream;
    }
    channel.stream.clear();
    if (!channel.previewing)
      source = std::move(channel.source);
  }
  if (!withdrawn.empty()) {
    Json::Value message;
    message["op"] = "withdraw";
    message["stream"] = withdrawn;
    SendToRegistry(message);
  }
  return true;
}

// Values outside 1 to 4096 are ignored and the old size stays. Like the setters below, this does
// not require Init: the first use of a channel creates its entry, which waits for a later preview
// or publish. Uninit discards it.
void SimulatedZego::SetCaptureResolution(int idx, int width, int height) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (PublishChannelValid(idx) && width > 0 && height > 0 && width <= 4096 && height <= 4096) {
    publish_[idx].width = width;
    publish_[idx].height = height;
  }
}

void SimulatedZego::SetCaptureFps(int idx, int fps) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (PublishChannelValid(idx) && fps > 0 && fps <= 60)
    publish_[idx].fps = fps;
}

// Leaves the source running; its tick checks the flag, so switching the camera back on resumes
// with the next frame number.
void SimulatedZego::EnableCamera(int idx, bool enable) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (PublishChannelValid(idx))
    publish_[idx].camera = enable;
}

void SimulatedZego::MuteAudio(int idx, bool mute) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (PublishChannelValid(idx))
    publish_[idx].audio_muted = mute;
}

void SimulatedZego::MuteVideo(int idx, bool mute) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (PublishChannelValid(idx))
    publish_[idx].video_muted = mute;
}

// Uses find so that asking about an unused channel does not create it. It takes mutex_, which is
// not recursive, so callers must not hold it.
std::string SimulatedZego::PublishedStream(int idx) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = publish_.find(idx);
  return it == publish_.end() ? "" : it->second.stream;
}

bool SimulatedZego::SendSideInfo(int idx, int type, const std::string& bytes) {
  const std::string stream = PublishedStream(idx);
  if (stream.empty() || bytes.size() > ZEGO::MEDIASIDEINFO::kMaxSideInfoBytes)
    return false;
  // The type goes in front as four bytes, highest first: type 258 (0x102) becomes 00 00 01 02. The
  // size limit above applies to the caller's bytes, without this prefix.
  std::string packet(4, '\0');
  for (int i = 0; i < 4; ++i)
    packet[i] = static_cast<char>((static_cast<uint32_t>(type) >> (8 * (3 - i))) & 0xff);
  packet += bytes;
  Json::Value message;
  message["op"] = "side";
  message["stream"] = stream;
  message["data"] = platform::base::Base64Encode(packet);
  SendToRegistry(message);
  return true;
}

// Starts, replaces or, with no inputs, ends the mix named by its output. No picture is composed:
// the output is a stream of frame descriptors with a size, a rate and a rising number. Ending an
// unknown mix returns true.
bool SimulatedZego::Mix(const std::string& output,
                        const std::vector<std::string>& inputs,
                        int seq,
                        int width,
                        int height,
                        int fps) {
  if (inputs.empty()) {
    // The end of a mix: its output stops, and nothing is mixed any more.
    std::unique_ptr<VideoSource> ended;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = mixes_.find(output);
      if (it == mixes_.end())
        return true;
      // Once the entry is erased, a tick that takes the lock finds no such mix and returns. The
      // source is then destroyed unlocked, before the output is withdrawn.
      ended = std::move(it->second);
      mixes_.erase(it);
    }
    ended.reset();
    directory_.Withdraw(output);
    return true;
  }
  {
    // Each mix has a thread of its own: their number is bounded.
    std::lock_guard<std::mutex> lock(mutex_);
    // Replacing an existing output passes even at the limit, since it does not add an entry.
    if (mixes_.count(output) == 0 && mixes_.size() >= kMaxMixes)
      return false;
  }
  // Size falls back as a pair: 1920 by 8 becomes 640 by 360, not 1920 by 360. The rate falls back
  // separately, so 0 or 61 fps becomes 15.
  const bool usable_size = width >= 16 && height >= 16 && width <= 4096 && height <= 4096;
  const FrameDescriptor first{0, usable_size ? width : 640, usable_size ? height : 360,
                              fps > 0 && fps <= 60 ? fps : 15};
  auto frame_number = std::make_shared<std::atomic<uint32_t>>(0);
  auto source = std::make_unique<VideoSource>(
      "zegosim-mix", [first] { return first.fps; },
      [this, output, first, frame_number] {
        FrameDescriptor frame = first;
        frame.frame_number = ++*frame_number;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          // Also covers ticks that come before the new source is entered in mixes_ below.
          if (!initialized_ || mixes_.count(output) == 0)
            return;
        }
        directory_.Update(output, frame);
        SendDescriptor("frame", output, frame);
      });
  std::unique_ptr<VideoSource> replaced;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // On this return the lock is released before the unused source is destroyed, because the
    // source is declared outside this block.
    if (!initialized_)
      return false;
    directory_.Publish(output, first);
    replaced = std::move(mixes_[output]);
    mixes_[output] = std::move(source);
  }
  if (replaced)
    replaced->Stop();
  PostCallback([this, output, inputs, seq] {
    ZEGO::MIXSTREAM::ZegoMixStreamResult result;
    std::vector<std::string> missing;
    for (const std::string& input : inputs) {
      FrameDescriptor latest;
      // Inputs are looked up when the callback runs, not when Mix is called, so a stream published
      // in between counts as present. Empty names are skipped rather than reported.
      if (!input.empty() && !directory_.Latest(input, &latest))
        missing.push_back(input);
    }
    const size_t listed = std::min<size_t>(missing.size(), 12);
    // At most 12 names are listed, and the count reports the listed ones: 15 missing inputs give
    // 12. The pointers refer to strings in the local vector, so they are valid only until the
    // callback returns.
    for (size_t i = 0; i < listed; ++i)
      result.ppNonExistsStreamIDList[i] = missing[i].c_str();
    result.nNonExistsStreamCount = static_cast<int>(listed);
    const size_t length = std::min(output.size(), sizeof(result.oStreamInfo.szStreamID) - 1);
    std::memcpy(result.oStreamInfo.szStreamID, output.data(), length);
    std::memcpy(result.oStreamInfo.szMixStreamID, output.data(), length);
    slots_.Invoke<ZEGO::MIXSTREAM::IZegoMixStreamCallback>(
        CallbackSlots::kMixStream, [&](ZEGO::MIXSTREAM::IZegoMixStreamCallback* callback) {
          callback->OnMixStream(result, output.c_str(), seq);
        });
  });
  return true;
}

// Keeps the bare pointer, one per channel, and nothing here deletes it: the caller must keep the
// factory alive until it is replaced, removed with null or dropped by Uninit.
void SimulatedZego::SetFilterFactory(AVE::VideoFilterFactory* factory, int idx) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!PublishChannelValid(idx))
    return;
  if (factory)
    filter_factories_[idx] = factory;
  else
    filter_factories_.erase(idx);
}

size_t SimulatedZego::FilterFactoryCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return filter_factories_.size();
}

// Relative or empty folders are silently ignored. The folder is made before the journal is given a
// file inside it.
void SimulatedZego::SetLogFolder(const std::string& folder, unsigned long long size) {
  if (folder.empty() || folder[0] != '/')
    return;
  MakeFolders(folder);
  std::string path = folder;
  if (path.back() != '/')
    path += '/';
  journal_.SetTextLog(path + "zegoavkit.log", size);
  std::lock_guard<std::mutex> lock(mutex_);
  log_folder_ = folder;
  log_size_ = size;
}

std::string SimulatedZego::init_signature() {
  std::lock_guard<std::mutex> lock(mutex_);
  return init_signature_;
}

std::string SimulatedZego::log_folder() {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_folder_;
}

// Drops the result of Post, so a caller that must know whether the task was queued has to post
// directly, as Login does.
void SimulatedZego::PostCallback(std::function<void()> callback, std::chrono::milliseconds delay) {
  callback_thread_.Post(std::move(callback), delay);
}

void SimulatedZego::Render(const std::string& stream_id,
                           int width,
                           int height,
                           const uint8_t* y,
                           const uint8_t* u,
                           const uint8_t* v) {
  // Chroma planes are halved with rounding up, so odd sizes keep their last column and row: 5 by 3
  // gives 15 luma bytes and two planes of 3 by 2, 6 bytes each. The fourth plane is unused. For
  // capture the planes belong to a picture that the next tick draws over, so a receiver must copy
  // what it wants to keep.
  const int chroma_width = (width + 1) / 2;
  const unsigned char* planes[4] = {y, u, v, nullptr};
  int lengths[4] = {width * height, chroma_width * ((height + 1) / 2),
                    chroma_width * ((height + 1) / 2), 0};
  int strides[4] = {width, chroma_width, chroma_width, 0};
  slots_.Invoke<IZegoVideoRenderCallback>(CallbackSlots::kRender, [&](IZegoVideoRenderCallback* cb) {
    cb->OnVideoDataCallback(planes, lengths, stream_id.c_str(), width, height, strides, 0);
  });
}

}  // namespace zego
}  // namespace platform
