#include "platform/cef/qt/tests/stream_page.h"

#include <QEventLoop>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/cef/qt/web_runtime.h"
#include "platform/cef/resource_handler.h"

#if defined(__SANITIZE_THREAD__)
// Qt and the browser engine inside Qt WebEngine come from the system, built
// without ThreadSanitizer: their own locks and atomics (Qt's event queue that
// the stream's threads post to, and the grab's pooled conversion, among them)
// are invisible to it.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libQt5WebEngineCore.so\nrace:libQt5Core.so\nrace:libQt5Gui.so\n"
         "thread:libQt5WebEngineCore.so\n";
}
#endif

#if defined(__SANITIZE_ADDRESS__)
// Qt WebEngine, the Qt platform plug-in and the system libraries below keep
// objects for the life of the process; none of them is this tree's.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt5WebEngineCore.so\nleak:libQt5Gui.so\nleak:libQt5Core.so\n"
         "leak:libqoffscreen.so\nleak:libfontconfig.so\nleak:libudev.so\n";
}
#endif

namespace platform {
namespace cef {

namespace {

// Serves the test's pages from memory.
class PageHandler : public ResourceHandler {
 public:
  explicit PageHandler(const std::map<std::string, std::string>* pages) : pages_(pages) {}
  bool Open(const ResourceRequest& request) override {
    auto found = pages_->find(request.url);
    if (found == pages_->end())
      return false;
    body_ = found->second;
    return true;
  }
  void GetResponse(ResourceResponse* response) override {
    response->status = 200;
    response->mime_type = "text/html";
    response->length = static_cast<int64_t>(body_.size());
  }
  bool Read(char* data, int size, int* bytes_read) override {
    const size_t take = std::min(static_cast<size_t>(size), body_.size() - position_);
    memcpy(data, body_.data() + position_, take);
    position_ += take;
    *bytes_read = static_cast<int>(take);
    return take > 0;
  }
  void Cancel() override {}

 private:
  const std::map<std::string, std::string>* pages_;
  std::string body_;
  size_t position_ = 0;
};

std::map<std::string, std::string>& Pages() {
  static auto* pages = new std::map<std::string, std::string>;
  return *pages;
}

}  // namespace

StreamPage::StreamPage(std::map<std::string, std::string> pages)
    : StreamPage([] { return std::make_unique<PageHandler>(&Pages()); }) {
  Pages() = std::move(pages);
}

StreamPage::StreamPage(ResourceHandlerFactory handlers) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  // No OpenGL on the offscreen platform: the view composes in software.
  qputenv("QT_QUICK_BACKEND", "software");
  runtime_ = WebRuntime::Create(
      "stream_page", [] { return std::vector<std::string>{"--disable-gpu"}; }, BrowserSettings(),
      std::move(handlers));
}

void StreamPage::SetPages(std::map<std::string, std::string> pages) {
  Pages() = std::move(pages);
}

StreamPage::~StreamPage() {
  view_.reset();
  profile_.reset();
}

bool StreamPage::Load(const std::string& url, int width, int height) {
  if (!runtime_)
    return false;
  view_ = std::make_unique<QWebEngineView>();
  // Off the record: nothing of the test stays on disk.
  if (!profile_)
    profile_ = runtime_->CreateProfile(std::string());
  view_->setPage(new QWebEnginePage(profile_.get(), view_.get()));
  view_->resize(width, height);
  view_->show();
  QEventLoop wait;
  bool loaded = false;
  QObject::connect(view_->page(), &QWebEnginePage::loadFinished, &wait, [&](bool ok) {
    loaded = ok;
    wait.quit();
  });
  QTimer::singleShot(30000, &wait, &QEventLoop::quit);
  view_->page()->load(QUrl(QString::fromStdString(url)));
  wait.exec();
  return loaded;
}

// A script's answer may come after the wait for it has ended (a poll still
// in flight, a time-out): the callbacks hold this shared state, never the
// waiting frame, and find no loop to end once it is gone. Both run on this
// thread.
struct StreamPage::ScriptWait {
  QEventLoop* loop = nullptr;
  bool met = false;
  std::string value = "<timeout>";
};

std::string StreamPage::Evaluate(const std::string& script) {
  QEventLoop wait;
  auto state = std::make_shared<ScriptWait>();
  state->loop = &wait;
  view_->page()->runJavaScript(QString::fromStdString(script), [state](const QVariant& result) {
    if (!state->loop)
      return;
    state->value = result.toString().toStdString();
    state->loop->quit();
  });
  QTimer::singleShot(30000, &wait, &QEventLoop::quit);
  wait.exec();
  state->loop = nullptr;
  return state->value;
}

bool StreamPage::WaitFor(const std::string& script, int seconds) {
  QEventLoop wait;
  auto state = std::make_shared<ScriptWait>();
  state->loop = &wait;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &wait, [this, state, script] {
    view_->page()->runJavaScript(QString::fromStdString("!!(" + script + ")"),
                                 [state](const QVariant& result) {
                                   if (state->loop && result.toBool() && !state->met) {
                                     state->met = true;
                                     state->loop->quit();
                                   }
                                 });
  });
  poll.start(20);
  QTimer::singleShot(seconds * 1000, &wait, &QEventLoop::quit);
  wait.exec();
  state->loop = nullptr;
  return state->met;
}

void StreamPage::Idle(int seconds) {
  QEventLoop wait;
  QTimer::singleShot(seconds * 1000, &wait, &QEventLoop::quit);
  wait.exec();
}

QImage StreamPage::Grab() {
  return view_->grab().toImage().convertToFormat(QImage::Format_RGB888);
}

QImage StreamPage::GrabWhen(const std::function<bool(const QImage&)>& ready, int seconds) {
  QImage image = Grab();
  if (ready(image))
    return image;
  QEventLoop wait;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &wait, [&] {
    image = Grab();
    if (ready(image))
      wait.quit();
  });
  poll.start(20);
  QTimer::singleShot(seconds * 1000, &wait, &QEventLoop::quit);
  wait.exec();
  return image;
}

test_pattern::PatternReading StreamPage::ReadPattern(const QImage& image,
                                                     int x,
                                                     int y,
                                                     int width,
                                                     int height) {
  const QImage part = image.copy(x, y, width, height).convertToFormat(QImage::Format_RGB888);
  // The reader takes B, G, R bytes; the code is grey, so the order does not
  // change what it reads.
  return test_pattern::ReadRgb24(part.constBits(), part.bytesPerLine(), part.width(), part.height(),
                                 test_pattern::CodeLayout::kJpegSafe);
}

}  // namespace cef
}  // namespace platform
