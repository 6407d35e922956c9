// The floating window of an RTC screen capturer and its camera picture,
// linked to their RtcCaptureWraps: the window's hooks act on the screen
// capturer's SDK object and raise its page events, and the camera picture's
// preview hooks act on the camera capturer of a "screenWithCamera" capturer.
// The window is made on the GUI thread before CreateRtcCapture answers and
// closed by the close rule of capture_windows.h; both widgets live on the GUI
// thread.
#ifndef PLUGINS_LUMETH_RTC_CAPTURE_WINDOWS_H_
#define PLUGINS_LUMETH_RTC_CAPTURE_WINDOWS_H_

#include <memory>
#include <string>

#include <QRect>

#include "plugins/lumeth/camera_widget.h"
#include "plugins/lumeth/screen_capture_widget.h"

namespace lumeth {

class RtcCaptureWrap;

class RtcCameraWidget : public CameraWidget {
 public:
  RtcCameraWidget(std::shared_ptr<RtcCaptureWrap> camera, QWidget* parent, Qt::WindowFlags flags);
  ~RtcCameraWidget() override;

  RtcCaptureWrap* capturer() const { return camera_.get(); }
  // Lets go of the camera capturer: it is about to be destroyed while the
  // window stays.
  void ReleaseCapturer() { camera_.reset(); }

  void PlacePreview(int width, int height) override;
  void StartPreview() override;
  void StopPreview() override;

 private:
  std::shared_ptr<RtcCaptureWrap> camera_;
};

class RtcScreenCaptureWidget : public ScreenCaptureWidget {
 public:
  // |camera| may be null: the window then has no camera picture.
  RtcScreenCaptureWidget(int end_type,
                         std::shared_ptr<RtcCaptureWrap> screen,
                         std::shared_ptr<RtcCaptureWrap> camera,
                         QWidget* parent,
                         Qt::WindowFlags flags);
  ~RtcScreenCaptureWidget() override;

  RtcCaptureWrap* camera_capturer() const;
  void ReleaseCamera();

  CameraWidget* GetCameraWidget() override;
  int CurrentVolume() override;
  void SetScope(int x, int y, int width, int height, int frame_rate, bool keep_cache) override;
  void OnSizeChanged(bool screen_full) override;
  void OnPosChanged(int x, int y, int width, int height) override;
  void ReleaseCapturer() override;
  void ReportData(const std::string& text) override;

 private:
  std::shared_ptr<RtcCaptureWrap> screen_;
  // Owned: a top-level widget of its own, deleted with this window.
  std::unique_ptr<RtcCameraWidget> camera_widget_;
  QRect last_scope_;
};

// Makes and shows the window on the GUI thread and waits for it. Null when
// the process can have no widgets. |camera| may be null.
RtcScreenCaptureWidget* MakeRtcScreenCaptureWidget(int end_type,
                                                   std::shared_ptr<RtcCaptureWrap> screen,
                                                   std::shared_ptr<RtcCaptureWrap> camera);

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_RTC_CAPTURE_WINDOWS_H_
