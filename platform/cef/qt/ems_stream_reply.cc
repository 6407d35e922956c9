#include "platform/cef/qt/ems_stream_reply.h"

#include <QIODevice>
#include <QTimer>
#include <QUrlQuery>
#include <QWebEngineUrlRequestJob>

#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "platform/cef/ems_page_stream.h"
#include "platform/cef/qt/ui_message_loop.h"
#include "platform/cef/qt/ui_object_handles.h"

namespace platform {
namespace cef {

namespace {

constexpr int kWaitMilliseconds = 10000;
// A viewer not heard of for this long is forgotten.
constexpr std::chrono::seconds kViewerLife(30);
// Viewers remembered at once; the page names them, so past the bound the one
// heard of longest ago is forgotten.
constexpr size_t kMaxViewers = 256;

// What a viewer has seen: its last picture (written by the encoder thread
// when one of its requests takes a picture) and the stream's ends.
struct ViewerState {
  std::atomic<uint64_t> last_sequence{0};
  std::atomic<uint64_t> ends_seen{0};
};
struct Viewer {
  std::shared_ptr<ViewerState> state = std::make_shared<ViewerState>();
  std::chrono::steady_clock::time_point last_request;
};
using ViewerKey = std::tuple<std::string, std::string, std::string>;

// UI thread only.
std::map<ViewerKey, Viewer>& Viewers() {
  static auto* viewers = new std::map<ViewerKey, Viewer>;
  return *viewers;
}

void ForgetOldViewers() {
  const auto now = std::chrono::steady_clock::now();
  auto& viewers = Viewers();
  for (auto it = viewers.begin(); it != viewers.end();) {
    if (now - it->second.last_request > kViewerLife)
      it = viewers.erase(it);
    else
      ++it;
  }
}

// One request's wait for its picture. The encoder thread hands the picture
// over; Qt reads it on the UI thread.
class PictureFeed : public EmsStreamWatcher {
 public:
  // |viewer| (may be null): this request answers a newer picture than the
  // viewer's last and records it there.
  PictureFeed(std::string provider, std::string path, std::shared_ptr<ViewerState> viewer)
      : provider_(std::move(provider)),
        path_(std::move(path)),
        viewer_(std::move(viewer)),
        after_(viewer_ ? viewer_->last_sequence.load() : 0) {}

  // A request answers one picture; the stream encodes a frame for it only
  // while it waits.
  Demand demand() const override { return Demand::kOnePicture; }

  void OnPicture(const EmsPicture& picture) override {
    std::lock_guard<std::mutex> hold(lock_);
    if (picture_ || failed_ || picture->sequence <= after_)
      return;
    picture_ = picture;
    if (viewer_) {
      uint64_t last = viewer_->last_sequence.load();
      while (last < picture->sequence &&
             !viewer_->last_sequence.compare_exchange_weak(last, picture->sequence)) {
      }
    }
    NotifyLocked();
  }
  void OnStreamEnded(int) override {
    std::lock_guard<std::mutex> hold(lock_);
    // A request that already has its picture answers it; the viewer's next
    // request tells of the end.
    if (picture_)
      return;
    if (viewer_)
      viewer_->ends_seen = EmsPageStreams::Get()->EndsOf(provider_, path_);
    failed_ = true;
    NotifyLocked();
  }
  void Fail() {
    std::lock_guard<std::mutex> hold(lock_);
    if (picture_)
      return;
    failed_ = true;
    NotifyLocked();
  }

  void set_device_handle(uint64_t handle) {
    std::lock_guard<std::mutex> hold(lock_);
    device_handle_ = handle;
  }

  uint64_t after() const { return after_; }
  bool has_viewer() const { return viewer_ != nullptr; }

  // 0 while the picture is awaited; -1 once it has been read or has failed.
  qint64 Read(char* data, qint64 max_size) {
    std::lock_guard<std::mutex> hold(lock_);
    if (failed_ || (picture_ && offset_ == picture_->jpeg.size()))
      return -1;
    if (!picture_)
      return 0;
    const size_t take = std::min(static_cast<size_t>(max_size), picture_->jpeg.size() - offset_);
    memcpy(data, picture_->jpeg.data() + offset_, take);
    offset_ += take;
    return static_cast<qint64>(take);
  }
  qint64 Available() {
    std::lock_guard<std::mutex> hold(lock_);
    return picture_ ? static_cast<qint64>(picture_->jpeg.size() - offset_) : 0;
  }
  bool AtEnd() {
    std::lock_guard<std::mutex> hold(lock_);
    return failed_ || (picture_ && offset_ == picture_->jpeg.size());
  }

 private:
  void NotifyLocked() {
    if (device_handle_ == 0)
      return;
    UiMessageLoop::PostTask([handle = device_handle_] {
      auto* device = static_cast<QIODevice*>(UiObjectHandles::Get(handle));
      if (!device)
        return;
      emit device->readyRead();
      if (device->atEnd())
        emit device->readChannelFinished();
    });
  }

  const std::string provider_;
  const std::string path_;
  const std::shared_ptr<ViewerState> viewer_;
  const uint64_t after_;
  std::mutex lock_;
  uint64_t device_handle_ = 0;
  EmsPicture picture_;
  bool failed_ = false;
  size_t offset_ = 0;
};

// The body Qt reads on the UI thread; it never waits. It watches the stream
// until it is destroyed.
class PictureDevice : public QIODevice {
 public:
  PictureDevice(std::string provider, std::string path, std::shared_ptr<ViewerState> viewer)
      : provider_(std::move(provider)),
        path_(std::move(path)),
        feed_(std::make_shared<PictureFeed>(provider_, path_, std::move(viewer))) {
    open(QIODevice::ReadOnly);
    feed_->set_device_handle(UiObjectHandles::Add(this));
  }
  ~PictureDevice() override {
    if (!watching_)
      return;
    // A viewer's page asks for its next picture once this one has loaded,
    // which a busy page or browser may take longer for than the stream's
    // stay: the stream stays while the viewer is remembered, so that its
    // next request still gets the picture after this one.
    if (feed_->has_viewer()) {
      EmsPageStreams::Get()->Hold(provider_, path_,
                                  std::chrono::steady_clock::now() + kViewerLife);
    }
    EmsPageStreams::Get()->Unwatch(provider_, path_, feed_.get());
  }

  // False when the stream ended more often than |ends_seen|.
  bool Start(uint64_t ends_seen) {
    watching_ = EmsPageStreams::Get()->Watch(provider_, path_, feed_, feed_->after(), ends_seen);
    if (watching_)
      QTimer::singleShot(kWaitMilliseconds, this, [feed = feed_] { feed->Fail(); });
    return watching_;
  }

  bool isSequential() const override { return true; }
  bool atEnd() const override { return feed_->AtEnd() && QIODevice::bytesAvailable() == 0; }
  qint64 bytesAvailable() const override {
    return feed_->Available() + QIODevice::bytesAvailable();
  }

 protected:
  qint64 readData(char* data, qint64 max_size) override { return feed_->Read(data, max_size); }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  const std::string provider_;
  const std::string path_;
  std::shared_ptr<PictureFeed> feed_;
  bool watching_ = false;
};

}  // namespace

bool MayOpenEmsStream(const QUrl& initiator) {
  return initiator.scheme() == QLatin1String("zarn") &&
         initiator.host() == QLatin1String("classroom") && initiator.port() == -1 &&
         initiator.userInfo().isEmpty();
}

bool ServeEmsStreamRequest(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (url.host() != QLatin1String(kEmsStreamHost))
    return false;
  if (!MayOpenEmsStream(job->initiator())) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return true;
  }
  // "/<provider>/<path>", each part percent-decoded on its own so that an
  // encoded '/' stays inside the provider name.
  const QString encoded = url.path(QUrl::FullyEncoded);
  const int split = encoded.indexOf('/', 1);
  if (!encoded.startsWith('/') || split < 2 || split + 1 >= encoded.size()) {
    job->fail(QWebEngineUrlRequestJob::UrlInvalid);
    return true;
  }
  const std::string provider =
      QUrl::fromPercentEncoding(encoded.mid(1, split - 1).toUtf8()).toStdString();
  const std::string path = QUrl::fromPercentEncoding(encoded.mid(split + 1).toUtf8()).toStdString();
  const std::string view = QUrlQuery(url).queryItemValue("view", QUrl::FullyDecoded).toStdString();

  ForgetOldViewers();
  std::shared_ptr<ViewerState> state;
  uint64_t ends_seen = std::numeric_limits<uint64_t>::max();
  if (!view.empty()) {
    const ViewerKey key(provider, path, view);
    const bool known = Viewers().count(key) > 0;
    if (!known && Viewers().size() >= kMaxViewers) {
      auto oldest = Viewers().begin();
      for (auto it = Viewers().begin(); it != Viewers().end(); ++it) {
        if (it->second.last_request < oldest->second.last_request)
          oldest = it;
      }
      Viewers().erase(oldest);
    }
    Viewer& viewer = Viewers()[key];
    viewer.last_request = std::chrono::steady_clock::now();
    state = viewer.state;
    if (!known)
      state->ends_seen = EmsPageStreams::Get()->EndsOf(provider, path);
    ends_seen = state->ends_seen;
  }
  auto* device = new PictureDevice(provider, path, state);
  if (!device->Start(ends_seen)) {
    // A viewer that had no request waiting when the stream ended hears of
    // the end from its next request.
    delete device;
    if (state)
      state->ends_seen = EmsPageStreams::Get()->EndsOf(provider, path);
    job->fail(QWebEngineUrlRequestJob::RequestFailed);
    return true;
  }
  QObject::connect(job, &QObject::destroyed, device, &QObject::deleteLater);
  job->reply("image/jpeg", device);
  return true;
}

}  // namespace cef
}  // namespace platform
