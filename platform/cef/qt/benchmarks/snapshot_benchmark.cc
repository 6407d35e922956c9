// The snapshot of a 1280×720 view against a bare grab of the same view: the
// difference is what the PNG encoding and the base64 data URL cost.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

#include <chrono>
#include <string>

#include "platform/cef/qt/snapshot.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

QApplication* Application() {
  static QApplication* application = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "snapshot_benchmark";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return application;
}

// A page-like picture: a gradient with lines of blocks, so the PNG has
// something to compress.
class PageView : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QLinearGradient gradient(0, 0, width(), height());
    gradient.setColorAt(0, QColor(0x10, 0x80, 0xf0));
    gradient.setColorAt(1, QColor(0xf0, 0xe0, 0x40));
    painter.fillRect(rect(), gradient);
    for (int y = 20; y < height(); y += 24) {
      for (int x = 20; x < width() - 40; x += 37)
        painter.fillRect(x, y, 29 - (x * 7 + y) % 13, 12, QColor(30, 30, 30));
    }
  }
};

PageView* View() {
  Application();
  static PageView* view = [] {
    auto* made = new PageView;
    made->resize(kWidth, kHeight);
    return made;
  }();
  return view;
}

// Each iteration grabs the view bare and takes the snapshot; the counters
// give both times and what the encoding adds.
void BM_CaptureSnapshot1280x720(benchmark::State& state) {
  QWidget* view = View();
  double grab_s = 0;
  double snapshot_s = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    QPixmap picture = view->grab(QRect(0, 0, kWidth, kHeight));
    benchmark::DoNotOptimize(picture.isNull());
    grab_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    start = std::chrono::steady_clock::now();
    const std::string url = platform::cef::CaptureSnapshotDataUrl(view, 0, 0, kWidth, kHeight);
    snapshot_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (url.empty())
      state.SkipWithError("no snapshot");
    bytes = url.size();
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["bare_grab_ms"] = grab_s * 1000 / runs;
  state.counters["snapshot_ms"] = snapshot_s * 1000 / runs;
  state.counters["png_base64_ms"] = (snapshot_s - grab_s) * 1000 / runs;
  state.counters["time_ratio"] = snapshot_s / grab_s;
  state.counters["data_url_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CaptureSnapshot1280x720)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
