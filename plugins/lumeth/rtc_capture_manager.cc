#include "plugins/lumeth/rtc_capture_manager.h"

#include <utility>

#include <QPointer>
#include <QWidget>

#include <json/json.h>

#include "platform/gui_thread/gui_thread.h"
#include "plugins/lumeth/capture_windows.h"
#include "plugins/lumeth/media_config.h"
#include "plugins/lumeth/media_ids.h"
#include "plugins/lumeth/media_stream_engine.h"
#include "plugins/lumeth/media_wrap.h"
#include "plugins/lumeth/page_params.h"
#include "plugins/lumeth/rtc_capture_windows.h"
#include "plugins/lumeth/rtc_capture_wrap.h"
#include "plugins/scaffold/method_answer.h"

namespace lumeth {
namespace {

void Log(int level, const std::string& text) {
  MediaStreamEngine::GetInstance().Log(level, text);
}

// A value read without a type test: 0 when missing or not an int.
int LooseInt(const PageParams& p, const char* key) {
  const Json::Value& value = p.value();
  if (!value.isObject() || !value.isMember(key) || !value[key].isInt())
    return 0;
  return value[key].asInt();
}

}  // namespace

RtcCaptureManager::RtcCaptureManager() {
  Log(0, "[RtcCaptureManager::RtcCaptureManager]");
}

RtcCaptureManager::~RtcCaptureManager() {
  UnInit();
  // The sink goes with the manager.
  ReplaceRtcFrameSink(nullptr);
  Log(0, "[RtcCaptureManager::~RtcCaptureManager]");
}

std::shared_ptr<RtcCaptureWrap> RtcCaptureManager::createCameraCapturer(const std::string& params,
                                                                        bool setdevice,
                                                                        bool page_delivery,
                                                                        bool* no_camera) {
  Log(0, "[RtcCaptureManager::createCameraCapturer] params: " + params);
  const RtcCaptureWrap::DeviceList cameras = RtcCaptureWrap::GetCameras();
  *no_camera = cameras.empty();
  if (cameras.empty()) {
    Log(0, "[RtcCaptureManager::createCameraCapturer] videoDevices.empty()");
    return nullptr;
  }
  std::shared_ptr<RtcCaptureWrap> wrap = RtcCaptureWrap::create(page_delivery, false);
  if (!wrap->capture())
    return nullptr;
  std::lock_guard<std::mutex> op_lock(wrap->op_lock());
  if (setdevice)
    wrap->SetCameraDevice(cameras.front().first, nullptr);
  const MediaConfig& config = MediaConfig::Instance();
  if (config.cameraWidth() != -1 && config.cameraHeight() != -1 && config.cameraFps() != -1) {
    wrap->SetCameraParam(config.cameraCapWidth(), config.cameraCapHeight(), config.cameraCapFps(),
                         nullptr);
    wrap->SetEncodeParam(config.cameraWidth(), config.cameraHeight(), config.cameraFps(), nullptr);
  }
  if (config.cameraBitrate() != -1)
    wrap->SetBitRate(config.cameraBitrate(), nullptr);
  return wrap;
}

std::shared_ptr<RtcCaptureWrap> RtcCaptureManager::createScreenCapturer(const std::string& params,
                                                                        bool with_camera) {
  Log(0, std::string(with_camera ? "[RtcCaptureManager::createScreenWithCameraCapturer] params: "
                                 : "[RtcCaptureManager::createScreenCapturer] params: ") +
             params);
  std::shared_ptr<RtcCaptureWrap> wrap = RtcCaptureWrap::create(true, true);
  if (!wrap->capture())
    return nullptr;
  std::lock_guard<std::mutex> op_lock(wrap->op_lock());
  wrap->SetPushVideoFrameType(2, nullptr);
  const MediaConfig& config = MediaConfig::Instance();
  const int width = config.screenWidth(), height = config.screenHeight(), fps = config.screenFps();
  if (width != -1 && height != -1 && fps != -1) {
    wrap->SetScope(2, 2, width, height, fps, nullptr);
    wrap->SetEncodeParam(width, height, fps, nullptr);
  }
  if (config.screenBitrate() != -1)
    wrap->SetBitRate(config.screenBitrate(), nullptr);
  return wrap;
}

void RtcCaptureManager::CreateCapturer(const std::string& params, Callback* callback) {
  Log(0, "[RtcCaptureManager::CreateCapturer] params: " + params);
  PageParams p(params);
  int class_type = 0;
  if (!p.Int("classType", &class_type)) {
    const std::string text = "[RtcCaptureManager::CreateCapturer],param error:classType:" + params;
    Log(0, text);
    return scaffold::AnswerFailure(callback, 2, text);
  }
  if (class_type != 1) {
    Log(0, "[RtcCaptureManager::CreateCapturer] classType: 0");
    bool make = false;
    {
      std::lock_guard<std::mutex> lock(table_lock_);
      make = !sharedCapture;
    }
    if (make) {
      std::shared_ptr<RtcCaptureWrap> made = RtcCaptureWrap::create(true, false);
      std::shared_ptr<RtcCaptureWrap> loser;
      {
        std::lock_guard<std::mutex> lock(table_lock_);
        if (sharedCapture || closed_)
          loser = std::move(made);  // another call made it meanwhile, or shut down
        else
          sharedCapture = std::move(made);
      }
      if (loser) {
        std::lock_guard<std::mutex> op_lock(loser->op_lock());
        loser->Destroy(nullptr);
      }
    }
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
  {
    std::lock_guard<std::mutex> lock(renderid_lock_);
    auto it = renderIdAnswers.find(renderid);
    if (it != renderIdAnswers.end()) {
      Log(0, "[RtcCaptureManager::CreateCapturer] renderid exist: " + it->second);
      return scaffold::AnswerSuccess(callback, it->second);
    }
  }
  bool setdevice = true;
  if (p.value().isMember("setdevice") && p.value()["setdevice"].isBool())
    setdevice = p.value()["setdevice"].asBool();
  const int id = NextMediaObjectId();
  std::shared_ptr<RtcCaptureWrap> wrap;
  bool no_camera = false;
  if (source == "camera") {
    wrap = createCameraCapturer(params, setdevice, true, &no_camera);
    if (wrap)
      wrap->set_screen_content(false);
  } else if (source == "screen" || source == "screenWithCamera") {
    wrap = createScreenCapturer(params, source == "screenWithCamera");
    if (wrap)
      wrap->set_screen_content(true);
  }
  if (!wrap) {
    if (no_camera) {
      std::lock_guard<std::mutex> lock(table_lock_);
      infoMap_[id].noCapturer = true;
    }
    Json::Value answer(Json::objectValue);
    answer["ret"] = -1;
    answer["id"] = id;
    const std::string text = StyledJson(answer);
    Log(0, "[RtcCaptureManager::CreateCapturer] ret_params_str: " + text);
    return scaffold::AnswerFailure(callback, -1, text);
  }
  wrap->set_id(id);
  wrap->set_class_type(1);
  const RtcCaptureWrap::DeviceList microphones = RtcCaptureWrap::GetMicrophones();
  if (!microphones.empty() && setdevice) {
    std::lock_guard<std::mutex> op_lock(wrap->op_lock());
    wrap->SetAudioDevice(microphones.front().first, nullptr);
  }
  Json::Value answer(Json::objectValue);
  answer["ret"] = 0;
  answer["id"] = id;
  int end_type = 0;
  if (p.value().isMember("endtype") && p.value()["endtype"].isInt())
    end_type = p.value()["endtype"].asInt();

  // The camera of a screen with camera and the window are made before the
  // entries enter the table, so no other call reaches a capturer whose
  // window is still being made.
  int camera_id = 0;
  std::shared_ptr<RtcCaptureWrap> camera;
  bool camera_missing = false;
  if (source == "screenWithCamera") {
    camera_id = NextMediaObjectId();
    camera = createCameraCapturer(params, setdevice, false, &camera_missing);
    if (camera)
      camera->set_id(camera_id);
    answer["camera_id"] = camera_id;
  }
  RtcScreenCaptureWidget* widget = nullptr;
  if (source == "screen" || source == "screenWithCamera") {
    widget = MakeRtcScreenCaptureWidget(end_type, wrap, camera);
    if (!widget)
      Log(0, "[RtcCaptureManager::CreateCapturer] no display: the capturer has no window");
  }
  const std::string text = StyledJson(answer);
  {
    std::lock_guard<std::mutex> op_lock(wrap->op_lock());
    wrap->SetRenderID(renderid, nullptr);
    wrap->SetDegradationPreference(0, nullptr);
  }
  std::string raced;
  {
    std::lock_guard<std::mutex> renderid_lock(renderid_lock_);
    auto it = renderIdAnswers.find(renderid);
    std::lock_guard<std::mutex> table_lock(table_lock_);
    if (closed_) {
      raced = "closed";
    } else if (it != renderIdAnswers.end()) {
      // Another call made this renderid's capturer meanwhile: one capturer
      // per renderid, and both calls give its answer.
      raced = it->second;
    } else {
      renderIdAnswers[renderid] = text;
      RtcCaptureInfo& entry = infoMap_[id];
      entry.widget = widget;
      entry.capture = wrap;
      entry.source = source;
      entry.noCapturer = false;
      if (camera_id != 0) {
        RtcCaptureInfo& camera_entry = infoMap_[camera_id];
        camera_entry.capture = camera;
        camera_entry.source = source;
        camera_entry.noCapturer = camera_missing;
      }
    }
  }
  if (!raced.empty()) {
    std::vector<RtcCaptureInfo> entries(2);
    entries[0].widget = widget;
    entries[0].capture = wrap;
    entries[1].capture = camera;
    CloseEntries(&entries, false);
    if (raced == "closed")
      return scaffold::AnswerFailure(callback, scaffold::kNoEngine, "");
    Log(0, "[RtcCaptureManager::CreateCapturer] renderid exist: " + raced);
    return scaffold::AnswerSuccess(callback, raced);
  }
  MediaIdRegistry::Instance().Add(id, "capturer");
  if (camera_id != 0)
    MediaIdRegistry::Instance().Add(camera_id, "capturer");
  Log(0, "[RtcCaptureManager::CreateCapturer] ret_params_str: " + text);
  scaffold::AnswerSuccess(callback, text);
}

void RtcCaptureManager::CloseEntries(std::vector<RtcCaptureInfo>* entries, bool at_shutdown) {
  std::vector<QWidget*> windows;
  for (RtcCaptureInfo& entry : *entries) {
    if (entry.widget)
      windows.push_back(entry.widget);
    entry.widget = nullptr;
  }
  CloseCaptureWindows(windows, !at_shutdown);
  for (RtcCaptureInfo& entry : *entries) {
    if (!entry.capture || entry.noCapturer)
      continue;
    std::lock_guard<std::mutex> op_lock(entry.capture->op_lock());
    if (at_shutdown)
      Log(0, "RtcCaptureManager::UnInit:[StopPreview] begin");
    entry.capture->StopPreview(nullptr);
    if (at_shutdown)
      Log(0, "RtcCaptureManager::UnInit:[StopPush] begin");
    entry.capture->StopPush(nullptr);
    if (at_shutdown)
      Log(0, "RtcCaptureManager::UnInit:[destory] begin");
    entry.capture->Destroy(nullptr);
    if (at_shutdown)
      Log(0, "RtcCaptureManager::UnInit:[StopPreview] end,[StopPush] end, [destory] end");
  }
  entries->clear();
}

void RtcCaptureManager::DestroyCapturer(const std::string& params, Callback* callback) {
  Log(0, "[RtcCaptureManager::DestroyCapturer] params: " + params);
  PageParams p(params);
  int class_type = 0;
  if (!p.Int("classType", &class_type)) {
    const std::string text = "[MediaStreamEngine::OnCallMethod_DestroyLiveCapture] error";
    Log(0, text);
    return scaffold::AnswerFailure(callback, 2, text);
  }
  const int id = LooseInt(p, "id");
  Log(0, "[MediaStreamEngine::DestroyCapturer] id: " + std::to_string(id));
  std::vector<RtcCaptureInfo> entries;
  if (class_type != 1) {
    {
      std::lock_guard<std::mutex> lock(table_lock_);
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
    MediaIdRegistry::Instance().Remove(camera_id);
  }
  // A non-number "id" reads 0, which names no capturer: nothing goes.
  if (p.value().isMember("id") && p.value()["id"].isInt()) {
    std::lock_guard<std::mutex> renderid_lock(renderid_lock_);
    std::lock_guard<std::mutex> table_lock(table_lock_);
    auto it = infoMap_.find(id);
    if (it != infoMap_.end()) {
      if (it->second.capture && !it->second.noCapturer)
        renderIdAnswers.erase(it->second.capture->renderid());
      entries.push_back(std::move(it->second));
      infoMap_.erase(it);
    }
  }
  if (with_camera) {
    std::lock_guard<std::mutex> table_lock(table_lock_);
    auto camera = infoMap_.find(camera_id);
    if (camera != infoMap_.end()) {
      entries.push_back(std::move(camera->second));
      infoMap_.erase(camera);
    }
  }
  ReleaseFromOpenWindows(entries);
  CloseEntries(&entries, false);
  scaffold::AnswerSuccess(callback, "");
}

void RtcCaptureManager::ReleaseFromOpenWindows(const std::vector<RtcCaptureInfo>& entries) {
  std::vector<RtcCaptureWrap*> going;
  for (const RtcCaptureInfo& entry : entries) {
    if (entry.capture)
      going.push_back(entry.capture.get());
  }
  std::vector<QPointer<RtcScreenCaptureWidget>> windows;
  {
    std::lock_guard<std::mutex> lock(table_lock_);
    for (const auto& entry : infoMap_) {
      if (entry.second.widget)
        windows.emplace_back(entry.second.widget);
    }
  }
  if (going.empty() || windows.empty())
    return;
  platform::gui_thread::RunTaskAndWait([&] {
    for (const QPointer<RtcScreenCaptureWidget>& window : windows) {
      if (!window)
        continue;
      for (RtcCaptureWrap* capture : going) {
        if (window->camera_capturer() == capture)
          window->ReleaseCamera();
      }
    }
  });
}

void RtcCaptureManager::SetCaptureRenderId(const std::string& params, Callback* callback) {
  Log(0, "[RtcCaptureManager::SetCaptureRenderId] params: " + params);
  PageParams p(params);
  int class_type = 0;
  std::string renderid;
  if (!(p.Int("classType", &class_type) && p.String("renderid", &renderid))) {
    const std::string text = "[RtcCaptureManager::SetCaptureRenderId] param error";
    Log(3, text);
    return scaffold::AnswerFailure(callback, 2, text);
  }
  const int id = LooseInt(p, "id");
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
    if (!it->second.capture || it->second.noCapturer)
      return scaffold::AnswerFailure(callback, -1, "");
    wrap = it->second.capture;
    auto old = renderIdAnswers.find(wrap->renderid());
    if (old != renderIdAnswers.end()) {
      std::string answer = std::move(old->second);
      renderIdAnswers.erase(old);
      renderIdAnswers[renderid] = std::move(answer);
    }
  } else {
    std::lock_guard<std::mutex> table_lock(table_lock_);
    wrap = sharedCapture;
    if (!wrap)
      return scaffold::AnswerFailure(callback, -1, "");
  }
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
    closed_ = true;
    if (sharedCapture) {
      entries.emplace_back();
      entries.back().capture = std::move(sharedCapture);
      sharedCapture.reset();
    }
    for (auto& entry : infoMap_)
      entries.push_back(std::move(entry.second));
    Log(0, "RtcCaptureManager::UnInit:[infoMap_.clear()] begin");
    infoMap_.clear();
    Log(0, "RtcCaptureManager::UnInit:[infoMap_.clear()] end");
  }
  CloseEntries(&entries, true);
}

bool RtcCaptureManager::Lookup(int id, std::shared_ptr<RtcCaptureWrap>* usable) const {
  std::lock_guard<std::mutex> lock(table_lock_);
  auto it = infoMap_.find(id);
  if (it == infoMap_.end())
    return false;
  if (!it->second.noCapturer)
    *usable = it->second.capture;
  return true;
}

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
  std::shared_ptr<RtcCaptureWrap> shared = shared_capturer();
  return !shared || shared->IsExtensionActive();
}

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

size_t RtcCaptureManager::size() const {
  std::lock_guard<std::mutex> lock(table_lock_);
  return infoMap_.size();
}

QWidget* RtcCaptureManager::WidgetOf(int id) const {
  std::lock_guard<std::mutex> lock(table_lock_);
  auto it = infoMap_.find(id);
  return it == infoMap_.end() ? nullptr : it->second.widget;
}

}  // namespace lumeth
