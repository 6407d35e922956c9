// The page operations on a live screen capturer's window. Each runs its part
// on the GUI thread: a size property and its CaptureEvent are set and posted
// in one task, so the property is there before its event is handled, and
// the geometry read waits for its task. The window is found under the table
// lock and followed by a QPointer, so a window that the close rule deleted
// meanwhile is simply not there any more.
#include <QCoreApplication>
#include <QPointer>
#include <QSize>
#include <QVariant>

#include <json/json.h>

#include "platform/gui_thread/gui_thread.h"
#include "plugins/lumeth/capture_event.h"
#include "plugins/lumeth/live_capture_manager.h"
#include "plugins/lumeth/live_capture_call.h"
#include "plugins/lumeth/page_params.h"
#include "plugins/lumeth/live_screen_capture_widget.h"

namespace lumeth {

using namespace capture_manager;

namespace {

// Code -1 stands for an entry whose window object is already gone; bad parameters and an unknown
// id answer with code 2, so the two cases can be told apart.
void WidgetNotFound(Callback* callback) {
  Fail(callback, -1, "widget not found");
}

// Posts |command| to the window, after setting |property| when it is given.
void PostCommand(const QPointer<ScreenCaptureWidget>& window,
                 CaptureEvent::Command command,
                 const char* property,
                 QSize size) {
  // The call returns only after the lambda has run, which is why capturing the parameters by
  // reference works. The event itself is handled later by the event loop, so an Ok sent after
  // PostCommand means the command was queued, not carried out.
  platform::gui_thread::RunTaskAndWait([&] {
    // This test is the one that counts: the window may be deleted between the caller's own check
    // and the moment the task runs on the GUI thread.
    if (!window)
      return;
    if (property)
      window->setProperty(property, size);
    // postEvent takes ownership of the event and deletes it after delivery, so it has to be a heap
    // object and must not be touched after this call.
    QCoreApplication::postEvent(window.data(), new CaptureEvent(command));
  });
}

}  // namespace

// Returns whether |id| has an entry, not whether its window is alive: the result can be true with
// |window| null, so callers test the pointer as well. |usable| may be null for callers that need
// only the window.
bool LiveCaptureManager::LookupWindow(int id, QPointer<ScreenCaptureWidget>* window,
                                      std::shared_ptr<LiveCaptureWrap>* usable) const {
  std::lock_guard<std::mutex> lock(table_lock_);
  auto it = infoMap_.find(id);
  if (it == infoMap_.end())
    return false;
  // Taken while the entry, and so the window, is still in the table.
  *window = it->second.widget;
  // An entry marked noCapturer leaves |usable| as the caller passed it, so a caller that starts
  // with an empty pointer can read emptiness as no usable capturer.
  if (usable && !it->second.noCapturer)
    *usable = it->second.capture;
  return true;
}

// Tests the parameters, then the id, then the window, and answers the callback itself at the first
// failure. On false the caller must return without answering again; on true the answer is still
// owed.
bool LiveCaptureManager::OpenWindow(const std::string& op,
                                    const PageParams& p,
                                    int id,
                                    Callback* callback,
                                    QPointer<ScreenCaptureWidget>* window) const {
  if (!p.ok()) {
    Fail(callback, 2, ParamError(op));
    return false;
  }
  if (!LookupWindow(id, window, nullptr)) {
    Fail(callback, 2, NotFound(op));
    return false;
  }
  if (!*window) {
    WidgetNotFound(callback);
    return false;
  }
  return true;
}

// The operations that send the window a command.

void LiveCaptureManager::CaptureCameraMax(const std::string& params, Callback* callback) {
  const std::string op = "CaptureCameraMax";
  LogParams(op, params);
  PageParams p(params);
  int id = 0;
  bool camera_max = false;
  p.Int("id", &id);
  p.Bool("camera_max", &camera_max);
  QPointer<ScreenCaptureWidget> window;
  // The results of the reads above are not tested one by one; OpenWindow tests p.ok() once, before
  // the id is used.
  if (!OpenWindow(op, p, id, callback, &window))
    return;
  PostCommand(window, camera_max ? CaptureEvent::kCameraMax : CaptureEvent::kCameraRestore,
              nullptr, QSize());
  AnswerOk(callback);
}

void LiveCaptureManager::CaptureCameraSizeChanged(const std::string& params, Callback* callback) {
  const std::string op = "CaptureCameraSizeChanged";
  LogParams(op, params);
  PageParams p(params);
  int id = 0, width = 0, height = 0;
  p.Int("id", &id);
  p.Int("width", &width);
  p.Int("height", &height);
  QPointer<ScreenCaptureWidget> window;
  if (!OpenWindow(op, p, id, callback, &window))
    return;
  // A width of 320 and a height of 240 become QSize(320, 240) in the property. The event is built
  // from the command alone, so the size travels only through the property.
  PostCommand(window, CaptureEvent::kCameraSizeChanged, "changeCameraSize", QSize(width, height));
  AnswerOk(callback);
}

void LiveCaptureManager::CaptureSizeChanged(const std::string& params, Callback* callback) {
  const std::string op = "CaptureSizeChanged";
  LogParams(op, params);
  PageParams p(params);
  int id = 0, width = 0, height = 0;
  p.Int("id", &id);
  p.Int("width", &width);
  p.Int("height", &height);
  QPointer<ScreenCaptureWidget> window;
  if (!OpenWindow(op, p, id, callback, &window))
    return;
  PostCommand(window, CaptureEvent::kWidgetSizeChanged, "changeWidgetSize", QSize(width, height));
  AnswerOk(callback);
}

void LiveCaptureManager::CaptureShowNormal(const std::string& params, Callback* callback) {
  const std::string op = "CaptureShowNormal";
  LogParams(op, params);
  PageParams p(params);
  int id = 0;
  bool show_normal = false;
  p.Int("id", &id);
  p.Bool("show_normal", &show_normal);
  QPointer<ScreenCaptureWidget> window;
  if (!OpenWindow(op, p, id, callback, &window))
    return;
  PostCommand(window, show_normal ? CaptureEvent::kShowNormal : CaptureEvent::kFullScreen,
              nullptr, QSize());
  AnswerOk(callback);
}

void LiveCaptureManager::CaptureGetPos(const std::string& params, Callback* callback) {
  const std::string op = "CaptureGetPos";
  LogParams(op, params);
  PageParams p(params);
  int id = 0;
  p.Int("id", &id);
  QPointer<ScreenCaptureWidget> window;
  if (!OpenWindow(op, p, id, callback, &window))
    return;
  // The answer below confirms only that the request was posted and carries no geometry;
  // CaptureGetPosSync is the variant that answers with the numbers.
  PostCommand(window, CaptureEvent::kGetPos, nullptr, QSize());
  AnswerOk(callback);
}

void LiveCaptureManager::CaptureGetPosSync(const std::string& params, Callback* callback) {
  const std::string op = "CaptureGetPosSync";
  LogParams(op, params);
  PageParams p(params);
  int id = 0;
  if (!p.Int("id", &id))
    return Fail(callback, 2, ParamError(op));
  QPointer<ScreenCaptureWidget> window;
  if (!LookupWindow(id, &window, nullptr))
    return Fail(callback, 2, NotFound(op));
  int x = 0, y = 0, width = 0, height = 0;
  // Tells a window that really reports zeros from one that was gone, since the four numbers start
  // at zero in both cases.
  bool read = false;
  if (window) {
    platform::gui_thread::RunTaskAndWait([&] {
      if (!window)
        return;
      window->PagePosition(&x, &y, &width, &height);
      read = true;
    });
  }
  if (!read)
    return WidgetNotFound(callback);
  Json::Value answer(Json::objectValue);
  answer["x"] = x;
  answer["y"] = y;
  answer["width"] = width;
  answer["height"] = height;
  Log(0, "[LiveCaptureManager::CaptureGetPosSync] x:" + std::to_string(x) + " y: " +
             std::to_string(y) + " width: " + std::to_string(width) +
             " height: " + std::to_string(height));
  scaffold::AnswerSuccess(callback, StyledJson(answer));
}

void LiveCaptureManager::SetCameraWidgetPosition(const std::string& params, Callback* callback) {
  const std::string op = "SetCameraWidgetPosition";
  LogParams(op, params);
  PageParams p(params);
  int id = 0, position = 0;
  bool same_width = false, attach = false, resizable = false, movable = false;
  // Each parameter is required, and the chain stops at the first one that cannot be read, so the
  // defaults above never reach the window.
  if (!(p.Int("id", &id) && p.Int("position", &position) && p.Bool("isSameWidth", &same_width) &&
        p.Bool("isAttach", &attach) && p.Bool("isResizable", &resizable) &&
        p.Bool("isMovable", &movable))) {
    return Fail(callback, 2, ParamError(op));
  }
  QPointer<ScreenCaptureWidget> window;
  if (!LookupWindow(id, &window, nullptr))
    return Fail(callback, 2, "[LiveCamtureManager::SetCameraWidgetPosition] capture not found");
  // For a known id whose window is gone, the placement is skipped and the same answer is sent as
  // after a placement.
  if (window) {
    platform::gui_thread::RunTaskAndWait([&] {
      if (window)
        window->PlaceCamera(position, same_width, attach, resizable, movable);
    });
  }
  scaffold::AnswerFailure(callback, 0, "");
}

void LiveCaptureManager::SetCaptureWidgetSize(const std::string& params, Callback* callback) {
  const std::string op = "SetCaptureWidgetSize";
  LogParams(op, params);
  PageParams p(params);
  int id = 0, width = 0, height = 0;
  bool full_screen = false, max_size = false, resize_and_move = false, assemble = false;
  if (!(p.Int("id", &id) && p.Int("width", &width) && p.Int("height", &height) &&
        p.Bool("isFullScreen", &full_screen) && p.Bool("isMaxSize", &max_size) &&
        p.Bool("isResizeAndMove", &resize_and_move) && p.Bool("assemble", &assemble))) {
    return Fail(callback, 2, ParamError(op));
  }
  QPointer<ScreenCaptureWidget> window;
  if (!LookupWindow(id, &window, nullptr))
    return Fail(callback, 2, NotFound(op));
  if (window) {
    platform::gui_thread::RunTaskAndWait([&] {
      // The argument order differs from the order of reading above: assemble comes before
      // full_screen. All four flags are bool, so the compiler would not notice a swap.
      if (window)
        window->SetWidgetSize(width, height, assemble, full_screen, max_size, resize_and_move);
    });
  }
  scaffold::AnswerFailure(callback, 0, "");
}

void LiveCaptureManager::SetCameraScaleable(const std::string& params, Callback* callback) {
  const std::string op = "SetCameraScaleable";
  LogParams(op, params);
  PageParams p(params);
  int id = 0;
  bool scalable = false;
  if (!(p.Int("id", &id) && p.Bool("scaleAble", &scalable)))
    return Fail(callback, 2, ParamError(op));
  QPointer<ScreenCaptureWidget> window;
  std::shared_ptr<LiveCaptureWrap> usable;
  if (!LookupWindow(id, &window, &usable))
    return Fail(callback, 2, NotFound(op));
  // An entry without a usable capturer is answered Ok and its window is left alone. |usable| is
  // only tested here, but as a shared pointer it also keeps the capturer alive until this method
  // returns.
  if (usable && window) {
    platform::gui_thread::RunTaskAndWait([&] {
      if (window)
        window->SetCameraScalable(scalable);
    });
  }
  AnswerOk(callback);
}

}  // namespace lumeth
