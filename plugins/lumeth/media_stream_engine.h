// Lumeth's engine: it reads the configuration, starts the media SDK through
// MediaWrap, owns the four managers, dispatches page calls by name, and gives
// every class of the plug-in its shared services: logging through the host
// (every line redacted), events to the pages with exact lengths, the JSON
// parse of parameters, the look-up of capturers by id and the audio entry
// that feeds external audio to the live capturers.
#ifndef PLUGINS_LUMETH_MEDIA_STREAM_ENGINE_H_
#define PLUGINS_LUMETH_MEDIA_STREAM_ENGINE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <json/json.h>

#include "zarn/extension/extension_callbacks.h"

class ExtensionContext;

namespace lumeth {

class LiveCaptureManager;
class LivePlayerManager;
class RtcCaptureManager;
class RtcPlayerManager;
class LiveCaptureWrap;
class RtcCaptureWrap;

class MediaStreamEngine {
 public:
  using Callback = zarn::extension::IExtensionMethodCallback;
  using Handler = std::function<void(const std::string& params, Callback* callback)>;

  // The one engine, made on first use (thread-safe) and released when the
  // library unloads.
  static MediaStreamEngine& GetInstance();

  // Configuration, the media SDK, the managers and the method table.
  void Initialize(ExtensionContext* context);
  // Shuts the managers down and stops the media SDK. No Lumeth lock is held
  // while the SDK joins its threads.
  void Uninitialize();
  // Exact, case-sensitive look-up; (1, "") for a name not in the table.
  void CallMethod(const std::string& method, const std::string& params, Callback* callback);

  // The context of the extension object; null to let go of it. Log and
  // NotifyEvent run on SDK threads while this changes.
  void SetContext(ExtensionContext* context) { context_ = context; }
  ExtensionContext* context() const { return context_; }

  void GetSdkName(std::string* name) const;

  // One line in the host's log (0 trace ... 3 error). URLs in it lose their
  // query and user information, so that no stream key or token is logged.
  // Dropped without a host.
  void Log(int level, const std::string& text);
  // One event to the pages: the styled {"event_name": name} in the event
  // place and |data| in the data place, each with its own length. Dropped
  // without a host.
  void NotifyEvent(const std::string& event_name, const std::string& data);

  std::shared_ptr<RtcCaptureWrap> FindRtcCapturer(int id);
  std::shared_ptr<LiveCaptureWrap> FindLiveCapturer(int id);

  // The external frame entries of the exports, under the engine lock: they
  // find no manager outside initialisation and do nothing then.
  void PushExternalVideo(const uint8_t* y,
                         const uint8_t* u,
                         const uint8_t* v,
                         int y_stride,
                         int u_stride,
                         int v_stride,
                         int width,
                         int height);
  void PushExternalAudio(int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9);

  // The managers; null outside initialisation. Page handlers use them on the
  // dispatch path, which runs only between Initialize and Uninitialize.
  LiveCaptureManager* live_capture_manager() { return live_capture_manager_.get(); }
  LivePlayerManager* live_player_manager() { return live_player_manager_.get(); }
  RtcCaptureManager* rtc_capture_manager() { return rtc_capture_manager_.get(); }
  RtcPlayerManager* rtc_player_manager() { return rtc_player_manager_.get(); }
  // The managers for a page call on any thread: held by the caller until it
  // is done, so a DestroyEngine meanwhile never frees one in use. Null
  // outside initialisation.
  std::shared_ptr<LiveCaptureManager> LiveCaptureManagerInUse();
  std::shared_ptr<LivePlayerManager> LivePlayerManagerInUse();
  std::shared_ptr<RtcCaptureManager> RtcCaptureManagerInUse();
  std::shared_ptr<RtcPlayerManager> RtcPlayerManagerInUse();

  // Guards the live capture manager against its release while the audio and
  // frame entries use it. Re-entrant: the RTC frame path holds it around the
  // audio entry, which takes it again.
  std::recursive_mutex& engine_lock() { return engine_lock_; }

  // The live capture manager's renderid lock for the camera pictures of both
  // capture managers' windows on the GUI thread; null outside
  // initialisation. The lock outlives every window.
  std::mutex* window_renderid_lock() { return window_renderid_lock_.load(); }

  // The names of the method table, in entry order.
  const std::vector<std::string>& method_names() const { return method_names_; }

  MediaStreamEngine();
  ~MediaStreamEngine();

 private:
  // Enters every page method, in the pages' order.
  void RegisterMethods();
  void Enter(const std::string& name, Handler handler);

  std::atomic<ExtensionContext*> context_{nullptr};
  std::map<std::string, Handler> methods_;
  std::vector<std::string> method_names_;
  std::recursive_mutex engine_lock_;
  std::shared_ptr<LiveCaptureManager> live_capture_manager_;  // written under engine_lock_
  std::shared_ptr<LivePlayerManager> live_player_manager_;    // written under engine_lock_
  std::shared_ptr<RtcCaptureManager> rtc_capture_manager_;  // written under engine_lock_
  std::shared_ptr<RtcPlayerManager> rtc_player_manager_;    // written under engine_lock_
  std::atomic<std::mutex*> window_renderid_lock_{nullptr};
};

// The audio data entry: (1, a1, a2, a4 / a2 / a3, a3, a4, 0, 0, a5) to the
// live capturers when a2 and a3 are not 0. Always 0.
int PushAudioToLiveCapturers(int a1, int a2, int a3, int a4, int a5);

// The whole text as JSON; false when it is not.
bool ParseJson(const std::string& text, Json::Value* value);
// jsoncpp's styled text: tab indentation and a newline at the end.
std::string StyledJson(const Json::Value& value);

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_MEDIA_STREAM_ENGINE_H_
