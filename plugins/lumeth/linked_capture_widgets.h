// A screen capturer's floating window and its camera picture linked to the
// capturers behind them, for both capturer kinds: the window's hooks act on
// the screen capturer and raise its page events, the camera picture's preview
// hooks act on the camera capturer of a "screenWithCamera" capturer. |Link|
// names the capturer type and the few calls whose names differ between the
// kinds. Both widgets live on the GUI thread.
#ifndef PLUGINS_LUMETH_LINKED_CAPTURE_WIDGETS_H_
#define PLUGINS_LUMETH_LINKED_CAPTURE_WIDGETS_H_

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <QRect>

#include "plugins/lumeth/camera_widget.h"
#include "plugins/lumeth/collection_entry.h"
#include "plugins/lumeth/default_video_cache.h"
#include "plugins/lumeth/screen_capture_widget.h"

namespace lumeth {

// The renderid lock of the live capture manager, or null outside the
// engine's initialisation; the camera pictures' preview placement and stop
// take it, whatever the capturer kind.
std::mutex* LiveRenderIdLock();

// Raises ScreenWidgetDataReport for the page; one event for both kinds.
void ReportScreenWidgetData(const std::string& text);

template <class Link>
class LinkedCameraWidget : public CameraWidget {
 public:
  using Wrap = typename Link::Wrap;

  LinkedCameraWidget(std::shared_ptr<Wrap> camera, QWidget* parent, Qt::WindowFlags flags)
      : CameraWidget(parent, flags), camera_(std::move(camera)) {}
  ~LinkedCameraWidget() override { camera_.reset(); }

  Wrap* capturer() const { return camera_.get(); }
  // Lets go of the camera capturer: it is about to be destroyed while the
  // window stays.
  void ReleaseCapturer() { camera_.reset(); }

  void PlacePreview(int width, int height) override {
    std::mutex* renderid_lock = LiveRenderIdLock();
    if (!renderid_lock || !camera_)
      return;
    std::lock_guard<std::mutex> lock(*renderid_lock);
    std::lock_guard<std::mutex> op_lock(camera_->op_lock());
    if (camera_->capture())
      Link::PlacePreview(*camera_, reinterpret_cast<void*>(winId()), width, height);
  }

  void StartPreview() override {
    if (!camera_)
      return;
    std::lock_guard<std::mutex> op_lock(camera_->op_lock());
    if (camera_->capture())
      Link::StartPreview(*camera_);
  }

  void StopPreview() override {
    std::mutex* renderid_lock = LiveRenderIdLock();
    if (!renderid_lock || !camera_)
      return;
    std::lock_guard<std::mutex> lock(*renderid_lock);
    std::lock_guard<std::mutex> op_lock(camera_->op_lock());
    if (camera_->capture())
      Link::StopPreview(*camera_);
  }

 private:
  std::shared_ptr<Wrap> camera_;
};

template <class Link, class Camera>
class LinkedScreenCaptureWidget : public ScreenCaptureWidget {
 public:
  using Wrap = typename Link::Wrap;

  // |camera| may be null: the window then has no camera picture.
  LinkedScreenCaptureWidget(int end_type, std::shared_ptr<Wrap> screen,
                            std::shared_ptr<Wrap> camera, QWidget* parent, Qt::WindowFlags flags)
      : ScreenCaptureWidget(parent, flags), screen_(std::move(screen)) {
    if (camera)
      camera_widget_ = std::make_unique<Camera>(std::move(camera), nullptr, flags);
    SetUp(end_type);
  }
  ~LinkedScreenCaptureWidget() override = default;

  Wrap* screen_capturer() const { return screen_.get(); }
  Wrap* camera_capturer() const { return camera_widget_ ? camera_widget_->capturer() : nullptr; }
  void ReleaseCamera() {
    if (camera_widget_)
      camera_widget_->ReleaseCapturer();
  }

  CameraWidget* GetCameraWidget() override { return camera_widget_.get(); }
  int CurrentVolume() override { return screen_ ? screen_->last_volume() : 0; }

  void SetScope(int x, int y, int width, int height, int frame_rate, bool keep_cache) override {
    if (x == last_scope_.left() && y == last_scope_.top() && width == last_scope_.width() &&
        height == last_scope_.height()) {
      return;
    }
    if (!screen_)
      return;
    {
      // Through the capturer's own scope setting, as the page's: the pixel
      // budget holds whoever sets the scope, and a move keeps the page's rate.
      std::lock_guard<std::mutex> op_lock(screen_->op_lock());
      if (!screen_->capture() || !Link::SetScope(*screen_, x, y, width, height, frame_rate))
        return;
      last_scope_ = QRect(x, y, width, height);
    }
    if (!keep_cache)
      DefaultVideoCache::Instance().Clear();
    if (CollectionScopeEntry entry = KeptCollectionScopeEntry())
      entry(0, x, y, width, height);
  }

  void OnSizeChanged(bool screen_full) override {
    if (!screen_ || !camera_widget_)
      return;
    const QRect frame = camera_widget_->geometry();
    Link::CameraSizeChanged(*screen_, frame.right() - frame.left() + 1,
                            frame.bottom() - frame.top() + 1, screen_full);
  }

  void OnPosChanged(int x, int y, int width, int height) override {
    if (screen_)
      Link::CapturePos(*screen_, x, y, width, height);
  }

  void ReleaseCapturer() override { screen_.reset(); }

  void ReportData(const std::string& text) override {
    if (screen_)
      ReportScreenWidgetData(text);
  }

 private:
  std::shared_ptr<Wrap> screen_;
  // Owned: a top-level widget of its own, deleted with this window.
  std::unique_ptr<Camera> camera_widget_;
  QRect last_scope_;
};

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_LINKED_CAPTURE_WIDGETS_H_
