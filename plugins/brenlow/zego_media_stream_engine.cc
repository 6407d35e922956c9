/*
 * Brings the SDK up and down, dispatches page calls by name to member handlers, and passes
 * rendered frames to the host. Initialize comes first, since it supplies the context and the
 * method table; Start then runs Init unless the SDK is already up. Uninit unregisters the
 * callbacks, shuts the SDK down and only then clears the engine's state. The context's recursive
 * lock guards the host pointer and the play tables, while the break starts have a mutex of their
 * own.
 */
#include "plugins/brenlow/zego_media_stream_engine.h"

#include <cstring>

#include "plugins/brenlow/zego_callback_objects.h"
#include "plugins/brenlow/zego_records_json.h"
#include "plugins/scaffold/method_answer.h"

namespace ems {
namespace {

constexpr size_t kSignatureBytes = 32;

}  // namespace

// The flag is borrowed, not owned, so it must outlive the engine; null counts as no recovery.
ZegoMediaStreamEngine::ZegoMediaStreamEngine(const std::atomic<bool>* recovering)
    : clock_(platform::base::SystemClock()), recovering_(recovering) {}

// The SDK has forgotten the factories by now: Uninit's UninitSDK ran before
// the plug-in deletes the engine.
ZegoMediaStreamEngine::~ZegoMediaStreamEngine() = default;

void ZegoMediaStreamEngine::Initialize(ExtensionContext* context) {
  context_ = context;
  method_table_ = &MethodTable();
}

int ZegoMediaStreamEngine::Start(const unsigned int* app_id,
                                 int business_type,
                                 const std::string& app_signature) {
  if (!context_)
    return 3;
  {
    // The block ends before Init is called, because the SDK's setters wait for running callbacks
    // and those take this same lock.
    std::lock_guard<std::recursive_mutex> lock(context_->lock());
    started_in_recovery_ = false;
    if (recovering_ && recovering_->load())
      started_in_recovery_ = true;
  }
  // A repeated Start succeeds without looking at its arguments, though it has already refreshed
  // started_in_recovery_.
  if (sdk_inited_)
    return 0;
  context_->WriteLog(1, "StartEngine init[1] zego sdk ==> begin");
  const int result = Init(app_id, business_type, app_signature);
  context_->WriteLog(1, "init[1] zego sdk <== end");
  return result;
}

int ZegoMediaStreamEngine::Init(const unsigned int* app_id,
                                int business_type,
                                const std::string& app_signature) {
  namespace AV = ZEGO::AV;
  const std::string log_folder = brenlow::GetLocalAppDataFolder() + "/zego_log/";
  AV::SetBusinessType(business_type < 0 ? 0 : business_type);
  AV::SetLogLevel(4, log_folder.c_str(), 5242880, nullptr);
  ZEGO::EXTERNAL_RENDER::SetVideoRenderType(2);
  const std::string decoded = brenlow::Base64Decode(app_signature);
  // The SDK is always told 32 bytes, so it reads a zero-filled buffer of that
  // size whatever the decoded length.
  unsigned char signature[kSignatureBytes] = {0};
  // A 20-byte result leaves 12 trailing zeros; a 40-byte one is cut to its first 32.
  std::memcpy(signature, decoded.data(), std::min(decoded.size(), kSignatureBytes));
  // The SDK gets a raw pointer, so the engine keeps the object until Uninit has finished with the
  // SDK. An Init that follows a failed one reuses it.
  if (!render_callback_)
    render_callback_ = std::make_unique<ZegoVideoRenderCallback>(this);
  ZEGO::EXTERNAL_RENDER::SetVideoRenderCallback(render_callback_.get());
  AV::SetCallback2(this);
  AV::SetDeviceStateCallback(this);
  AV::SetAudioRecordCallback(this);
  AV::SetLiveEventCallback(this);
  ZEGO::SOUNDLEVEL::SetSoundLevelCallback(this);
  if (!mix_stream_callback_)
    mix_stream_callback_ = std::make_unique<ZegoMixStreamCallback>(this);
  ZEGO::MIXSTREAM::SetMixStreamCallback(mix_stream_callback_.get());
  AV::SetNetTypeCallback(this);
  AV::SetConfig("audio_device_use_unique_id=true");
  AV::SetConfig("audio_mix_focus_padding=false");
  AV::SetConfig("av_retry_time=3600");
  AV::SetConfig("net_first_frame_version=1");
  AV::SetConfig("emulation_prevention_byte=true");
  AV::SetConfig("prep_high_pass_filter=true");
  const unsigned int id = app_id ? *app_id : 0;
  // A refusal leaves sdk_inited_ false, so the next Start goes through the whole set-up again.
  if (!AV::InitSDK(id, signature, static_cast<int>(kSignatureBytes)))
    return 3;
  // The signature is a secret: the line carries its decoded length only.
  context_->WriteLog(1, "zego::Init app_id=" + std::to_string(id) +
                            "app_signkey=<" + std::to_string(decoded.size()) + " bytes>");
  {
    // The host is read and used under the lock; with no host or API delegate the folder simply
    // goes unreported.
    std::lock_guard<std::recursive_mutex> lock(context_->lock());
    if (auto* host = context_->host()) {
      if (auto* api = host->GetApiDelegate())
        api->WriteThirdLogDir(log_folder.c_str());
    }
  }
  AV::SetUseTestEnv(false);
  ZEGO::AUDIOAUX::EnableAux(false);
  AV::EnableAGC(true);
  AV::EnableNoiseSuppress(true);
  AV::EnableMixSystemPlayout(false);
  // This tests the caller's own value, not the clamped one: 2 gives mode 1, while 0, 1 or a
  // negative type gives mode 0.
  AV::SetLatencyMode(business_type == 2 ? 1 : 0);
  ZEGO::AUDIO_OBSERVER::SetAudioObserverCallback(this);
  AV::SetLatencyModeByChannel(2, 1);
  ZEGO::MEDIASIDEINFO::SetMediaSideCallback(this);
  sdk_inited_ = true;
  AV::SetAudioDeviceMode(2);
  AV::EnableAEC(true);
  return 0;
}

// Must be called without the context lock, for the same reason as Init. The order matters:
// callbacks are detached first, UninitSDK follows, and the two callback objects are freed last,
// when the SDK can no longer reach them.
int ZegoMediaStreamEngine::Uninit() {
  ZEGO::AV::LogoutChannel();
  ZEGO::EXTERNAL_RENDER::SetVideoRenderCallback(nullptr);
  ZEGO::AV::SetCallback2(nullptr);
  ZEGO::AV::SetDeviceStateCallback(nullptr);
  ZEGO::AV::SetAudioRecordCallback(nullptr);
  ZEGO::AV::SetLiveEventCallback(nullptr);
  ZEGO::MIXSTREAM::SetMixStreamCallback(nullptr);
  ZEGO::SOUNDLEVEL::SetSoundLevelCallback(nullptr);
  ZEGO::AV::SetNetTypeCallback(nullptr);
  ZEGO::MEDIASIDEINFO::SetMediaSideCallback(nullptr);
  ZEGO::MEDIA_RECORDER::SetZegoMediaRecordCallback(nullptr);
  ZEGO::AUDIO_OBSERVER::StopAudioObserver();
  ZEGO::AUDIO_OBSERVER::SetAudioObserverCallback(nullptr);
  ZEGO::AV::UninitSDK();
  ReleaseEngineState();
  render_callback_.reset();
  mix_stream_callback_.reset();
  return 0;
}

void ZegoMediaStreamEngine::ReleaseEngineState() {
  // UninitSDK has returned: the SDK has forgotten the filter factories and
  // runs no callback any more, so what the engine's start, room, streams and
  // filters filled goes with it, and the next start begins as the first did.
  sdk_inited_ = false;
  filter_factories_.clear();
  {
    // This mutex is released before the context lock is taken, so the two are never held together
    // here and no lock order arises between them.
    std::lock_guard<std::mutex> lock(kadun_mutex_);
    kadun_starts_7_.clear();
    kadun_starts_9_.clear();
  }
  // Starts out empty because there may be no context before Initialize; in that case the fields
  // below are reset without a lock.
  std::unique_lock<std::recursive_mutex> lock;
  if (context_)
    lock = std::unique_lock<std::recursive_mutex>(context_->lock());
  channel_logged_in_ = false;
  // The SDK's publish channels, and their mutes, went with it.
  audio_publish_muted_ = false;
  video_publish_muted_ = false;
  playstream_infos_.clear();
  play_stream_params_.clear();
  // An empty string marks a channel as playing nothing.
  channel_streams_.fill(std::string());
}

// Looks the name up and leaves the answer to the handler it finds. No lock is held during the
// call, so each handler takes the context lock itself where it needs it.
void ZegoMediaStreamEngine::CallMethod(const std::string& method,
                                       const std::string& params,
                                       Callback* callback) {
  Handler handler = nullptr;
  if (method_table_) {
    auto it = method_table_->find(method);
    if (it != method_table_->end())
      handler = it->second;
  }
  // Reached for an unknown name and also for every name before Initialize has set the table.
  if (!handler) {
    scaffold::AnswerFailure(callback, scaffold::kNoSuchMethod, "");
    return;
  }
  (this->*handler)(params, callback);
}

// Names come out in the map's sorted order, and the list is empty before Initialize.
std::vector<std::string> ZegoMediaStreamEngine::method_names() const {
  std::vector<std::string> names;
  if (method_table_) {
    for (const auto& entry : *method_table_)
      names.push_back(entry.first);
  }
  return names;
}

bool ZegoMediaStreamEngine::HasMethod(const std::string& method) const {
  return method_table_ && method_table_->count(method) != 0;
}

// The other overloads wrap their value and end here, so the answer's shape is set in one place.
void ZegoMediaStreamEngine::AnswerRet(const Json::Value& value, Callback* callback) {
  Json::Value root(Json::objectValue);
  root["ret"] = value;
  scaffold::AnswerSuccess(callback, root.toStyledString());
}

void ZegoMediaStreamEngine::AnswerRet(int value, Callback* callback) {
  AnswerRet(Json::Value(value), callback);
}

// Keeps true as JSON true rather than 1. A string literal would also land here, since a pointer
// converts to bool ahead of std::string, so text must be passed as a std::string.
void ZegoMediaStreamEngine::AnswerRet(bool value, Callback* callback) {
  AnswerRet(Json::Value(value), callback);
}

// Widening keeps the float's rounding: 0.5f stays 0.5, but 0.1f becomes about 0.100000001.
void ZegoMediaStreamEngine::AnswerRet(float value, Callback* callback) {
  AnswerRet(Json::Value(static_cast<double>(value)), callback);
}

void ZegoMediaStreamEngine::AnswerRet(const std::string& value, Callback* callback) {
  AnswerRet(Json::Value(value), callback);
}

void ZegoMediaStreamEngine::FailParams(const std::string& params, Callback* callback) {
  scaffold::AnswerFailure(callback, scaffold::kBadParameters, params);
}

// The mutex is recursive, so a caller that already holds the context lock may call this too.
void ZegoMediaStreamEngine::LogLocked(const std::string& text) {
  if (!context_)
    return;
  std::lock_guard<std::recursive_mutex> lock(context_->lock());
  context_->WriteLog(1, text);
}

// Takes no lock and goes to the host's API delegate directly instead of through the context's
// WriteLog. The text is dropped when there is no host or delegate.
void ZegoMediaStreamEngine::LogUnlocked(const std::string& text, int level) {
  if (!context_)
    return;
  zarn::extension::IExtensionManager* host = context_->host();
  if (!host)
    return;
  if (auto* api = host->GetApiDelegate())
    api->WriteLog(level, text.c_str());
}

PlayStreamInfo& ZegoMediaStreamEngine::PlayInfo(int channel) {
  // The page chooses the channel: one the SDK does not serve gets a scratch
  // entry, so no call makes an entry per number.
  if (channel < 0 || channel >= kMaxPlayChannels) {
    // Reset on each use, so nothing written for one bad channel shows up for the next. The
    // returned reference is shared and holds good only until another such call.
    scratch_play_info_ = PlayStreamInfo();
    return scratch_play_info_;
  }
  // A channel's first use creates its entry, with audio and video both active.
  return playstream_infos_[channel];
}

void ZegoMediaStreamEngine::OnVideoData(const unsigned char** data,
                                        int* lengths,
                                        const char* stream_id,
                                        int width,
                                        int height,
                                        int strides[4],
                                        int pixel_format) {
  (void)lengths;
  (void)pixel_format;
  if (!context_ || !data || !strides)
    return;
  // Held until the delegate returns, so the host that was checked is the one that gets the frame;
  // a slow delegate therefore holds up other users of the lock.
  std::lock_guard<std::recursive_mutex> lock(context_->lock());
  zarn::extension::IExtensionManager* host = context_->host();
  if (!host || !host->GetMediaStreamDelegate())
    return;
  DeliverFrame(host->GetMediaStreamDelegate(), data, strides, width, height, stream_id);
}

void ZegoMediaStreamEngine::DeliverFrame(zarn::extension::IExtensionMediaStreamDelegate* delegate,
                                         const unsigned char** data,
                                         int strides[4],
                                         int width,
                                         int height,
                                         const char* stream_id) {
  if (!delegate)
    return;
  // A null or empty stream id is reported to the host as "-1", which counts as a remote stream
  // below.
  const std::string path = stream_id && *stream_id ? stream_id : "-1";
  const bool local = path == ZEGO::EXTERNAL_RENDER::kZegoVideoDataMainPublishingStream ||
                     path == ZEGO::EXTERNAL_RENDER::kZegoVideoDataAuxPublishingStream;
  // Each flag governs one side: play_view_mirror_ gives remote streams 361, preview_mirror_ gives
  // the two local publishing streams 361. With only the first set, a local frame keeps 0; with
  // both set, every frame gets 361.
  int mirror = 0;
  if (play_view_mirror_.load())
    mirror = local ? 0 : 361;
  if (preview_mirror_.load() && local)
    mirror = 361;
  const std::string provider = "zego";
  // Reads exactly three planes and three strides, so the frame must be I420; the pixel format was
  // not checked on the way here. The planes go out as the SDK's own pointers, without a copy.
  delegate->OnIncomingCapturedI420Data(provider.c_str(), static_cast<int>(provider.size()),
                                       path.c_str(), static_cast<int>(path.size()), data[0],
                                       data[1], data[2], strides[0], strides[1], strides[2], width,
                                       height, 24.0f, mirror, 0, 0, "zego_ext");
}

}  // namespace ems
