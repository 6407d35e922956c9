/*
 * Creates, finds and closes live capturers and feeds them external video and audio. A table maps
 * ids to capturers and their windows under table_lock_, and a second map keeps the answers given
 * per render id under renderid_lock_; where this code takes both, renderid_lock_ comes first. A
 * creation builds its capturer, camera and window outside the table, then enters them together or
 * closes them all. Removal works the other way round: entries leave the table under the locks and
 * are closed after these are released. Shutdown also sets closed_, which is consulted when a
 * creation enters.
 */
#include "plugins/lumeth/live_capture_manager.h"

#include <cstdio>
#include <utility>

#include <QPointer>

#include <json/json.h>

#include "platform/base/shown_text.h"
#include "platform/gui_thread/gui_thread.h"

#include "plugins/lumeth/capture_windows.h"
#include "plugins/lumeth/live_capture_manager_common.h"
#include "plugins/lumeth/live_capture_wrap.h"
#include "plugins/lumeth/live_screen_capture_widget.h"
#include "plugins/lumeth/media_config.h"
#include "plugins/lumeth/media_ids.h"
#include "plugins/lumeth/media_wrap.h"
#include "plugins/lumeth/page_params.h"

namespace lumeth {

using namespace capture_manager;

LiveCaptureManager::LiveCaptureManager() {
  Log(0, "[LiveCaptureManager::LiveCaptureManager]");
}

LiveCaptureManager::~LiveCaptureManager() {
  // Closes what the table still holds, so an owner that never called UnInit does not leave
  // capturers behind.
  UnInit();
  Log(0, "[LiveCaptureManager::~LiveCaptureManager]");
}

// Returns null in two cases that the caller must tell apart: with *no_camera true the device list
// was empty, with false the capturer came without a capture object. The standalone flag is true
// for a camera made on its own and false for the camera of a screen.
std::shared_ptr<LiveCaptureWrap> LiveCaptureManager::createCameraCapturer(const std::string& params,
                                                                          bool setdevice,
                                                                          bool standalone,
                                                                          bool* no_camera) {
  Log(0, "[LiveCaptureManager::createCameraCapturer] params: " + platform::base::ShownText(params));
  const LiveCaptureWrap::DeviceList cameras = LiveCaptureWrap::GetVideoDevice();
  *no_camera = cameras.empty();
  if (cameras.empty()) {
    Log(0, "[LiveCaptureManager::createCameraCapturer] videoDevices.empty()");
    return nullptr;
  }
  std::shared_ptr<LiveCaptureWrap> wrap = LiveCapture::create(standalone, false);
  if (!wrap->capture())
    return nullptr;
  // Declared after wrap so that it is released first on the way out. The returned pointer keeps
  // the capturer, and with it this mutex, alive until then.
  std::lock_guard<std::mutex> op_lock(wrap->op_lock());
  // The first listed camera is the default, and front() is valid because an empty list has already
  // returned. With setdevice false no device is chosen here, but the camera configuration is still
  // applied.
  if (setdevice)
    wrap->SetVideoDevice(cameras.front().first);
  capture_entries::ApplyCameraConfig(wrap.get());
  return wrap;
}

// Makes only the screen part. Here with_camera affects nothing but the log text; the camera itself
// is made later by MakeScreenCamera.
std::shared_ptr<LiveCaptureWrap> LiveCaptureManager::createScreenCapturer(const std::string& params,
                                                                          bool with_camera) {
  Log(0, std::string(with_camera ? "[LiveCaptureManager::createScreenWithCameraCapturer] params: "
                                 : "[LiveCaptureManager::createScreenCapturer] params: ") +
             platform::base::ShownText(params));
  std::shared_ptr<LiveCaptureWrap> wrap = LiveCapture::create(true, true);
  if (!wrap->capture())
    return nullptr;
  std::lock_guard<std::mutex> op_lock(wrap->op_lock());
  wrap->SetPushVideoFrameType(1);
  // This block only writes a log line, for example "x:2 y:2 w:1920 h:1080" for a configured screen
  // of 1920 by 1080. snprintf cuts the text to the buffer and always ends it with a zero byte.
  if (with_camera && capture_entries::HasScreenConfig()) {
    const MediaConfig& config = MediaConfig::Instance();
    char line[1024];
    snprintf(line, sizeof(line), "createScreenWithCameraCapturer [SetScope] ==> x:%d y:%d w:%d h:%d",
             2, 2, config.screenWidth(), config.screenHeight());
    Log(0, line);
  }
  capture_entries::ApplyScreenConfig(wrap.get());
  return wrap;
}

// Turns the page's source name into a capturer and marks it as screen or not. A name other than
// the three handled here returns null and leaves *no_camera as it was, so the caller answers a
// plain failed creation.
std::shared_ptr<LiveCaptureWrap> LiveCaptureManager::MakeSourceCapturer(const std::string& params,
                                                                        const PageParams& p,
                                                                        const std::string& source,
                                                                        bool setdevice,
                                                                        bool* no_camera) {
  std::shared_ptr<LiveCaptureWrap> wrap;
  if (source == "camera") {
    wrap = createCameraCapturer(params, setdevice, true, no_camera);
    if (wrap)
      wrap->set_screen(false);
  } else if (source == "screen" || source == "screenWithCamera") {
    wrap = createScreenCapturer(params, source == "screenWithCamera");
    if (wrap) {
      wrap->set_screen(true);
      // A value that is not a boolean is ignored. The flag has to be set this early because
      // CreateCapturer asks IsFromExternalSource afterwards to decide whether a window is made.
      if (p.Has("is_from_ext") && p.value()["is_from_ext"].isBool())
        wrap->SetFromExternalSource(p.value()["is_from_ext"].asBool());
    }
  }
  return wrap;
}

void LiveCaptureManager::MakeScreenCamera(const std::string& params,
                                          bool setdevice,
                                          int restored_camera_id,
                                          CaptureCreation* made) {
  // Zero asks for a new id. For a screen restored as 7 without a recorded camera id,
  // CreateCapturer passes 8, and that id is used as given.
  if (restored_camera_id != 0) {
    made->camera_id = restored_camera_id;
    RaiseMediaObjectId(made->camera_id);
  } else {
    made->camera_id = NextMediaObjectId();
  }
  // A camera that cannot be made does not fail the screen. The id is already assigned, and
  // camera_missing records whether the reason was an empty device list.
  made->camera = createCameraCapturer(params, setdevice, false, &made->camera_missing);
  if (made->camera) {
    made->camera->set_id(made->camera_id);
    made->camera->set_screen(false);
  }
}

// Runs in a fixed order: parameters, a repeated render id, a free place, the SDK, the capturer,
// its camera and window, then the entry and the answer. Each early return happens before anything
// is in the table, except for a missing camera, which leaves a marked entry. A nonzero restored_id
// recreates a capturer under its former id.
void LiveCaptureManager::CreateCapturer(const std::string& params,
                                        Callback* callback,
                                        int restored_id,
                                        int window_state,
                                        int screen_index,
                                        int restored_camera_id) {
  Log(0, "[LiveCaptureManager::CreateCapturer] params: " + platform::base::ShownText(params));
  PageParams p(params);
  std::string source, renderid;
  if (!(p.String("source", &source) && p.String("renderid", &renderid)))
    return Fail(callback, 2, "[LiveCaptureManager::CreateCapturer],param error:parram:" + params, 0);
  // A render id that was answered before gets its answer here, so a page that repeats its request
  // does not create a second capturer or use up a place.
  if (capture_entries::AnswerExistingRenderId(renderid_lock_, renderIdAnswers, renderid, kManager,
                                              callback)) {
    return;
  }
  // Stays in scope until the method returns, so the place is held through the whole creation. The
  // lambda calls size(), which locks table_lock_, so this must not run with that lock held.
  const ObjectPlace place(bound_, [this] { return size(); });
  if (!place.taken()) {
    return Fail(callback, 2,
                "[LiveCaptureManager::CreateCapturer],param error:more than " +
                    std::to_string(kMaxLiveCapturers) + " capturers",
                0);
  }
  // Held until its objects are in the table or destroyed: the SDK may not go
  // meanwhile.
  const SdkCreation creation;
  if (!creation.entered())
    return scaffold::AnswerFailure(callback, scaffold::kNoEngine, "");
  // Default devices are chosen unless the page sends a boolean false. A value of another type,
  // such as the number 0, leaves this true.
  bool setdevice = true;
  if (p.Has("setdevice") && p.value()["setdevice"].isBool())
    setdevice = p.value()["setdevice"].asBool();
  CaptureCreation made;
  made.source = source;
  // The id is settled before the capturer is made, so a failed creation can still name it in its
  // answer.
  if (restored_id != 0) {
    made.id = restored_id;
    RaiseMediaObjectId(restored_id);
  } else {
    made.id = NextMediaObjectId();
  }
  bool no_camera = false;
  made.wrap = MakeSourceCapturer(params, p, source, setdevice, &no_camera);
  if (!made.wrap) {
    if (no_camera) {
      // The id stays in the table, marked as having no capturer.
      std::lock_guard<std::mutex> lock(table_lock_);
      // The entry has no capturer but still counts in size(), and therefore towards the limit on
      // capturers, until it is taken out.
      CaptureInfo& entry = infoMap_[made.id];
      entry.source = source;
      entry.noCapturer = true;
    }
    return capture_entries::AnswerFailedCreation(made.id, kManager, callback);
  }
  made.wrap->set_id(made.id);
  // Done for screens as well as cameras. Both conditions are needed: front() on an empty list is
  // undefined, and setdevice false leaves the choice of microphone to the page.
  const LiveCaptureWrap::DeviceList microphones = LiveCaptureWrap::GetAudioDevice();
  if (!microphones.empty() && setdevice) {
    std::lock_guard<std::mutex> op_lock(made.wrap->op_lock());
    made.wrap->SetAudioDevice(microphones.front().first);
  }
  Json::Value answer(Json::objectValue);
  answer["ret"] = 0;
  answer["id"] = made.id;
  int end_type = 0;
  // An "endtype" that is missing or not an integer leaves 0, which is what the window then
  // receives.
  if (p.Has("endtype") && p.value()["endtype"].isInt())
    end_type = p.value()["endtype"].asInt();

  // The camera of a screen with camera, and the window: both are made before
  // the entries enter the table, so no other call reaches a capturer whose
  // window is still being made.
  if (source == "screenWithCamera") {
    // A record without the camera's id (an older store) takes the one after
    // the screen's, where a creation alone puts it.
    MakeScreenCamera(params, setdevice,
                     restored_camera_id != 0 ? restored_camera_id
                                             : (restored_id != 0 ? restored_id + 1 : 0),
                     &made);
    // Answered even if the camera could not be made, since its id was assigned before the attempt.
    answer["camera_id"] = made.camera_id;
  }
  // A screen with camera gets a window in either case, while a plain screen gets one only when its
  // frames are not external. A camera source gets none.
  if (source == "screenWithCamera" || (source == "screen" && !made.wrap->IsFromExternalSource())) {
    made.widget =
        MakeScreenCaptureWidget(end_type, made.wrap, made.camera, window_state, screen_index);
    // A missing window is logged and not treated as a failure: the capturer still enters the table
    // and the page gets its id.
    if (!made.widget)
      Log(0, "[LiveCaptureManager::CreateCapturer] no display: the capturer has no window");
  }
  EnterAndAnswer(made, renderid, StyledJson(answer), restored_id > 0, callback);
}

void LiveCaptureManager::EnterAndAnswer(const CaptureCreation& made,
                                        const std::string& renderid,
                                        const std::string& text,
                                        bool restored,
                                        Callback* callback) {
  // Set before the capturer enters the table, because SetCaptureRenderId reads the old render id
  // from any capturer it finds there.
  made.wrap->SetRenderId(renderid);
  std::string raced;
  // Entering can fail after all the work is done, for instance when another creation with the same
  // render id got in first; its answer then comes back in raced.
  const capture_entries::Entered entered =
      capture_entries::EnterCreation(renderid_lock_, &renderIdAnswers, table_lock_, &infoMap_,
                                     closed_, renderid, text, made, &raced);
  if (entered != capture_entries::Entered::kEntered) {
    // The objects are wrapped as table entries only so that CloseEntries can take them down in the
    // same way as a normal removal. They were never in the table, so nothing has to be taken out.
    std::vector<CaptureInfo> entries =
        capture_entries::CreatedEntries<CaptureInfo>(made.widget, made.wrap, made.camera);
    CloseEntries(&entries, false);
    return capture_entries::AnswerUnentered(entered, raced, kManager, callback);
  }
  if (restored)
    Log(0, "[LiveCaptureManager::CreateCapturer] recovery extension ret_params_str: " + text);
  Log(0, "[LiveCaptureManager::CreateCapturer] ret_params_str: " + text);
  Log(0, "[LiveCaptureWrap::SetRenderId]");
  scaffold::AnswerSuccess(callback, text);
}

// The shared closing routine decides the order and the thread of the steps; this method only maps
// each step to the capturer's own method. UnInit passes at_shutdown as true, the other callers
// false. The entries must already be out of the table.
void LiveCaptureManager::CloseEntries(std::vector<CaptureInfo>* entries, bool at_shutdown) {
  using capture_entries::CloseStep;
  capture_entries::CloseCaptureEntries(
      entries, at_shutdown, kManager, [](LiveCaptureWrap& capture, CloseStep step) {
        switch (step) {
          case CloseStep::kStopPreview:
            capture.PreviewStop();
            break;
          case CloseStep::kStopPush:
            capture.PushStop();
            break;
          case CloseStep::kDestroy:
            capture.Destroy();
            break;
        }
      });
}

void LiveCaptureManager::DestroyCapturer(const std::string& params, Callback* callback) {
  Log(0, "[LiveCaptureManager::DestroyCapturer] params: " + platform::base::ShownText(params));
  PageParams p(params);
  int id = 0;
  if (!p.Int("id", &id))
    return Fail(callback, 2, "[MediaStreamEngine::OnCallMethod_DestroyLiveCapture] id: error", 0);
  Log(0, "[MediaStreamEngine::OnCallMethod_DestroyLiveCapture] id: " + std::to_string(id));
  int camera_id = 0;
  // The camera of a screen is removed only if the page names it with an integer "camera_id".
  // Otherwise it stays in the table under its own id.
  const bool with_camera = p.Has("camera_id") && p.value()["camera_id"].isInt();
  if (with_camera) {
    camera_id = p.value()["camera_id"].asInt();
    Log(0, "[MediaStreamEngine::OnCallMethod_DestroyLiveCapture] camera_id: " +
               std::to_string(camera_id));
  }
  // Lives outside the locked block, so the capturers taken out survive the unlocking and are
  // closed with neither lock held.
  std::vector<CaptureInfo> entries;
  {
    // Both locks are held across the two removals, so no other holder of them sees the screen gone
    // while its camera is still listed.
    std::lock_guard<std::mutex> renderid_lock(renderid_lock_);
    std::lock_guard<std::mutex> table_lock(table_lock_);
    capture_entries::TakeOutEntry(&infoMap_, &renderIdAnswers, id, &entries);
    if (with_camera)
      capture_entries::TakeOutEntry(&infoMap_, nullptr, camera_id, &entries);
  }
  // Comes before the closing, while the capturers still exist, and after the block above, because
  // it is given table_lock_ and the mutex cannot be locked twice by one thread.
  ReleaseFromOpenWindows(entries);
  CloseEntries(&entries, false);
  // Success is answered even for an id that was not in the table, so a repeated destroy does no
  // harm to the page.
  scaffold::AnswerSuccess(callback, "");
}

void LiveCaptureManager::ReleaseFromOpenWindows(const std::vector<CaptureInfo>& entries) {
  capture_entries::ReleaseFromOpenWindows(table_lock_, infoMap_, entries);
}

void LiveCaptureManager::SetCaptureRenderId(const std::string& params, Callback* callback) {
  const std::string op = "SetCaptureRenderId";
  Log(0, kPrefix + op + "] params: " + platform::base::ShownText(params));
  PageParams p(params);
  int id = 0;
  std::string renderid;
  if (!(p.Int("id", &id) && p.String("renderid", &renderid)))
    return Fail(callback, 2, ParamError(op));
  // Only an unknown id is reported as not found. An entry without a capturer sets this too, so the
  // page gets success although there is no render id to change.
  bool found = false;
  {
    std::lock_guard<std::mutex> renderid_lock(renderid_lock_);
    std::lock_guard<std::mutex> table_lock(table_lock_);
    auto it = infoMap_.find(id);
    if (it != infoMap_.end()) {
      found = true;
      const CaptureInfo& entry = it->second;
      if (entry.capture && !entry.noCapturer) {
        // Must come before SetRenderId, which overwrites the old id needed here. When "a" changes
        // to "b", the stored answer moves from "a" to "b", and a later creation with "b" can find
        // it.
        capture_entries::MoveRenderIdAnswer(&renderIdAnswers, entry.capture->renderid(), renderid);
        Log(0, "[LiveCaptureWrap::SetRenderId]");
        entry.capture->SetRenderId(renderid);
      }
    }
  }
  if (!found)
    return Fail(callback, 2, NotFound(op));
  scaffold::AnswerSuccess(callback, "");
}

void LiveCaptureManager::UnInit() {
  std::vector<CaptureInfo> entries;
  {
    std::lock_guard<std::mutex> table_lock(table_lock_);
    // Set in the same hold of the lock that empties the table, so a creation that takes the lock
    // afterwards meets a closed manager and not just an empty table.
    closed_ = true;
    capture_entries::TakeAllEntries(&infoMap_, kManager, &entries);
  }
  // Closing waits until the lock is released, because capturers and windows may need time and
  // other calls may need the table.
  CloseEntries(&entries, true);
}

// The return value says whether the id is in the table, and *usable whether there is a capturer to
// work with. True with a null pointer is a normal outcome, for example after a creation that found
// no camera.
bool LiveCaptureManager::Lookup(int id, std::shared_ptr<LiveCaptureWrap>* usable) const {
  return capture_entries::LookupEntry(table_lock_, infoMap_, id, usable);
}

// Merges the two outcomes of Lookup: null means either an unknown id or an id without a capturer.
// Callers that must answer these differently use Lookup.
std::shared_ptr<LiveCaptureWrap> LiveCaptureManager::Find(int id) const {
  std::shared_ptr<LiveCaptureWrap> usable;
  Lookup(id, &usable);
  return usable;
}

LiveScreenCaptureWidget* LiveCaptureManager::WidgetOf(int id) const {
  return capture_entries::WidgetOfEntry(table_lock_, infoMap_, id);
}

// Counts all entries, including those marked as having no capturer. It takes table_lock_ itself,
// so a caller must not hold it.
size_t LiveCaptureManager::size() const {
  std::lock_guard<std::mutex> lock(table_lock_);
  return infoMap_.size();
}

// An empty table counts as alive, and entries without a capturer are passed over, so neither makes
// the result false.
bool LiveCaptureManager::IsAllAlive() const {
  // The pointers are copied under the lock and asked after it is released. A slow answer from one
  // capturer then does not hold up the table, and a capturer removed meanwhile stays valid until
  // the loop ends.
  std::vector<std::shared_ptr<LiveCaptureWrap>> wraps;
  {
    std::lock_guard<std::mutex> lock(table_lock_);
    for (const auto& entry : infoMap_) {
      if (entry.second.capture)
        wraps.push_back(entry.second.capture);
    }
  }
  for (const auto& wrap : wraps) {
    if (!wrap->IsExtensionActive())
      return false;
  }
  return true;
}

// Returns owning copies, so both push methods can deliver frames without the table lock while
// other calls add or remove capturers.
std::vector<std::shared_ptr<LiveCaptureWrap>> LiveCaptureManager::ExternalSourceWraps() const {
  std::vector<std::shared_ptr<LiveCaptureWrap>> wraps;
  std::lock_guard<std::mutex> lock(table_lock_);
  for (const auto& entry : infoMap_) {
    if (entry.second.capture && entry.second.capture->IsFromExternalSource())
      wraps.push_back(entry.second.capture);
  }
  return wraps;
}

void LiveCaptureManager::PushExternalVideo(const uint8_t* y,
                                           const uint8_t* u,
                                           const uint8_t* v,
                                           int y_stride,
                                           int u_stride,
                                           int v_stride,
                                           int width,
                                           int height) {
  // The same plane pointers go to each capturer in turn on the calling thread, so the caller has
  // to keep the buffers valid until this returns.
  for (const auto& wrap : ExternalSourceWraps())
    wrap->OnExternalVideoFrame(y, u, v, y_stride, u_stride, v_stride, width, height);
}

void LiveCaptureManager::PushExternalAudio(int a1,
                                           int a2,
                                           int a3,
                                           int a4,
                                           int a5,
                                           int a6,
                                           int a7,
                                           int a8,
                                           int a9) {
  // The braces zero all fields first, so those not set below are 0 and not leftover memory.
  VantorMediaSdk::MediaFrame record{};
  record.mediaType = VantorMediaSdk::MediaAudioCapture;
  record.reserved4 = 1;
  record.reserved5 = 1;
  // Keeps the order of the arguments: a1 lands in audio[0] and a9 in audio[8]. The record is
  // filled once and then given unchanged to each external capturer.
  const int values[9] = {a1, a2, a3, a4, a5, a6, a7, a8, a9};
  for (int i = 0; i < 9; ++i)
    record.audio[i] = values[i];
  for (const auto& wrap : ExternalSourceWraps())
    wrap->PushExternalAudioFrame(record);
}

}  // namespace lumeth
