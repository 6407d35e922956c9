// The floating window of a screen capturer: a frameless, stay-on-top window
// that the user drags and stretches over the part of the screen to capture.
// Its inner area (the screen label inside a 2-pixel border) is the capture
// region; a 60-pixel title bar carries the caption, the volume and the
// buttons for full screen, the camera size, the camera on and off, and
// maximise. A screen-with-camera window adds a CameraWidget.
//
// The hooks (GetCameraWidget to ReportData) do nothing here; the classes
// that link the window to a capturer give them their meaning. Every
// operation runs on the GUI thread; only the records for crash recovery
// leave it, through the extension object's backup queue.
#ifndef PLUGINS_LUMETH_SCREEN_CAPTURE_WIDGET_H_
#define PLUGINS_LUMETH_SCREEN_CAPTURE_WIDGET_H_

#include <string>

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

class QLabel;
class QListWidget;
class QPushButton;
class QTimer;

namespace lumeth {

class CameraWidget;

class ScreenCaptureWidget : public QWidget {
 public:
  // The title bar's height, which the pages' positions leave out outside
  // full screen.
  static constexpr int kTitleHeight = 60;

  ScreenCaptureWidget(QWidget* parent, Qt::WindowFlags flags);
  ~ScreenCaptureWidget() override;

  // Builds the looks; |end_type| 1 opens the window on the screen that the
  // foreground window does not hold.
  void SetUp(int end_type);

  // Hooks.
  virtual CameraWidget* GetCameraWidget();
  virtual int CurrentVolume();
  // The capture region's scope for the screen capturer; |frame_rate| is the
  // rate when the page has set none.
  virtual void SetScope(int x, int y, int width, int height, int frame_rate, bool keep_cache);
  virtual void OnSizeChanged(bool screen_full);
  virtual void OnPosChanged(int x, int y, int width, int height);
  virtual void ReleaseCapturer();
  virtual void ReportData(const std::string& text);

  // The controls.
  void OpenCameraSlot();
  void CameraSizeChangedSlot(int row);
  void ScreenFullSlot();
  void ScreenCameraFullSlot();
  void UpdateVolumeSlot();
  void ChangeCameraSizeSlot(int width, int height);
  void WidgetShowNormalSlot();

  // The managers' operations. |screen_index| may name a screen that is gone:
  // it then counts as -1, the default screen.
  void Place(int screen_index, int window_state);
  void PlaceCamera(int position, bool same_width, bool attach, bool resizable, bool movable);
  void SetWidgetSize(int width, int height, bool assemble, bool full_screen, bool max_size,
                     bool resize_and_move);
  void SetCameraScalable(bool scalable);
  // The position the pages see: below the title bar unless in full screen.
  void PagePosition(int* x, int* y, int* width, int* height) const;

  void setVisible(bool visible) override;

  bool full_screen() const { return full_screen_; }
  bool maximised() const { return maximised_; }
  int screen_number() const { return screen_number_; }
  int screen_index() const { return screen_index_; }
  bool input_enabled() const { return input_enabled_; }
  QLabel* screen_label() const { return screen_label_; }
  QWidget* title_widget() const { return title_widget_; }
  QListWidget* size_list() const { return size_list_; }
  // The capture region in global coordinates: the screen label's inner area.
  QRect ScopeRect() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void customEvent(QEvent* event) override;

 private:
  void OnGeometryChanged();
  void OnMouse(QObject* watched, QEvent* event);
  void LeaveFullScreen();
  void ShowTitleBar(bool show);
  void ForceLayout();
  void SetLabelBorder(int width);
  void ShowSizeList();
  void HideSizeList();
  void CameraMaxToggle();
  void ResizeAndCentre(int width, int height);
  void ReportEvent(const char* event_name, int choose_size = -1);
  void RecordFullOrNormal(bool full);
  void MoveCameraToLabel(int corner);
  void SizeCameraToSameWidth();
  // The label's global rectangle, or the whole window in full screen.
  QRect CameraRegion() const;
  QRect LabelGlobalRect() const;
  void ReportFirstScope();
  QRect NormalGeometryToRestore() const;

  QLabel* screen_label_ = nullptr;
  QWidget* title_widget_ = nullptr;
  QLabel* volume_label_ = nullptr;
  QPushButton* screen_shot_button_ = nullptr;
  QPushButton* max_camera_button_ = nullptr;
  QPushButton* open_camera_button_ = nullptr;
  QPushButton* normal_button_ = nullptr;
  QTimer* volume_timer_ = nullptr;
  QListWidget* size_list_ = nullptr;

  bool open_camera_at_first_show_ = true;
  bool input_enabled_ = true;
  bool full_screen_ = false;
  bool camera_covers_region_ = false;
  bool maximised_ = false;
  bool resizing_ = false;
  bool moving_ = false;
  bool same_width_ = false;
  bool scope_reported_ = false;
  bool was_full_screen_ = false;
  QRect normal_geometry_;
  QRect shown_geometry_;
  QSize saved_camera_size_{0, 0};
  int resize_corner_ = 3;
  int screen_index_ = 0;
  int screen_number_ = -1;

  // The drag state, per window.
  QPoint press_global_;
  QPoint press_position_;
  QSize press_size_;
  int minimum_width_ = -1;
};

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_SCREEN_CAPTURE_WIDGET_H_
