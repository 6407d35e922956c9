// The link between a live screen capturer and its capture window: the
// window's hooks act on the screen LiveCaptureWrap, and the camera picture's
// preview hooks on the camera LiveCaptureWrap of a "screenWithCamera"
// capturer. Both widgets live on the GUI thread.
#ifndef PLUGINS_LUMETH_LIVE_SCREEN_CAPTURE_WIDGET_H_
#define PLUGINS_LUMETH_LIVE_SCREEN_CAPTURE_WIDGET_H_

#include <memory>
#include <mutex>
#include <string>

#include <QRect>

#include "plugins/lumeth/camera_widget.h"
#include "plugins/lumeth/screen_capture_widget.h"

namespace lumeth {

class LiveCaptureWrap;

// The renderid lock of the live capture manager, or null outside the
// engine's initialisation; the camera pictures' preview placement and stop
// take it.
std::mutex* LiveRenderIdLock();

class LiveCameraWidget : public CameraWidget {
 public:
  LiveCameraWidget(std::shared_ptr<LiveCaptureWrap> camera, QWidget* parent,
                   Qt::WindowFlags flags);
  ~LiveCameraWidget() override;

  LiveCaptureWrap* capturer() const { return camera_.get(); }
  // Lets go of the camera capturer: it is about to be destroyed while the
  // window stays.
  void ReleaseCapturer() { camera_.reset(); }

  void PlacePreview(int width, int height) override;
  void StartPreview() override;
  void StopPreview() override;

 private:
  std::shared_ptr<LiveCaptureWrap> camera_;
};

class LiveScreenCaptureWidget : public ScreenCaptureWidget {
 public:
  // |camera| may be null: the window then has no camera picture.
  LiveScreenCaptureWidget(int end_type, std::shared_ptr<LiveCaptureWrap> screen,
                          std::shared_ptr<LiveCaptureWrap> camera, QWidget* parent,
                          Qt::WindowFlags flags);
  ~LiveScreenCaptureWidget() override;

  LiveCaptureWrap* screen_capturer() const { return screen_.get(); }
  LiveCaptureWrap* camera_capturer() const;
  void ReleaseCamera();

  CameraWidget* GetCameraWidget() override;
  int CurrentVolume() override;
  void SetScope(int x, int y, int width, int height, int frame_rate, bool keep_cache) override;
  void OnSizeChanged(bool screen_full) override;
  void OnPosChanged(int x, int y, int width, int height) override;
  void ReleaseCapturer() override;
  void ReportData(const std::string& text) override;

 private:
  std::shared_ptr<LiveCaptureWrap> screen_;
  // Owned: a top-level widget of its own, deleted with this window.
  std::unique_ptr<LiveCameraWidget> camera_widget_;
  QRect last_scope_;
};

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_LIVE_SCREEN_CAPTURE_WIDGET_H_
