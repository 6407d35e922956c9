// Test support for the page media stream: Qt WebEngine in this process on the
// offscreen platform, one view showing a page of the zarn scheme that the
// test writes, scripts run in it with bounded waits, and the view's pixels
// read back. Qt WebEngine starts once per process.
#ifndef PLATFORM_CEF_QT_TESTS_STREAM_PAGE_H_
#define PLATFORM_CEF_QT_TESTS_STREAM_PAGE_H_

#include <QImage>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/cef/resource_handler.h"
#include "platform/test_pattern/test_pattern.h"

class QWebEngineProfile;
class QWebEngineView;

namespace platform {
namespace cef {

class WebRuntime;

class StreamPage {
 public:
  // |pages| maps zarn URLs ("zarn://classroom/index.html") to their HTML.
  explicit StreamPage(std::map<std::string, std::string> pages);
  // Serves every zarn request with a handler of |handlers| instead.
  explicit StreamPage(ResourceHandlerFactory handlers);
  ~StreamPage();

  // Serves |pages| instead from now on: Qt WebEngine starts once per process,
  // so the tests of one program share one StreamPage.
  void SetPages(std::map<std::string, std::string> pages);

  // Shows |url| in a view of |width| x |height|; false when it did not load
  // within 30 s.
  bool Load(const std::string& url, int width, int height);
  // The script's value as text; "<timeout>" when no answer came in 30 s.
  std::string Evaluate(const std::string& script);
  // Runs the event loop until |script| is true, for at most |seconds|.
  bool WaitFor(const std::string& script, int seconds);
  // Runs the event loop for |seconds|.
  void Idle(int seconds);
  // The view as painted now.
  QImage Grab();
  // Grabs the view until |ready| holds for the grab, for at most |seconds|,
  // and answers the last grab. What a page shows reaches the view some
  // frames after the page's own state says so (an image counted as loaded
  // may not be painted yet), so a check of the pixels waits for them.
  QImage GrabWhen(const std::function<bool(const QImage&)>& ready, int seconds);
  // The test pattern's code in the |width| x |height| rectangle at (x, y) of
  // a grab.
  static test_pattern::PatternReading ReadPattern(const QImage& image,
                                                  int x,
                                                  int y,
                                                  int width,
                                                  int height);

 private:
  struct ScriptWait;
  std::unique_ptr<WebRuntime> runtime_;
  std::shared_ptr<QWebEngineProfile> profile_;
  std::unique_ptr<QWebEngineView> view_;
};

}  // namespace cef
}  // namespace platform

#endif  // PLATFORM_CEF_QT_TESTS_STREAM_PAGE_H_
