// The floating window of a live screen capturer. For now it is the seam the
// capture managers build on: a small empty window that keeps its capturers
// until CaptureEvent 1103 and reports its position on CaptureEvent 1106. Its
// placement, camera placement and sizing operations do nothing yet, and it
// has no camera widget: its looks and controls come with the capture widgets.
#ifndef PLUGINS_LUMETH_SCREEN_CAPTURE_WIDGET_H_
#define PLUGINS_LUMETH_SCREEN_CAPTURE_WIDGET_H_

#include <memory>

#include <QWidget>

namespace lumeth {

class LiveCaptureWrap;

class ScreenCaptureWidget : public QWidget {
 public:
  // Made on the GUI thread; |camera| may be null.
  ScreenCaptureWidget(int end_type,
                      std::shared_ptr<LiveCaptureWrap> screen,
                      std::shared_ptr<LiveCaptureWrap> camera,
                      QWidget* parent,
                      Qt::WindowFlags flags);
  ~ScreenCaptureWidget() override;

  int end_type() const { return end_type_; }
  LiveCaptureWrap* screen_capturer() const { return screen_.get(); }
  LiveCaptureWrap* camera_capturer() const { return camera_.get(); }
  // Centres the window on a screen and restores a window state; nothing yet.
  void Place(int window_state, int screen_index);
  // Places the camera picture; nothing yet.
  void PlaceCamera(int position, bool same_width, bool attach, bool resizable, bool movable);
  // Sizes the window; nothing yet.
  void SetWidgetSize(int width, int height, bool assemble, bool full_screen, bool max_size,
                     bool resize_and_move);
  // The camera picture's widget, none yet, and its scalable flag.
  QWidget* GetCameraWidget() { return nullptr; }
  void SetCameraScalable(bool scalable);
  void ReleaseCapturer();
  // Lets go of the camera capturer alone: it is destroyed while this window
  // stays.
  void ReleaseCamera() { camera_.reset(); }
  // The position the pages see: below the 60-pixel title bar unless the
  // window is full screen.
  void PagePosition(int* x, int* y, int* width, int* height) const;
  // Raises CapturePos with these values through the screen capturer.
  void OnPosChanged(int x, int y, int width, int height);

 protected:
  bool event(QEvent* event) override;

 private:
  const int end_type_;
  std::shared_ptr<LiveCaptureWrap> screen_;
  std::shared_ptr<LiveCaptureWrap> camera_;
};

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_SCREEN_CAPTURE_WIDGET_H_
