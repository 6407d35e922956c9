#ifndef SRC_BROWSER_TEMP_WINDOW_WIN_H_
#define SRC_BROWSER_TEMP_WINDOW_WIN_H_

class QWidget;

namespace Corvane {

// A hidden top-level window, the first parent of popup browsers: they are
// created before the root window that will show them exists. At most one
// lives at a time (the root window manager's); UI thread only.
class TempWindowWin {
 public:
  TempWindowWin();
  ~TempWindowWin();
  TempWindowWin(const TempWindowWin&) = delete;
  TempWindowWin& operator=(const TempWindowWin&) = delete;

  // The living instance's window; null when there is none.
  static QWidget* GetWindowHandle();

 private:
  QWidget* hwnd_;
};

}  // namespace Corvane

#endif  // SRC_BROWSER_TEMP_WINDOW_WIN_H_
