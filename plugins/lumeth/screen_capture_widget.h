// The floating window of a live screen capturer. For now it is the seam the
// capture managers build on: a small empty window that keeps its capturers
// until CaptureEvent 1103 and has a placement operation that does nothing
// yet. Its looks and controls come with the capture widgets.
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
  void ReleaseCapturer();

 protected:
  bool event(QEvent* event) override;

 private:
  const int end_type_;
  std::shared_ptr<LiveCaptureWrap> screen_;
  std::shared_ptr<LiveCaptureWrap> camera_;
};

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_SCREEN_CAPTURE_WIDGET_H_
