// MediaStreamEngine::RegisterMethods: the handler of every page method.
#include <map>

#include "platform/base/shown_text.h"
#include "plugins/lumeth/collection_entry.h"
#include "plugins/lumeth/engine_handlers.h"
#include "plugins/lumeth/face_effects_handlers.h"
#include "plugins/lumeth/media_managers.h"
#include "plugins/lumeth/media_stream_engine.h"
#include "plugins/lumeth/media_wrap.h"
#include "plugins/lumeth/method_table.h"
#include "plugins/lumeth/video_share.h"
#include "plugins/scaffold/method_answer.h"

namespace lumeth {
namespace {

using Callback = MediaStreamEngine::Callback;
using WrapMethod = void (MediaWrap::*)(const std::string&, Callback*);
using EngineHandler = void (*)(const std::string&, Callback*);

// Page names mapped to MediaWrap members. The map is built on the first call and shared
// afterwards, so the returned reference stays valid. A kMediaWrap entry of the method table needs
// a row here under the same name, because RegisterMethods looks it up with at(), which throws
// std::out_of_range for a missing one.
const std::map<std::string, WrapMethod>& WrapMethods() {
  static const std::map<std::string, WrapMethod> methods = {
      {"SetAppId", &MediaWrap::SetAppId},
      {"SetUserName", &MediaWrap::SetUserName},
      {"SetUserId", &MediaWrap::SetUserId},
      {"SetConfId", &MediaWrap::SetConfId},
      {"SetExtraConfId", &MediaWrap::SetExtraConfId},
      {"SetUserRole", &MediaWrap::SetUserRole},
      {"EnableFakeDevice", &MediaWrap::EnableFakeDevice},
      {"GetSDKVersion", &MediaWrap::GetSDKVersion},
      {"GetSpeakerDeviceCount", &MediaWrap::GetSpeakerDeviceCount},
      {"GetMicrophoneDeviceCount", &MediaWrap::GetMicrophoneDeviceCount},
      {"GetCameraDeviceCount", &MediaWrap::GetCameraDeviceCount},
      {"GetSpeakerDevice", &MediaWrap::GetSpeakerDevice},
      {"GetMicrophoneDevice", &MediaWrap::GetMicrophoneDevice},
      {"GetCameraDevice", &MediaWrap::GetCameraDevice},
      {"GetCameraSupportedResolution", &MediaWrap::GetCameraSupportedResolution},
      {"SetSpeakerDevice", &MediaWrap::SetSpeakerDevice},
      {"SetSpeakerVolume", &MediaWrap::SetSpeakerVolume},
      {"GetSpeakerVolume", &MediaWrap::GetSpeakerVolume},
      {"SetSpeakerMute", &MediaWrap::SetSpeakerMute},
      {"SetCurrentAppSessionVolume", &MediaWrap::SetCurrentAppSessionVolume},
      {"GetCurrentAppSessionVolume", &MediaWrap::GetCurrentAppSessionVolume},
      {"SetApplicationMute", &MediaWrap::SetApplicationMute},
      {"GetOverlayFileInfoEx", &MediaWrap::GetOverlayFileInfoEx},
      {"SendRecordingMsg", &MediaWrap::SendRecordingMsg},
  };
  return methods;
}

// The same lookup for methods served by free functions, which need no object to be called on. A
// kEngine entry without a row here also makes at() throw.
const std::map<std::string, EngineHandler>& EngineHandlers() {
  static const std::map<std::string, EngineHandler> handlers = {
      {"GetLiveSdkVersion", &OnCallMethod_GetLiveSdkVersion},
      {"IsEnableFackeDevice", &OnCallMethod_IsEnableFackeDevice},
      {"JsNotify", &OnCallMethod_JsNotify},
      {"LiveLoadCollectionEntry", &OnCallMethod_LiveLoadCollectionEntry},
      {"RtcLoadCollectionEntry", &OnCallMethod_RtcLoadCollectionEntry},
      {"SetStatisticsInterval", &OnCallMethod_SetStatisticsInterval},
      {"StartSenseMe", &OnCallMethod_StartSenseMe},
      {"SetBeautifyParam", &OnCallMethod_SetBeautifyParam},
      {"EndSenseMe", &OnCallMethod_EndSenseMe},
  };
  return handlers;
}

}  // namespace

// Turns each row of MethodEntries() into a callable in two layers. The switch picks the target by
// family and stores it in act; Enter then registers a wrapper that logs, checks for a manager and
// runs act. Names are resolved here, once, so a page call does no second lookup for its target.
void MediaStreamEngine::RegisterMethods() {
  // The table's content never changes, so a later Initialize keeps it: no
  // call on another thread ever sees it half filled.
  if (!methods_.empty())
    return;
  for (const MethodEntry& entry : MethodEntries()) {
    const std::string name = entry.name;
    // Only the pointer is captured by the wrapper, so the text behind it must live as long as the
    // registered handler.
    const char* params_line = entry.params_line;
    const bool needs_manager = entry.needs_manager;
    // Each family's case has to set act, because the wrapper calls it without testing it. A new
    // family needs a case of its own.
    Handler act;
    switch (entry.family) {
      case MethodEntry::Family::kMediaWrap: {
        WrapMethod method = WrapMethods().at(name);
        act = [method](const std::string& params, Callback* callback) {
          (MediaWrap::GetInstance().*method)(params, callback);
        };
        break;
      }
      case MethodEntry::Family::kEngine:
        act = EngineHandlers().at(name);
        break;
      case MethodEntry::Family::kLivePlayer: {
        LivePlayerManager::Operation operation = LivePlayerManager::OperationFor(name);
        act = [this, operation](const std::string& params, Callback* callback) {
          // The manager is fetched on each call, not at registration, since it can come and go
          // while the table stays. The local shared_ptr keeps it alive until the operation
          // returns, even if the engine lets go of it meanwhile.
          std::shared_ptr<LivePlayerManager> manager = LivePlayerManagerInUse();
          if (!manager)
            return scaffold::AnswerFailure(callback, scaffold::kNoEngine, "");
          (manager.get()->*operation)(params, callback);
        };
        break;
      }
      case MethodEntry::Family::kLiveCapture: {
        LiveCaptureManager::Operation operation = LiveCaptureManager::OperationFor(name);
        act = [this, operation](const std::string& params, Callback* callback) {
          std::shared_ptr<LiveCaptureManager> manager = LiveCaptureManagerInUse();
          if (!manager)
            return scaffold::AnswerFailure(callback, scaffold::kNoEngine, "");
          (manager.get()->*operation)(params, callback);
        };
        break;
      }
      case MethodEntry::Family::kRtcCapture: {
        RtcCaptureManager::Operation operation = RtcCaptureManager::OperationFor(name);
        // Compared once here and captured as a flag, so of this family's methods only StopPush
        // carries the extra step.
        const bool ends_face_effects = name == "StopPush";
        act = [this, operation, ends_face_effects](const std::string& params,
                                                   Callback* callback) {
          // Without a manager the lambda returns after the kNoEngine answer, so StopPush then does
          // not reach the face effects step either.
          std::shared_ptr<RtcCaptureManager> manager = RtcCaptureManagerInUse();
          if (!manager)
            return scaffold::AnswerFailure(callback, scaffold::kNoEngine, "");
          (manager.get()->*operation)(params, callback);
          if (ends_face_effects) {
            // Stopping the push also ends the face effects, with an answer of
            // its own on the same callback.
            Log(0, "[MediaStreamEngine::OnCallMethod_EndSenseMe] params: " +
                       platform::base::ShownText(params));
            // Called directly, not through the registered EndSenseMe entry, so that entry's
            // wrapper and its params_line are bypassed; the log line above is written by hand for
            // this path. It runs after the manager's operation, with the StopPush parameters
            // unchanged.
            OnCallMethod_EndSenseMe(params, callback);
          }
        };
        break;
      }
      case MethodEntry::Family::kRtcPlayer: {
        RtcPlayerManager::Operation operation = RtcPlayerManager::OperationFor(name);
        act = [this, operation](const std::string& params, Callback* callback) {
          std::shared_ptr<RtcPlayerManager> manager = RtcPlayerManagerInUse();
          if (!manager)
            return scaffold::AnswerFailure(callback, scaffold::kNoEngine, "");
          (manager.get()->*operation)(params, callback);
        };
        break;
      }
      case MethodEntry::Family::kVideoShare: {
        using ShareMethod = void (VideoShare::*)(const std::string&, Callback*);
        // Two page names end in Cap while the members do not: SetIsNeedCombineCap calls
        // SetIsNeedCombine. The key must match the method table, not the member.
        static const std::map<std::string, ShareMethod> share_methods = {
            {"SetIsNeedCombineCap", &VideoShare::SetIsNeedCombine},
            {"GetIsNeedCombineCap", &VideoShare::GetIsNeedCombine},
            {"SetCombinePadRGB", &VideoShare::SetCombinePadRGB},
        };
        ShareMethod method = share_methods.at(name);
        act = [method](const std::string& params, Callback* callback) {
          (VideoShare::Instance().*method)(params, callback);
        };
        break;
      }
    }
    // The wrapper holds its own copies of name and act, because the loop's variables are gone when
    // a page calls. Logging comes first, so a call stopped by the manager check still leaves its
    // line.
    Enter(name, [this, name, params_line, needs_manager, act](const std::string& params,
                                                              Callback* callback) {
      // A null params_line means the method logs no parameters here.
      if (params_line)
        Log(0, params_line + platform::base::ShownText(params));
      // RtcCaptureAddWaterMark is tested against the capture manager, every other flagged method
      // against the player manager. When that manager is absent the call ends here without an
      // answer, ahead of any kNoEngine answer act would give.
      if (needs_manager &&
          (name == "RtcCaptureAddWaterMark" ? !RtcCaptureManagerInUse() : !RtcPlayerManagerInUse())) {
        return;
      }
      // The check above keeps no hold on the manager, which may be gone by now, so the manager
      // lambdas fetch and test it again themselves.
      act(params, callback);
    });
  }
}

}  // namespace lumeth
