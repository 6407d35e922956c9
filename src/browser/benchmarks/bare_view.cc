// The floor of the client's start: a bare Qt WebEngine view that loads one
// page and ends. Prints "loaded <ok> <microseconds since the epoch>" when the
// page's load has finished, then quits.
//   corvane_bare_view <url>
#include <QApplication>
#include <QUrl>
#include <QWebEngineView>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <url>\n", argv[0]);
    return 2;
  }
  // Qt WebEngine asks for this before the application exists.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication application(argc, argv);
  QWebEngineView view;
  QObject::connect(&view, &QWebEngineView::loadFinished, [](bool ok) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    std::printf("loaded %d %lld\n", ok ? 1 : 0,
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::microseconds>(now).count()));
    std::fflush(stdout);
    QCoreApplication::quit();
  });
  view.resize(1280, 800);
  view.show();
  view.load(QUrl(QString::fromLocal8Bit(argv[1])));
  return application.exec();
}
