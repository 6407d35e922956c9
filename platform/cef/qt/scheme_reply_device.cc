#include "platform/cef/qt/scheme_reply_device.h"

#include <algorithm>
#include <cstring>

#include "platform/cef/qt/ui_message_loop.h"
#include "platform/cef/qt/ui_object_handles.h"

namespace platform {
namespace cef {

namespace {
constexpr int kChunkSize = 256 * 1024;
// What Qt asks for in one read: the first piece is ready before Qt's first
// read without delaying the answer's headers by a whole chunk.
constexpr int kFirstChunkSize = 64 * 1024;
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

bool SchemeReplyDevice::ReadChunk(Body* body, int size, bool* reader_starved) {
  // Only this thread changes |unread|.
  size = static_cast<int>(std::min<qint64>(size, body->unread));
  QByteArray chunk(size, Qt::Uninitialized);
  int read = 0;
  bool more = size > 0 && body->handler && body->handler->Read(chunk.data(), size, &read) &&
              read > 0;
  std::lock_guard<std::mutex> hold(body->lock);
  *reader_starved = false;
  if (read > 0) {
    chunk.resize(read);
    *reader_starved = body->buffered == 0;
    body->chunks.push_back(std::move(chunk));
    body->buffered += read;
    body->unread -= read;
    more = more && body->unread > 0;
  }
  if (!more) {
    body->finished = true;
    body->cut_short = body->unread > 0;
  }
  return more;
}

void SchemeReplyDevice::FillFirst(Body* body) {
  bool reader_starved = false;
  ReadChunk(body, kFirstChunkSize, &reader_starved);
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
  bool finished = false;
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(body->lock);
      // Deciding to stop and letting the reader ask for more are one step:
      // a reader that drained the read-ahead between the two would find a
      // fill still pending, ask for none, and wait for a readyRead that no
      // one sends.
      if (body->finished || body->buffered >= kHighWater) {
        body->fill_pending = false;
        finished = body->finished;
        break;
      }
    }
    bool reader_starved = false;
    const bool more = ReadChunk(body.get(), kChunkSize, &reader_starved);
    // Only a reader that has consumed everything waits for readyRead; it
    // hears of the first new chunk at once rather than after the whole
    // read-ahead. One that still has bytes is not woken through the UI
    // thread for every read-ahead.
    if (reader_starved && more)
      UiMessageLoop::PostTask(notify);
  }
  if (finished)
    UiMessageLoop::PostTask(notify);
}

bool SchemeReplyDevice::atEnd() const {
  std::lock_guard<std::mutex> hold(body_->lock);
  return body_->finished && body_->buffered == 0 && !body_->cut_short;
}

qint64 SchemeReplyDevice::bytesAvailable() const {
  std::lock_guard<std::mutex> hold(body_->lock);
  return body_->buffered + QIODevice::bytesAvailable();
}

qint64 SchemeReplyDevice::readData(char* data, qint64 max_size) {
  qint64 copied = 0;
  bool ended = false;
  bool fill = false;
  {
    std::lock_guard<std::mutex> hold(body_->lock);
    while (copied < max_size && !body_->chunks.empty()) {
      const QByteArray& front = body_->chunks.front();
      const qint64 take = std::min<qint64>(max_size - copied, front.size() - body_->front_offset);
      memcpy(data + copied, front.constData() + body_->front_offset, static_cast<size_t>(take));
      copied += take;
      body_->front_offset += take;
      // The front chunk is dropped whole once read, never shifted down.
      if (body_->front_offset == front.size()) {
        body_->chunks.pop_front();
        body_->front_offset = 0;
      }
    }
    body_->buffered -= copied;
    ended = body_->finished && body_->buffered == 0;
    if (!body_->finished && !body_->fill_pending && body_->buffered < kHighWater / 2) {
      body_->fill_pending = true;
      fill = true;
    }
  }
  if (fill)
    io_runner_->PostTask([body = body_, handle = handle_] { Fill(body, handle); });
  if (copied == 0 && ended)
    return -1;
  return copied;
}

}  // namespace cef
}  // namespace platform
