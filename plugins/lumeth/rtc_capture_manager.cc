/*
 * Creates, looks up, renames and closes the RTC capturers held in a table by id, plus one shared
 * capturer outside it. A creation holds the SDK, checks the parameters, the renderid and the
 * bound, makes the wrap and any window, and only then enters the result and answers the page with
 * it. DestroyCapturer and UnInit take entries out of the shared state under the locks and hand
 * them to CloseEntries once the locks are released. Lookups copy a shared_ptr under the table
 * lock, so a wrap stays alive for its caller even if another thread takes its entry out.
 */
#include "plugins/lumeth/rtc_capture_manager.h"

#include <utility>

#include <QPointer>
#include <QWidget>

#include <json/json.h>

#include "platform/base/shown_text.h"
#include "platform/gui_thread/gui_thread.h"
#include "plugins/lumeth/capture_windows.h"
#include "plugins/lumeth/media_ids.h"
#include "plugins/lumeth/media_stream_engine.h"
#include "plugins/lumeth/media_wrap.h"
#include "plugins/lumeth/page_params.h"
#include "plugins/lumeth/rtc_capture_windows.h"
#include "plugins/lumeth/rtc_capture_wrap.h"
#include "plugins/scaffold/method_answer.h"

namespace lumeth {
namespace {

constexpr char kManager[] = "RtcCaptureManager";

void Log(int level, const std::string& text) {
  MediaStreamEngine::GetInstance().Log(level, text);
}

}  // namespace

RtcCaptureManager::RtcCaptureManager() {
  Log(0, "[RtcCaptureManager::RtcCaptureManager]");
}

RtcCaptureManager::~RtcCaptureManager() {
  // Closes the capturers first, while the sink their frames go to is still in place.
  UnInit();
  // The sink goes with the manager.
  ReplaceRtcFrameSink(nullptr);
  Log(0, "[RtcCaptureManager::~RtcCaptureManager]");
}

// Null has two meanings, told apart by |no_camera|: true when the device list is empty, false when
// a wrap was made but has no capture object. CreateCapturer records an entry only for the first.
std::shared_ptr<RtcCaptureWrap> RtcCaptureManager::createCameraCapturer(const std::string& params,
                                                                        bool setdevice,
                                                                        bool page_delivery,
                                                                        bool* no_camera) {
  Log(0, "[RtcCaptureManager::createCameraCapturer] params: " + platform::base::ShownText(params));
  const RtcCaptureWrap::DeviceList cameras = RtcCaptureWrap::GetCameras();
  *no_camera = cameras.empty();
  if (cameras.empty()) {
    Log(0, "[RtcCaptureManager::createCameraCapturer] videoDevices.empty()");
    return nullptr;
  }
  std::shared_ptr<RtcCaptureWrap> wrap = RtcCaptureWrap::create(page_delivery, false);
  if (!wrap->capture())
    return nullptr;
  // Held through the set-up below. The returned pointer keeps the wrap, and so this mutex, alive
  // until the lock is released.
  std::lock_guard<std::mutex> op_lock(wrap->op_lock());
  // Without |setdevice| no camera is chosen here, but the camera configuration below is still
  // applied.
  if (setdevice)
    wrap->SetCameraDevice(cameras.front().first, nullptr);
  capture_entries::ApplyCameraConfig(wrap.get(), nullptr);
  return wrap;
}

// |with_camera| changes only the log text: the camera that goes with a screen is made separately
// by CreateCapturer.
std::shared_ptr<RtcCaptureWrap> RtcCaptureManager::createScreenCapturer(const std::string& params,
                                                                        bool with_camera) {
  Log(0, std::string(with_camera ? "[RtcCaptureManager::createScreenWithCameraCapturer] params: "
                                 : "[RtcCaptureManager::createScreenCapturer] params: ") +
             platform::base::ShownText(params));
  std::shared_ptr<RtcCaptureWrap> wrap = RtcCaptureWrap::create(true, true);
  if (!wrap->capture())
    return nullptr;
  std::lock_guard<std::mutex> op_lock(wrap->op_lock());
  wrap->SetPushVideoFrameType(2, nullptr);
  capture_entries::ApplyScreenConfig(wrap.get(), nullptr);
  return wrap;
}

// Looks at the shared capturer twice, because the wrap is made with no lock held: the first check
// avoids needless work, the second decides whose wrap is kept.
void RtcCaptureManager::CreateSharedCapturer() {
  Log(0, "[RtcCaptureManager::CreateCapturer] classType: 0");
  {
    std::lock_guard<std::mutex> lock(table_lock_);
    if (sharedCapture)
      return;
  }
  std::shared_ptr<RtcCaptureWrap> made = RtcCaptureWrap::create(true, false);
  std::shared_ptr<RtcCaptureWrap> loser;
  {
    std::lock_guard<std::mutex> lock(table_lock_);
    // The check and the assignment share one hold of the lock, so two racing calls cannot both
    // store a capturer, and none is stored once UnInit has set closed_.
    if (sharedCapture || closed_)
      loser = std::move(made);  // another call made it meanwhile, or shut down
    else
      sharedCapture = std::move(made);
  }
  // Destroyed only after the table lock is released, under the wrap's own operation lock. The
  // local pointer is its last owner here, as it never entered the shared state.
  if (loser) {
    std::lock_guard<std::mutex> op_lock(loser->op_lock());
    loser->Destroy(nullptr);
  }
}

// An unknown |source| falls through both branches and gives null with |no_camera| untouched, so
// the caller treats it as a failed creation and not as a missing camera.
std::shared_ptr<RtcCaptureWrap> RtcCaptureManager::MakeSourceCapturer(const std::string& params,
                                                                      const std::string& source,
                                                                      bool setdevice,
                                                                      bool* no_camera) {
  std::shared_ptr<RtcCaptureWrap> wrap;
  if (source == "camera") {
    wrap = createCameraCapturer(params, setdevice, true, no_camera);
    if (wrap)
      wrap->set_screen_content(false);
  } else if (source == "screen" || source == "screenWithCamera") {
    wrap = createScreenCapturer(params, source == "screenWithCamera");
    if (wrap)
      wrap->set_screen_content(true);
  }
  return wrap;
}

namespace {

// The id a creation takes: the restored one (the counter moves past it) or
// the next.
int TakeId(int restored_id) {
  // For example, 12 raises the counter and returns 12, while 0 or a negative value takes a fresh
  // id.
  if (restored_id <= 0)
    return NextMediaObjectId();
  RaiseMediaObjectId(restored_id);
  return restored_id;
}

}  // namespace

void RtcCaptureManager::CreateCapturer(const std::string& params,
                                       Callback* callback,
                                       int restored_id,
                                       int restored_camera_id) {
  Log(0, "[RtcCaptureManager::CreateCapturer] params: " + platform::base::ShownText(params));
  PageParams p(params);
  int class_type = 0;
  if (!p.Int("classType", &class_type)) {
    const std::string text = "[RtcCaptureManager::CreateCapturer],param error:classType:" + params;
    Log(0, text);
    return scaffold::AnswerFailure(callback, 2, text);
  }
  // Held until its objects are in the table or destroyed: the SDK may not go
  // meanwhile.
  const SdkCreation creation;
  if (!creation.entered())
    return scaffold::AnswerFailure(callback, scaffold::kNoEngine, "");
  // The shared capturer needs neither "source" nor "renderid", so this path leaves before they are
  // read.
  if (class_type != 1) {
    CreateSharedCapturer();
    return scaffold::AnswerSuccess(callback, "");
  }
  Json::Value role(Json::objectValue);
  role["userRole"] = 1;
  MediaWrap::GetInstance().SetUserRole(StyledJson(role), nullptr);
  std::string source, renderid;
  if (!(p.String("source", &source) && p.String("renderid", &renderid))) {
    const std::string text = "[RtcCaptureManager::CreateCapturer],param error:parram:" + params;
    Log(0, text);
    return scaffold::AnswerFailure(callback, 2, text);
  }
  // A renderid that already has an answer ends the call here, so a repeated creation makes no
  // second capturer. Two calls with a new renderid can both get past this point; EnterAndAnswer
  // settles which one is entered.
  if (capture_entries::AnswerExistingRenderId(renderid_lock_, renderIdAnswers, renderid, kManager,
                                              callback)) {
    return;
  }
  // size() takes table_lock_, which is not recursive, so the lock must not be held here. |place|
  // lives until the function returns, which is after the entries are in the table.
  const ObjectPlace place(bound_, [this] { return size(); });
  if (!place.taken()) {
    const std::string text = "[RtcCaptureManager::CreateCapturer],param error:more than " +
                             std::to_string(kMaxRtcCapturers) + " capturers";
    Log(0, text);
    return scaffold::AnswerFailure(callback, 2, text);
  }
  // Stays true unless the page sends a real boolean: "setdevice": false turns it off, while
  // "setdevice": 0 is ignored.
  bool setdevice = true;
  if (p.value().isMember("setdevice") && p.value()["setdevice"].isBool())
    setdevice = p.value()["setdevice"].asBool();
  RtcCaptureCreation made;
  made.source = source;
  // Taken before the capturer is made, because a failed creation needs the id too, for its answer
  // and for the entry below.
  made.id = TakeId(restored_id);
  bool no_camera = false;
  made.wrap = MakeSourceCapturer(params, source, setdevice, &no_camera);
  if (!made.wrap) {
    if (no_camera) {
      // Leaves an entry that has an id but no capturer. Later calls with this id then find it and
      // answer -1, as SetCaptureRenderId does, where an unknown id answers 2.
      std::lock_guard<std::mutex> lock(table_lock_);
      infoMap_[made.id].noCapturer = true;
    }
    return capture_entries::AnswerFailedCreation(made.id, kManager, callback);
  }
  made.wrap->set_id(made.id);
  made.wrap->set_class_type(1);
  const RtcCaptureWrap::DeviceList microphones = RtcCaptureWrap::GetMicrophones();
  // The first microphone listed is chosen, under the same |setdevice| switch as the camera. The
  // lock ends with this block; EnterAndAnswer takes the same one again and would deadlock if it
  // were still held.
  if (!microphones.empty() && setdevice) {
    std::lock_guard<std::mutex> op_lock(made.wrap->op_lock());
    made.wrap->SetAudioDevice(microphones.front().first, nullptr);
  }
  Json::Value answer(Json::objectValue);
  answer["ret"] = 0;
  answer["id"] = made.id;
  // Stays 0 when "endtype" is missing or not an integer.
  int end_type = 0;
  if (p.value().isMember("endtype") && p.value()["endtype"].isInt())
    end_type = p.value()["endtype"].asInt();

  // The camera of a screen with camera and the window are made before the
  // entries enter the table, so no other call reaches a capturer whose
  // window is still being made.
  if (source == "screenWithCamera") {
    made.camera_id = TakeId(restored_camera_id);
    // A missing camera does not fail the creation: the screen goes on alone, |camera_missing|
    // keeps the reason, and the page still receives the camera_id. With ids 12 and 13 the answer
    // holds ret 0, id 12 and camera_id 13.
    made.camera = createCameraCapturer(params, setdevice, false, &made.camera_missing);
    if (made.camera)
      made.camera->set_id(made.camera_id);
    answer["camera_id"] = made.camera_id;
  }
  if (source == "screen" || source == "screenWithCamera") {
    // May be null, and then the capturer is entered without a window.
    made.widget = MakeRtcScreenCaptureWidget(end_type, made.wrap, made.camera);
    if (!made.widget)
      Log(0, "[RtcCaptureManager::CreateCapturer] no display: the capturer has no window");
  }
  EnterAndAnswer(made, renderid, StyledJson(answer), callback);
}

void RtcCaptureManager::EnterAndAnswer(const RtcCaptureCreation& made,
                                       const std::string& renderid,
                                       const std::string& text,
                                       Callback* callback) {
  {
    // The wrap gets its renderid before it can be found in the table. The lock is dropped before
    // EnterCreation, which works with the renderid and table locks.
    std::lock_guard<std::mutex> op_lock(made.wrap->op_lock());
    made.wrap->SetRenderID(renderid, nullptr);
    made.wrap->SetDegradationPreference(0, nullptr);
  }
  std::string raced;
  const capture_entries::Entered entered =
      capture_entries::EnterCreation(renderid_lock_, &renderIdAnswers, table_lock_, &infoMap_,
                                     closed_, renderid, text, made, &raced);
  // What was made belongs to this call alone, so it is packed into entries and closed the same way
  // as destroyed ones before the page is answered.
  if (entered != capture_entries::Entered::kEntered) {
    std::vector<RtcCaptureInfo> entries =
        capture_entries::CreatedEntries<RtcCaptureInfo>(made.widget, made.wrap, made.camera);
    CloseEntries(&entries, false);
    return capture_entries::AnswerUnentered(entered, raced, kManager, callback);
  }
  Log(0, "[RtcCaptureManager::CreateCapturer] ret_params_str: " + text);
  scaffold::AnswerSuccess(callback, text);
}

// Supplies the wrap call for each step, while CloseCaptureEntries decides when each step runs. The
// callbacks are null because the page gets its single answer from the caller. |at_shutdown| is
// true only from UnInit.
void RtcCaptureManager::CloseEntries(std::vector<RtcCaptureInfo>* entries, bool at_shutdown) {
  using capture_entries::CloseStep;
  capture_entries::CloseCaptureEntries(
      entries, at_shutdown, kManager, [](RtcCaptureWrap& capture, CloseStep step) {
        switch (step) {
          case CloseStep::kStopPreview:
            capture.StopPreview(nullptr);
            break;
          case CloseStep::kStopPush:
            capture.StopPush(nullptr);
            break;
          case CloseStep::kDestroy:
            capture.Destroy(nullptr);
            break;
        }
      });
}

// Once the parameters are read, the answer is a success whether or not an entry was found, so
// destroying the same capturer twice is no error for the page.
void RtcCaptureManager::DestroyCapturer(const std::string& params, Callback* callback) {
  Log(0, "[RtcCaptureManager::DestroyCapturer] params: " + platform::base::ShownText(params));
  PageParams p(params);
  int class_type = 0;
  if (!p.Int("classType", &class_type)) {
    const std::string text = "[MediaStreamEngine::OnCallMethod_DestroyLiveCapture] error";
    Log(0, text);
    return scaffold::AnswerFailure(callback, 2, text);
  }
  const int id = p.LooseInt("id");
  Log(0, "[MediaStreamEngine::DestroyCapturer] id: " + std::to_string(id));
  std::vector<RtcCaptureInfo> entries;
  if (class_type != 1) {
    {
      std::lock_guard<std::mutex> lock(table_lock_);
      // Moved out under the lock, so later calls find no shared capturer while this one is closed
      // below without the lock.
      if (sharedCapture) {
        entries.emplace_back();
        entries.back().capture = std::move(sharedCapture);
        sharedCapture.reset();
      }
    }
    CloseEntries(&entries, false);
    return scaffold::AnswerSuccess(callback, "");
  }
  const bool with_camera = p.value().isMember("camera_id") && p.value()["camera_id"].isInt();
  int camera_id = 0;
  if (with_camera) {
    camera_id = p.value()["camera_id"].asInt();
    Log(0, "[MediaStreamEngine::OnCallMethod_DestroyLiveCapture] camera_id: " +
               std::to_string(camera_id));
  }
  // A non-number "id" reads 0, which names no capturer: nothing goes.
  if (p.value().isMember("id") && p.value()["id"].isInt()) {
    // Both locks are needed because the entry and the answer stored for its renderid go together.
    // Otherwise a creation with that renderid could be answered with an id that is gone.
    std::lock_guard<std::mutex> renderid_lock(renderid_lock_);
    std::lock_guard<std::mutex> table_lock(table_lock_);
    capture_entries::TakeOutEntry(&infoMap_, &renderIdAnswers, id, &entries);
  }
  // No renderid answers are passed, and so no renderid lock is taken: CreateCapturer names only
  // the main capturer by renderid, never the camera beside it.
  if (with_camera) {
    std::lock_guard<std::mutex> table_lock(table_lock_);
    capture_entries::TakeOutEntry(&infoMap_, nullptr, camera_id, &entries);
  }
  // Must come before the closing: a camera destroyed by its id may still be used by a screen
  // window that remains in the table. Both locks are released by now, as the helper is given
  // table_lock_ to use itself.
  ReleaseFromOpenWindows(entries);
  CloseEntries(&entries, false);
  scaffold::AnswerSuccess(callback, "");
}

void RtcCaptureManager::ReleaseFromOpenWindows(const std::vector<RtcCaptureInfo>& entries) {
  capture_entries::ReleaseFromOpenWindows(table_lock_, infoMap_, entries);
}

// Renames a capturer in two places: the stored creation answer, for a table capturer, and then the
// wrap itself.
void RtcCaptureManager::SetCaptureRenderId(const std::string& params, Callback* callback) {
  Log(0, "[RtcCaptureManager::SetCaptureRenderId] params: " + platform::base::ShownText(params));
  PageParams p(params);
  int class_type = 0;
  std::string renderid;
  if (!(p.Int("classType", &class_type) && p.String("renderid", &renderid))) {
    const std::string text = "[RtcCaptureManager::SetCaptureRenderId] param error";
    Log(3, text);
    return scaffold::AnswerFailure(callback, 2, text);
  }
  const int id = p.LooseInt("id");
  Log(0, "[MediaStreamEngine::SetCaptureRenderId] id: " + std::to_string(id));
  std::shared_ptr<RtcCaptureWrap> wrap;
  if (class_type == 1) {
    std::lock_guard<std::mutex> renderid_lock(renderid_lock_);
    std::lock_guard<std::mutex> table_lock(table_lock_);
    auto it = infoMap_.find(id);
    if (it == infoMap_.end()) {
      const std::string text = "[RtcCaptureManager::SetCaptureRenderId] capture not found";
      Log(3, text);
      return scaffold::AnswerFailure(callback, 2, text);
    }
    // The id is known but has no usable capturer, which answers -1 and not the parameter error of
    // an unknown id.
    if (!it->second.capture || it->second.noCapturer)
      return scaffold::AnswerFailure(callback, -1, "");
    wrap = it->second.capture;
    // Reads the old name from the wrap, so it must run before SetRenderID below. After a change
    // from "a" to "b", the stored answer is found under "b".
    capture_entries::MoveRenderIdAnswer(&renderIdAnswers, wrap->renderid(), renderid);
  } else {
    // The shared capturer has no stored creation answer, so the renderid lock is not needed.
    std::lock_guard<std::mutex> table_lock(table_lock_);
    wrap = sharedCapture;
    if (!wrap)
      return scaffold::AnswerFailure(callback, -1, "");
  }
  // Taken only after the manager's locks are released, so a long operation on one capturer does
  // not hold up calls for others.
  std::lock_guard<std::mutex> op_lock(wrap->op_lock());
  wrap->SetRenderID(renderid, callback);
}

void RtcCaptureManager::SetFrameSink(RtcFrameSink sink) {
  ReplaceRtcFrameSink(std::make_shared<const RtcFrameSink>(std::move(sink)));
}

void RtcCaptureManager::UnInit() {
  std::vector<RtcCaptureInfo> entries;
  {
    std::lock_guard<std::mutex> table_lock(table_lock_);
    // Set in the same hold of the lock that empties the shared state. A creation that finishes
    // earlier is taken out here, and one that finishes later sees the flag and gives its objects
    // back.
    closed_ = true;
    if (sharedCapture) {
      entries.emplace_back();
      entries.back().capture = std::move(sharedCapture);
      sharedCapture.reset();
    }
    capture_entries::TakeAllEntries(&infoMap_, kManager, &entries);
  }
  // Runs without the table lock, since closing windows waits for the GUI thread.
  CloseEntries(&entries, true);
}

// True with a null |usable| means the id exists but has no usable capturer. SetPreViewMirror and
// SetWaterMark rely on this to answer -1 for that case and 2 for an unknown id.
bool RtcCaptureManager::Lookup(int id, std::shared_ptr<RtcCaptureWrap>* usable) const {
  return capture_entries::LookupEntry(table_lock_, infoMap_, id, usable);
}

// Drops Lookup's result, so an unknown id and an entry without a usable capturer both give null.
std::shared_ptr<RtcCaptureWrap> RtcCaptureManager::Find(int id) const {
  std::shared_ptr<RtcCaptureWrap> usable;
  Lookup(id, &usable);
  return usable;
}

std::shared_ptr<RtcCaptureWrap> RtcCaptureManager::shared_capturer() const {
  std::lock_guard<std::mutex> lock(table_lock_);
  return sharedCapture;
}

bool RtcCaptureManager::IsSharedCapturerActive() const {
  // Works on a copy, so the table lock is already free when the wrap is asked.
  std::shared_ptr<RtcCaptureWrap> shared = shared_capturer();
  return !shared || shared->IsExtensionActive();
}

// Collects the wraps under the lock and calls them after releasing it. The copied pointers keep
// each wrap alive if a destroy runs meanwhile, and entries without a capturer are skipped.
void RtcCaptureManager::ClearAudioEntries() {
  std::vector<std::shared_ptr<RtcCaptureWrap>> wraps;
  {
    std::lock_guard<std::mutex> lock(table_lock_);
    if (sharedCapture)
      wraps.push_back(sharedCapture);
    for (const auto& entry : infoMap_) {
      if (entry.second.capture)
        wraps.push_back(entry.second.capture);
    }
  }
  for (const auto& wrap : wraps)
    wrap->ClearAudioEntry();
}

// Counts entries, including those left by a creation that found no camera, but not the shared
// capturer. CreateCapturer measures its bound with this number.
size_t RtcCaptureManager::size() const {
  std::lock_guard<std::mutex> lock(table_lock_);
  return infoMap_.size();
}

QWidget* RtcCaptureManager::WidgetOf(int id) const {
  return capture_entries::WidgetOfEntry(table_lock_, infoMap_, id);
}

}  // namespace lumeth
