/*
 * Answers a custom scheme's requests by passing each between the UI thread and an IO thread.
 * requestStarted first offers the job to ServeEmsStreamRequest; otherwise the IO thread opens the
 * handler and reads a first piece, the UI thread replies with a device over the shared body, and
 * the IO thread then reads ahead.
 */
#include "platform/cef/qt/scheme_adapter.h"

#include <QMap>
#include <QWebEngineUrlRequestJob>

#include "platform/cef/qt/ems_stream_reply.h"
#include "platform/cef/qt/scheme_reply_device.h"
#include "platform/cef/qt/ui_message_loop.h"
#include "platform/cef/qt/ui_object_handles.h"
#include "platform/cef/task_thread.h"

namespace platform {
namespace cef {

SchemeAdapter::SchemeAdapter(ResourceHandlerFactory factory, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent),
      factory_(std::move(factory)),
      io_thread_(TaskThread::Create("zarn_scheme_io")) {}

SchemeAdapter::~SchemeAdapter() {
  io_thread_->Stop();
}

void SchemeAdapter::requestStarted(QWebEngineUrlRequestJob* job) {
  if (ServeEmsStreamRequest(job))
    return;
  ResourceRequest request;
  request.url = job->requestUrl().toString(QUrl::FullyEncoded).toStdString();
  const auto headers = job->requestHeaders();
  for (auto it = headers.constBegin(); it != headers.constEnd(); ++it)
    request.headers[it.key().toStdString()] = it.value().toStdString();

  auto body = std::make_shared<SchemeReplyDevice::Body>();
  body->handler = factory_();
  RefPtr<TaskRunner> io_runner = io_thread_->GetTaskRunner();
  // The job may be gone before the answer is ready, so the tasks carry a handle that is looked up
  // again on the UI thread, not a pointer.
  const uint64_t job_handle = UiObjectHandles::Add(job);
  io_runner->PostTask([body, request, job_handle, io_runner] {
    ResourceResponse response;
    if (!body->handler || !body->handler->Open(request))
      response.status = 404;
    else
      body->handler->GetResponse(&response);
    if ((response.status == 200 || response.status == 206) && response.length > 0) {
      // Must precede FillFirst, which reads no more than |unread|. An empty body skips both, and
      // the later Fill marks it finished.
      body->unread = response.length;
      SchemeReplyDevice::FillFirst(body.get());
    }
    UiMessageLoop::PostTask([body, response, job_handle, io_runner] {
      auto* live_job =
          static_cast<QWebEngineUrlRequestJob*>(UiObjectHandles::Get(job_handle));
      if (!live_job)
        return;
      if (response.status == 404) {
        live_job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
      }
      if (response.status != 200 && response.status != 206) {
        // 416 among them: Qt must never see a range it cannot apply.
        live_job->fail(QWebEngineUrlRequestJob::RequestFailed);
        return;
      }
      const qint64 length = response.length < 0 ? 0 : response.length;
      // The size given is where the served bytes end: start 1000 and length 500 make 1500, leaving
      // 500 to read from the start position.
      auto* device =
          new SchemeReplyDevice(body, io_runner, response.range_start, response.range_start + length);
      QObject::connect(live_job, &QObject::destroyed, device, &QObject::deleteLater);
      live_job->reply(QByteArray::fromStdString(response.mime_type), device);
      {
        std::lock_guard<std::mutex> hold(body->lock);
        // Announces the fill posted next, so that readData does not queue another one meanwhile.
        body->fill_pending = true;
      }
      io_runner->PostTask([body, handle = device->handle()] {
        SchemeReplyDevice::Fill(body, handle);
      });
    });
  });
}

}  // namespace cef
}  // namespace platform
