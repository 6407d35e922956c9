// The camera picture of a screen-with-camera capture window: a top-level
// window of its own, kept at a corner of the capture region unless the user
// drags it away, and resized in 16:9. The classes that link it to a capturer
// give the preview hooks their meaning; here they do nothing.
#ifndef PLUGINS_LUMETH_CAMERA_WIDGET_H_
#define PLUGINS_LUMETH_CAMERA_WIDGET_H_

#include <QPoint>
#include <QSize>
#include <QWidget>

namespace lumeth {

class CameraWidget : public QWidget {
 public:
  CameraWidget(QWidget* parent, Qt::WindowFlags flags);
  ~CameraWidget() override;

  // Preview hooks.
  virtual void PlacePreview(int width, int height);
  virtual void StartPreview();
  virtual void StopPreview();

  void setVisible(bool visible) override;

  QSize target_size() const { return target_size_; }
  void set_target_size(QSize size) { target_size_ = size; }
  bool attached() const { return attached_; }
  void set_attached(bool attached) { attached_ = attached; }
  bool movable() const { return movable_; }
  void set_movable(bool movable) { movable_ = movable; }
  bool scalable() const { return scalable_; }
  void set_scalable(bool scalable) { scalable_ = scalable; }
  bool resizable() const { return resizable_; }
  void set_resizable(bool resizable) { resizable_ = resizable; }
  int position_mode() const { return position_mode_; }
  void set_position_mode(int mode) { position_mode_ = mode; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  void OnMouse(QEvent* event);

  QSize target_size_{320, 180};
  bool attached_ = true;
  bool movable_ = true;
  bool scalable_ = true;
  bool resizable_ = true;
  bool resizing_ = false;
  bool moving_ = false;
  int position_mode_ = 0;
  int resize_corner_ = 3;
  // The drag state, per widget.
  QPoint press_global_;
  QPoint press_position_;
  QSize press_size_;
  int minimum_width_ = -1;
};

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_CAMERA_WIDGET_H_
