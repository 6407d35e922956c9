#include "platform/cef/qt/scheme_reply_device.h"

#include "platform/cef/qt/ui_message_loop.h"
#include "platform/cef/qt/ui_object_handles.h"

namespace platform {
namespace cef {

namespace {
constexpr int kChunkSize = 256 * 1024;
// Read ahead up to this much; ask for more once the reader is below half.
constexpr qint64 kHighWater = 4 * 1024 * 1024;
}  // namespace

SchemeReplyDevice::SchemeReplyDevice(std::shared_ptr<Body> body, RefPtr<TaskRunner> io_runner,
                                     qint64 start, qint64 size)
    : body_(std::move(body)),
      io_runner_(std::move(io_runner)),
      size_(size),
      handle_(UiObjectHandles::Add(this)) {
  open(QIODevice::ReadOnly);
  QIODevice::seek(start);
}

SchemeReplyDevice::~SchemeReplyDevice() {
  // The handler ends on its own thread, after any fill still queued there.
  std::shared_ptr<Body> body = std::move(body_);
  io_runner_->PostTask([body] {
    if (body->handler)
      body->handler->Cancel();
    body->handler.reset();
  });
}

void SchemeReplyDevice::Fill(std::shared_ptr<Body> body, uint64_t device_handle) {
  auto notify = [device_handle] {
    auto* device = static_cast<SchemeReplyDevice*>(UiObjectHandles::Get(device_handle));
    if (!device)
      return;
    emit device->readyRead();
    if (device->atEnd())
      emit device->readChannelFinished();
  };
  bool more = true;
  while (more) {
    {
      std::lock_guard<std::mutex> hold(body->lock);
      if (body->finished || body->buffered >= kHighWater)
        break;
    }
    QByteArray chunk(kChunkSize, Qt::Uninitialized);
    int read = 0;
    more = body->handler && body->handler->Read(chunk.data(), kChunkSize, &read) && read > 0;
    bool reader_starved = false;
    {
      std::lock_guard<std::mutex> hold(body->lock);
      if (read > 0) {
        chunk.resize(read);
        reader_starved = body->buffered == 0;
        body->chunks.push_back(std::move(chunk));
        body->buffered += read;
      }
      if (!more)
        body->finished = true;
    }
    // A reader that has consumed everything hears of the first new chunk at
    // once rather than after the whole read-ahead.
    if (reader_starved && more)
      UiMessageLoop::PostTask(notify);
  }
  {
    std::lock_guard<std::mutex> hold(body->lock);
    body->fill_pending = false;
  }
  UiMessageLoop::PostTask(notify);
}

void SchemeReplyDevice::RequestFill() {
  {
    std::lock_guard<std::mutex> hold(body_->lock);
    if (body_->finished || body_->fill_pending || body_->buffered >= kHighWater / 2)
      return;
    body_->fill_pending = true;
  }
  io_runner_->PostTask([body = body_, handle = handle_] { Fill(body, handle); });
}

bool SchemeReplyDevice::atEnd() const {
  std::lock_guard<std::mutex> hold(body_->lock);
  return body_->finished && body_->buffered == 0;
}

qint64 SchemeReplyDevice::bytesAvailable() const {
  std::lock_guard<std::mutex> hold(body_->lock);
  return body_->buffered + QIODevice::bytesAvailable();
}

qint64 SchemeReplyDevice::readData(char* data, qint64 max_size) {
  qint64 copied = 0;
  bool ended = false;
  {
    std::lock_guard<std::mutex> hold(body_->lock);
    while (copied < max_size && !body_->chunks.empty()) {
      QByteArray& front = body_->chunks.front();
      const qint64 take = std::min<qint64>(max_size - copied, front.size());
      memcpy(data + copied, front.constData(), static_cast<size_t>(take));
      copied += take;
      body_->buffered -= take;
      if (take == front.size())
        body_->chunks.pop_front();
      else
        front.remove(0, static_cast<int>(take));
    }
    ended = body_->finished && body_->buffered == 0;
  }
  RequestFill();
  if (copied == 0 && ended)
    return -1;
  return copied;
}

}  // namespace cef
}  // namespace platform
