#include "plugins/lumeth/rtc_capture_windows.h"

#include <mutex>

#include "platform/gui_thread/gui_thread.h"
#include "plugins/lumeth/collection_entry.h"
#include "plugins/lumeth/default_video_cache.h"
#include "plugins/lumeth/live_capture_wrap.h"
#include "plugins/lumeth/live_screen_capture_widget.h"
#include "plugins/lumeth/rtc_capture_wrap.h"

namespace lumeth {

RtcCameraWidget::RtcCameraWidget(std::shared_ptr<RtcCaptureWrap> camera, QWidget* parent,
                                 Qt::WindowFlags flags)
    : CameraWidget(parent, flags), camera_(std::move(camera)) {}

RtcCameraWidget::~RtcCameraWidget() {
  camera_.reset();
}

// The preview placement and stop take the live capture manager's renderid
// lock, as the live camera picture does; the RTC capturers' own paths never
// take it, and the letting-go of the close rule keeps the capturer alive.
void RtcCameraWidget::PlacePreview(int width, int height) {
  std::mutex* renderid_lock = LiveRenderIdLock();
  if (!renderid_lock || !camera_)
    return;
  std::lock_guard<std::mutex> lock(*renderid_lock);
  std::lock_guard<std::mutex> op_lock(camera_->op_lock());
  if (camera_->capture()) {
    camera_->capture()->SetPreviewWindow(reinterpret_cast<void*>(winId()), 0, 0, width, height);
  }
}

void RtcCameraWidget::StartPreview() {
  if (!camera_)
    return;
  std::lock_guard<std::mutex> op_lock(camera_->op_lock());
  if (camera_->capture())
    camera_->capture()->StartPreview();
}

void RtcCameraWidget::StopPreview() {
  std::mutex* renderid_lock = LiveRenderIdLock();
  if (!renderid_lock || !camera_)
    return;
  std::lock_guard<std::mutex> lock(*renderid_lock);
  std::lock_guard<std::mutex> op_lock(camera_->op_lock());
  if (camera_->capture())
    camera_->capture()->StopPreview(0);
}

RtcScreenCaptureWidget::RtcScreenCaptureWidget(int end_type,
                                               std::shared_ptr<RtcCaptureWrap> screen,
                                               std::shared_ptr<RtcCaptureWrap> camera,
                                               QWidget* parent,
                                               Qt::WindowFlags flags)
    : ScreenCaptureWidget(parent, flags), screen_(std::move(screen)) {
  if (camera)
    camera_widget_ = std::make_unique<RtcCameraWidget>(std::move(camera), nullptr, flags);
  SetUp(end_type);
}

RtcScreenCaptureWidget::~RtcScreenCaptureWidget() = default;

RtcCaptureWrap* RtcScreenCaptureWidget::camera_capturer() const {
  return camera_widget_ ? camera_widget_->capturer() : nullptr;
}

void RtcScreenCaptureWidget::ReleaseCamera() {
  if (camera_widget_)
    camera_widget_->ReleaseCapturer();
}

CameraWidget* RtcScreenCaptureWidget::GetCameraWidget() {
  return camera_widget_.get();
}

int RtcScreenCaptureWidget::CurrentVolume() {
  return screen_ ? screen_->last_volume() : 0;
}

void RtcScreenCaptureWidget::SetScope(int x, int y, int width, int height, int frame_rate,
                                      bool keep_cache) {
  if (x == last_scope_.left() && y == last_scope_.top() && width == last_scope_.width() &&
      height == last_scope_.height()) {
    return;
  }
  if (!screen_)
    return;
  {
    std::lock_guard<std::mutex> op_lock(screen_->op_lock());
    if (!screen_->capture())
      return;
    last_scope_ = QRect(x, y, width, height);
    screen_->capture()->SetScreenScope(x, y, width, height, frame_rate);
  }
  if (!keep_cache)
    DefaultVideoCache::Instance().Clear();
  if (CollectionScopeEntry entry = KeptCollectionScopeEntry())
    entry(0, x, y, width, height);
}

void RtcScreenCaptureWidget::OnSizeChanged(bool screen_full) {
  if (!screen_ || !camera_widget_)
    return;
  const QRect frame = camera_widget_->geometry();
  screen_->CameraSizeChanged(frame.right() - frame.left() + 1, frame.bottom() - frame.top() + 1,
                             screen_full);
}

void RtcScreenCaptureWidget::OnPosChanged(int x, int y, int width, int height) {
  if (screen_)
    screen_->CapturePos(x, y, width, height);
}

void RtcScreenCaptureWidget::ReleaseCapturer() {
  screen_.reset();
}

void RtcScreenCaptureWidget::ReportData(const std::string& text) {
  if (screen_)
    LiveCaptureWrap::OnScreenWidgetDataReport(text);
}

RtcScreenCaptureWidget* MakeRtcScreenCaptureWidget(int end_type,
                                                   std::shared_ptr<RtcCaptureWrap> screen,
                                                   std::shared_ptr<RtcCaptureWrap> camera) {
  if (!platform::gui_thread::WidgetsAvailable())
    return nullptr;
  RtcScreenCaptureWidget* made = nullptr;
  platform::gui_thread::RunTaskAndWait([&] {
    const Qt::WindowFlags flags =
        Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
    auto* widget = new RtcScreenCaptureWidget(end_type, screen, camera, nullptr, flags);
    widget->show();
    made = widget;
  });
  return made;
}

}  // namespace lumeth
