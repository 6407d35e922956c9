#ifndef PLATFORM_CEF_QT_SCHEME_REPLY_DEVICE_H_
#define PLATFORM_CEF_QT_SCHEME_REPLY_DEVICE_H_

#include <QByteArray>
#include <QIODevice>

#include <stdint.h>

#include <deque>
#include <memory>
#include <mutex>

#include "platform/cef/ref_counted.h"
#include "platform/cef/resource_handler.h"
#include "platform/cef/task_runner.h"

namespace platform {
namespace cef {

// The body of one scheme answer as Qt reads it. Qt reads it on its own IO
// thread, 64 KiB at a time (its pipe to the page holds no more), one read a
// round trip to the page; our IO thread fills it ahead of the reader up to a
// bound, so a read never waits and costs one copy.
class SchemeReplyDevice : public QIODevice {
 public:
  // What the IO thread and the device share. The handler is touched only on
  // the IO thread.
  struct Body {
    std::unique_ptr<ResourceHandler> handler;
    std::mutex lock;
    std::deque<QByteArray> chunks;
    // Bytes of the front chunk already handed out.
    qint64 front_offset = 0;
    qint64 buffered = 0;
    // Bytes of the answer not yet read from the handler: the body ends with
    // its last byte rather than with a further read that finds nothing, so Qt
    // sees the end with the last bytes instead of after one more readyRead.
    qint64 unread = 0;
    bool finished = false;
    // The handler ended before the stated length: the body is not whole,
    // and its end is an error rather than an end the page takes for success.
    bool cut_short = false;
    bool fill_pending = false;
  };

  // |size| is the whole resource's length; the device starts at |start|.
  SchemeReplyDevice(std::shared_ptr<Body> body, RefPtr<TaskRunner> io_runner, qint64 start,
                    qint64 size);
  ~SchemeReplyDevice() override;

  // IO thread, before the device is made: reads the first piece, so that
  // Qt's first read finds bytes instead of waiting for readyRead through the
  // UI thread.
  static void FillFirst(Body* body);
  // IO thread: reads ahead until the bound or the end; tells the device of
  // |device_handle| (see UiObjectHandles) on the UI thread when its reader
  // waits for bytes and when the body has ended.
  static void Fill(std::shared_ptr<Body> body, uint64_t device_handle);
  uint64_t handle() const { return handle_; }

  bool isSequential() const override { return false; }
  qint64 size() const override { return size_; }
  bool atEnd() const override;
  qint64 bytesAvailable() const override;
  // The handler applied the range when it opened the file: a seek only moves
  // the position Qt sees.
  bool seek(qint64 position) override { return QIODevice::seek(position); }

 protected:
  qint64 readData(char* data, qint64 max_size) override;
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  // Reads up to |size| bytes into the body; false at the end of the body.
  static bool ReadChunk(Body* body, int size, bool* reader_starved);

  std::shared_ptr<Body> body_;
  RefPtr<TaskRunner> io_runner_;
  const qint64 size_;
  const uint64_t handle_;
};

}  // namespace cef
}  // namespace platform

#endif  // PLATFORM_CEF_QT_SCHEME_REPLY_DEVICE_H_
