// The screen helpers of util_win.h over Qt's screens.
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <climits>
#include <mutex>

#include "src/browser/util_win.h"

namespace Corvane {

namespace {

// The cast fails for no application as well as for one without GUI, and the primary screen is
// asked for only after it succeeded.
bool HaveScreens() {
  return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
         QGuiApplication::primaryScreen();
}

float ScaleOf(const QScreen* screen) {
  if (!screen)
    return 1.0f;
  // A pixel ratio of 2 at 120 logical dpi gives 2 * 120 / 96 = 2.5. A result that is not positive
  // falls back to 1, so callers can divide by it.
  const double factor = screen->devicePixelRatio() * screen->logicalDotsPerInchX() / 96.0;
  return factor > 0 ? static_cast<float>(factor) : 1.0f;
}

ScreenRect ToScreenRect(const QRect& rect) {
  ScreenRect result;
  result.x = rect.x();
  result.y = rect.y();
  result.width = rect.width();
  result.height = rect.height();
  return result;
}

// How far |value| lies outside [low, high].
long long Gap(int value, int low, int high) {
  // With the range 0 to 1919, -5 gives 5, 2000 gives 81 and 1919 itself gives 0, as both ends are
  // inside.
  return value < low ? low - value : (value > high ? value - high : 0);
}

// The screen holding |point|, else the one whose geometry lies closest to it.
QScreen* ScreenNearestTo(const QPoint& point) {
  if (QScreen* screen = QGuiApplication::screenAt(point))
    return screen;
  QScreen* nearest = nullptr;
  long long best = LLONG_MAX;
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect geometry = screen->geometry();
    const long long dx = Gap(point.x(), geometry.left(), geometry.right());
    const long long dy = Gap(point.y(), geometry.top(), geometry.bottom());
    // Squared distances order the screens as well as real ones would, and long long gives the
    // squares room. On a tie the earlier screen stays.
    if (dx * dx + dy * dy < best) {
      best = dx * dx + dy * dy;
      nearest = screen;
    }
  }
  return nearest ? nearest : QGuiApplication::primaryScreen();
}

QScreen* ScreenOfWindow(QWidget* window) {
  if (!window)
    return QGuiApplication::primaryScreen();
  QWidget* top = window->window();
  // A widget has no native window handle until one is created; until then the centre of its frame
  // decides.
  if (top->windowHandle() && top->windowHandle()->screen())
    return top->windowHandle()->screen();
  return ScreenNearestTo(top->frameGeometry().center());
}

}  // namespace

float GetSystemScaleFactor() {
  static std::mutex lock;
  static float factor = 0;
  std::lock_guard<std::mutex> hold(lock);
  if (factor > 0)
    return factor;
  // Returns without storing, so a call made before the application exists does not fix the factor
  // at 1 for good.
  if (!HaveScreens())
    return 1.0f;
  factor = ScaleOf(QGuiApplication::primaryScreen());
  return factor;
}

float GetWindowScaleFactor(QWidget* window) {
  // Without screens this gives the primary factor kept from an earlier call, or 1 if there was
  // none.
  if (!HaveScreens())
    return GetSystemScaleFactor();
  return ScaleOf(window ? ScreenOfWindow(window) : ScreenNearestTo(QPoint(10, 10)));
}

bool GetWindowMonitorInfo(QWidget* window, MonitorInfo* info) {
  if (!HaveScreens())
    return false;
  QScreen* screen = ScreenOfWindow(window);
  if (!screen)
    return false;
  info->monitor = ToScreenRect(screen->geometry());
  info->work = ToScreenRect(screen->availableGeometry());
  return true;
}

// The rectangle's centre decides, not its largest overlap: x 1800 with width 400 has its centre at
// 1999, on the second of two 1920-wide screens side by side. On failure width and height stay
// untouched.
bool GetMonitorSizeForRect(const ScreenRect& rect, QScreen** monitor, int* width, int* height) {
  *monitor = nullptr;
  if (!HaveScreens())
    return false;
  *monitor = ScreenNearestTo(QRect(rect.x, rect.y, rect.width, rect.height).center());
  if (!*monitor)
    return false;
  *width = (*monitor)->geometry().width();
  *height = (*monitor)->geometry().height();
  return true;
}

bool IsScreenLandscape() {
  if (!HaveScreens())
    return false;
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // A square area does not count as landscape.
  return area.width() > area.height();
}

}  // namespace Corvane
