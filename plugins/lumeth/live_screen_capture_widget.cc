#include "plugins/lumeth/live_screen_capture_widget.h"

#include "plugins/lumeth/live_capture_wrap.h"
#include "plugins/lumeth/media_stream_engine.h"

namespace lumeth {

// The engine lock is not taken: this runs on the GUI thread, and the engine
// keeps the lock until the managers have closed every window.
std::mutex* LiveRenderIdLock() {
  return MediaStreamEngine::GetInstance().window_renderid_lock();
}

void ReportScreenWidgetData(const std::string& text) {
  LiveCaptureWrap::OnScreenWidgetDataReport(text);
}

void LiveWindowLink::PlacePreview(Wrap& camera, void* window, int width, int height) {
  camera.capture()->SetPreviewpos(window, 0, 0, width, height);
}

void LiveWindowLink::StartPreview(Wrap& camera) {
  camera.capture()->PreviewStart();
}

void LiveWindowLink::StopPreview(Wrap& camera) {
  camera.capture()->PreviewStop(0);
}

bool LiveWindowLink::SetScope(Wrap& screen, int x, int y, int width, int height,
                              int frame_rate) {
  return screen.SetWindowScope(x, y, width, height, frame_rate);
}

void LiveWindowLink::CameraSizeChanged(Wrap& screen, int width, int height, bool screen_full) {
  screen.OnCameraSizeChanged(width, height, screen_full);
}

void LiveWindowLink::CapturePos(Wrap& screen, int x, int y, int width, int height) {
  screen.OnCapturePos(x, y, width, height);
}

}  // namespace lumeth
