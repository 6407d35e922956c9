#ifndef PLATFORM_CEF_QT_SNAPSHOT_H_
#define PLATFORM_CEF_QT_SNAPSHOT_H_

#include <string>

class QWidget;

namespace platform {
namespace cef {

// Grabs the rectangle (x, y, width, height) of |view|, clipped to the view,
// and answers it as "data:image/png;base64,…". Empty when the view is null,
// the clipped rectangle is empty or the grab gave nothing. UI thread only.
std::string CaptureSnapshotDataUrl(QWidget* view, int x, int y, int width, int height);

}  // namespace cef
}  // namespace platform

#endif  // PLATFORM_CEF_QT_SNAPSHOT_H_
