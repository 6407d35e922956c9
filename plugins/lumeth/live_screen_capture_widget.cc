#include "plugins/lumeth/live_screen_capture_widget.h"

#include <mutex>

#include "plugins/lumeth/collection_entry.h"
#include "plugins/lumeth/default_video_cache.h"
#include "plugins/lumeth/live_capture_manager.h"
#include "plugins/lumeth/live_capture_wrap.h"
#include "plugins/lumeth/media_stream_engine.h"

namespace lumeth {

// The engine lock is not taken: this runs on the GUI thread, and the engine
// keeps the lock until the managers have closed every window.
std::mutex* LiveRenderIdLock() {
  return MediaStreamEngine::GetInstance().window_renderid_lock();
}

LiveCameraWidget::LiveCameraWidget(std::shared_ptr<LiveCaptureWrap> camera, QWidget* parent,
                                   Qt::WindowFlags flags)
    : CameraWidget(parent, flags), camera_(std::move(camera)) {}

LiveCameraWidget::~LiveCameraWidget() {
  camera_.reset();
}

void LiveCameraWidget::PlacePreview(int width, int height) {
  std::mutex* renderid_lock = LiveRenderIdLock();
  if (!renderid_lock || !camera_)
    return;
  std::lock_guard<std::mutex> lock(*renderid_lock);
  std::lock_guard<std::mutex> op_lock(camera_->op_lock());
  if (camera_->capture()) {
    camera_->capture()->SetPreviewpos(reinterpret_cast<void*>(winId()), 0, 0, width, height);
  }
}

void LiveCameraWidget::StartPreview() {
  if (!camera_)
    return;
  std::lock_guard<std::mutex> op_lock(camera_->op_lock());
  if (camera_->capture())
    camera_->capture()->PreviewStart();
}

void LiveCameraWidget::StopPreview() {
  std::mutex* renderid_lock = LiveRenderIdLock();
  if (!renderid_lock || !camera_)
    return;
  std::lock_guard<std::mutex> lock(*renderid_lock);
  std::lock_guard<std::mutex> op_lock(camera_->op_lock());
  if (camera_->capture())
    camera_->capture()->PreviewStop(0);
}

LiveScreenCaptureWidget::LiveScreenCaptureWidget(int end_type,
                                                 std::shared_ptr<LiveCaptureWrap> screen,
                                                 std::shared_ptr<LiveCaptureWrap> camera,
                                                 QWidget* parent,
                                                 Qt::WindowFlags flags)
    : ScreenCaptureWidget(parent, flags), screen_(std::move(screen)) {
  if (camera)
    camera_widget_ = std::make_unique<LiveCameraWidget>(std::move(camera), nullptr, flags);
  SetUp(end_type);
}

LiveScreenCaptureWidget::~LiveScreenCaptureWidget() = default;

LiveCaptureWrap* LiveScreenCaptureWidget::camera_capturer() const {
  return camera_widget_ ? camera_widget_->capturer() : nullptr;
}

void LiveScreenCaptureWidget::ReleaseCamera() {
  if (camera_widget_)
    camera_widget_->ReleaseCapturer();
}

CameraWidget* LiveScreenCaptureWidget::GetCameraWidget() {
  return camera_widget_.get();
}

int LiveScreenCaptureWidget::CurrentVolume() {
  return screen_ ? screen_->last_volume() : 0;
}

void LiveScreenCaptureWidget::SetScope(int x, int y, int width, int height, int frame_rate,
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
    screen_->SetScope(x, y, width, height, frame_rate);
  }
  if (!keep_cache)
    DefaultVideoCache::Instance().Clear();
  if (CollectionScopeEntry entry = KeptCollectionScopeEntry())
    entry(0, x, y, width, height);
}

void LiveScreenCaptureWidget::OnSizeChanged(bool screen_full) {
  if (!screen_ || !camera_widget_)
    return;
  const QRect frame = camera_widget_->geometry();
  screen_->OnCameraSizeChanged(frame.right() - frame.left() + 1, frame.bottom() - frame.top() + 1,
                               screen_full);
}

void LiveScreenCaptureWidget::OnPosChanged(int x, int y, int width, int height) {
  if (screen_)
    screen_->OnCapturePos(x, y, width, height);
}

void LiveScreenCaptureWidget::ReleaseCapturer() {
  screen_.reset();
}

void LiveScreenCaptureWidget::ReportData(const std::string& text) {
  if (screen_)
    screen_->OnScreenWidgetDataReport(text);
}

}  // namespace lumeth
