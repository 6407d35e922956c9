/*
 * Runs the plug-in's media side for the host: page calls are dispatched by name to handlers, log
 * lines and events go out through the host context, and external video and audio are passed to the
 * live capture manager. Initialize builds four managers and publishes them under engine_lock_;
 * Uninitialize takes them out under that lock and shuts them down after releasing it. The manager
 * look-ups hand out shared pointers, so a manager stays alive for its user even after shutdown has
 * removed it from the engine.
 */
#include "plugins/lumeth/media_stream_engine.h"

#include <sstream>

#include "platform/base/json.h"
#include "platform/base/url.h"
#include "plugins/lumeth/base_helpers.h"
#include "plugins/lumeth/collection_entry.h"
#include "plugins/lumeth/media_config.h"
#include "plugins/lumeth/media_managers.h"
#include "plugins/lumeth/media_wrap.h"
#include "plugins/lumeth/zego_sibling.h"
#include "plugins/scaffold/extension_context.h"
#include "plugins/scaffold/method_answer.h"

namespace lumeth {

MediaStreamEngine& MediaStreamEngine::GetInstance() {
  static MediaStreamEngine engine;
  return engine;
}

MediaStreamEngine::MediaStreamEngine() = default;
MediaStreamEngine::~MediaStreamEngine() = default;

void MediaStreamEngine::Initialize(ExtensionContext* context) {
  // Set first, because Log and NotifyEvent drop their text while there is no context, and the RTC
  // managers' constructors log.
  context_ = context;
  Log(0, "[MediaStreamEngine::Initialize] start");
  MediaConfig::Instance().ReadConfigFile(FolderOf(GetModulePathA()));
  if (!MediaWrap::GetInstance().initialized())
    MediaWrap::GetInstance().initMediaService();
  auto live_capture = std::make_shared<LiveCaptureManager>();
  auto live_player = std::make_shared<LivePlayerManager>();
  auto rtc_capture = std::make_shared<RtcCaptureManager>();
  auto rtc_player = std::make_shared<RtcPlayerManager>();
  {
    std::lock_guard<std::recursive_mutex> lock(engine_lock_);
    // Taken before the move below, which leaves live_capture null. The lock belongs to the
    // manager, so this pointer is valid only as long as the manager lives.
    window_renderid_lock_ = &live_capture->renderid_lock();
    live_capture_manager_ = std::move(live_capture);
    live_player_manager_ = std::move(live_player);
    rtc_capture_manager_ = std::move(rtc_capture);
    rtc_player_manager_ = std::move(rtc_player);
  }
  RegisterMethods();
  Log(0, "[MediaStreamEngine::Initialize] end");
}

void MediaStreamEngine::Uninitialize() {
  std::shared_ptr<LiveCaptureManager> live_capture;
  std::shared_ptr<LivePlayerManager> live_player;
  std::shared_ptr<RtcCaptureManager> rtc_capture;
  std::shared_ptr<RtcPlayerManager> rtc_player;
  {
    // Taken out under the lock, so that the audio and frame entries find no
    // manager from now on; shut down after it, because the SDK joins its
    // threads then and those threads may take the lock.
    std::lock_guard<std::recursive_mutex> lock(engine_lock_);
    // Cleared while the live manager still exists, so the engine keeps no pointer to the lock of a
    // destroyed manager.
    window_renderid_lock_ = nullptr;
    if (rtc_capture_manager_)
      rtc_capture_manager_->ClearAudioEntries();
    live_player = std::move(live_player_manager_);
    live_capture = std::move(live_capture_manager_);
    rtc_player = std::move(rtc_player_manager_);
    rtc_capture = std::move(rtc_capture_manager_);
  }
  if (live_player) {
    live_player->DestroyAll();
    live_player.reset();
  }
  // The live manager itself goes after the RTC windows: a camera picture
  // still open may be inside the manager's renderid lock on the GUI thread.
  if (live_capture)
    live_capture->UnInit();
  // No capturer holds the sibling's frame input any more.
  ZegoSibling::Instance().Release();
  if (rtc_player) {
    rtc_player->UnInit();
    rtc_player.reset();
  }
  if (rtc_capture) {
    rtc_capture->UnInit();
    rtc_capture.reset();
  }
  live_capture.reset();
  // The windows that called the collection's scope entry are closed, and no
  // RTC capturer calls its frame sink any more.
  ReleaseCollectionLibrary();
  // The SDK goes down after the managers have shut down their objects. The context is cleared
  // last, so log lines written during the shutdown still reach the host.
  MediaWrap::GetInstance().UnInitMediaSdk("", nullptr);
  context_ = nullptr;
}

void MediaStreamEngine::CallMethod(const std::string& method,
                                   const std::string& params,
                                   Callback* callback) {
  Log(0, "[MediaStreamEngine::CallMethod] start " + method);
  auto it = methods_.find(method);
  if (it == methods_.end()) {
    // An unknown name is answered here, with an empty text. For a known one the handler receives
    // the callback, and the answer is left to it.
    scaffold::AnswerFailure(callback, scaffold::kNoSuchMethod, "");
    Log(0, "[MediaStreamEngine::CallMethod] CallMethod not find");
    return;
  }
  it->second(params, callback);
  Log(0, "[MediaStreamEngine::CallMethod] end");
}

void MediaStreamEngine::Enter(const std::string& name, Handler handler) {
  // The first handler entered for a name stays: entering A, B and A again leaves the names A, B
  // and the first handler of A.
  if (methods_.emplace(name, std::move(handler)).second)
    method_names_.push_back(name);
}

void MediaStreamEngine::GetSdkName(std::string* name) const {
  if (name)
    *name = "VM";
}

void MediaStreamEngine::Log(int level, const std::string& text) {
  // One copy of the pointer serves both the null check and the call, so the two use the same
  // value.
  ExtensionContext* context = context_;
  if (!context)
    return;
  context->WriteLog(level, platform::base::RedactUrlsForLog(text));
}

void MediaStreamEngine::NotifyEvent(const std::string& event_name, const std::string& data) {
  ExtensionContext* context = context_;
  if (!context)
    return;
  // Only the name is wrapped in an object; data goes to the host as given.
  Json::Value name(Json::objectValue);
  name["event_name"] = event_name;
  context->NotifyEvent(StyledJson(name), data);
}

std::shared_ptr<RtcCaptureWrap> MediaStreamEngine::FindRtcCapturer(int id) {
  std::shared_ptr<RtcCaptureManager> manager = RtcCaptureManagerInUse();
  return manager ? manager->Find(id) : nullptr;
}

std::shared_ptr<LiveCaptureManager> MediaStreamEngine::LiveCaptureManagerInUse() {
  // The lock covers only the copying of the pointer, and the caller then works on the manager
  // without it. The result is null before Initialize and after Uninitialize, so callers have to
  // check it.
  std::lock_guard<std::recursive_mutex> lock(engine_lock_);
  return live_capture_manager_;
}

std::shared_ptr<LivePlayerManager> MediaStreamEngine::LivePlayerManagerInUse() {
  std::lock_guard<std::recursive_mutex> lock(engine_lock_);
  return live_player_manager_;
}

std::shared_ptr<RtcCaptureManager> MediaStreamEngine::RtcCaptureManagerInUse() {
  std::lock_guard<std::recursive_mutex> lock(engine_lock_);
  return rtc_capture_manager_;
}

std::shared_ptr<RtcPlayerManager> MediaStreamEngine::RtcPlayerManagerInUse() {
  std::lock_guard<std::recursive_mutex> lock(engine_lock_);
  return rtc_player_manager_;
}

std::shared_ptr<LiveCaptureWrap> MediaStreamEngine::FindLiveCapturer(int id) {
  std::shared_ptr<LiveCaptureManager> manager = LiveCaptureManagerInUse();
  return manager ? manager->Find(id) : nullptr;
}

void MediaStreamEngine::PushExternalVideo(const uint8_t* y,
                                          const uint8_t* u,
                                          const uint8_t* v,
                                          int y_stride,
                                          int u_stride,
                                          int v_stride,
                                          int width,
                                          int height) {
  // Held through the whole call, unlike in the look-ups: Uninitialize cannot take the manager out
  // until this frame has been passed on.
  std::lock_guard<std::recursive_mutex> lock(engine_lock_);
  if (live_capture_manager_)
    live_capture_manager_->PushExternalVideo(y, u, v, y_stride, u_stride, v_stride, width, height);
}

void MediaStreamEngine::PushExternalAudio(int a1,
                                          int a2,
                                          int a3,
                                          int a4,
                                          int a5,
                                          int a6,
                                          int a7,
                                          int a8,
                                          int a9) {
  std::lock_guard<std::recursive_mutex> lock(engine_lock_);
  if (live_capture_manager_)
    live_capture_manager_->PushExternalAudio(a1, a2, a3, a4, a5, a6, a7, a8, a9);
}

int PushAudioToLiveCapturers(int a1, int a2, int a3, int a4, int a5) {
  // Both values are divisors below, so a zero in either drops the data before the division.
  if (a2 == 0 || a3 == 0)
    return 0;
  // The fourth argument is divided from left to right in whole numbers: a4 = 3840 with a2 = 2 and
  // a3 = 2 gives 960. Dropped data also returns 0, so the caller cannot tell the two cases apart.
  MediaStreamEngine::GetInstance().PushExternalAudio(1, a1, a2, a4 / a2 / a3, a3, a4, 0, 0, a5);
  return 0;
}

bool ParseJson(const std::string& text, Json::Value* value) {
  return platform::base::ParseJson(text, value);
}

std::string StyledJson(const Json::Value& value) {
  std::ostringstream out;
  // Nested members are indented with tabs, and the writer ends the text with a line break.
  Json::StyledStreamWriter("\t").write(out, value);
  return out.str();
}

}  // namespace lumeth
