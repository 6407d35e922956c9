#include "platform/cef/qt/scheme_adapter.h"

#include <QMap>
#include <QPointer>
#include <QWebEngineUrlRequestJob>

#include "platform/cef/qt/scheme_reply_device.h"
#include "platform/cef/qt/ui_message_loop.h"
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
  ResourceRequest request;
  request.url = job->requestUrl().toString(QUrl::FullyEncoded).toStdString();
  const auto headers = job->requestHeaders();
  for (auto it = headers.constBegin(); it != headers.constEnd(); ++it)
    request.headers[it.key().toStdString()] = it.value().toStdString();

  auto body = std::make_shared<SchemeReplyDevice::Body>();
  body->handler = factory_();
  RefPtr<TaskRunner> io_runner = io_thread_->GetTaskRunner();
  QPointer<QWebEngineUrlRequestJob> weak_job(job);
  io_runner->PostTask([body, request, weak_job, io_runner] {
    ResourceResponse response;
    if (!body->handler || !body->handler->Open(request))
      response.status = 404;
    else
      body->handler->GetResponse(&response);
    UiMessageLoop::PostTask([body, response, weak_job, io_runner] {
      if (!weak_job)
        return;
      if (response.status == 404) {
        weak_job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
      }
      if (response.status != 200 && response.status != 206) {
        // 416 among them: Qt must never see a range it cannot apply.
        weak_job->fail(QWebEngineUrlRequestJob::RequestFailed);
        return;
      }
      const qint64 length = response.length < 0 ? 0 : response.length;
      auto* device =
          new SchemeReplyDevice(body, io_runner, response.range_start, response.range_start + length);
      QObject::connect(weak_job.data(), &QObject::destroyed, device, &QObject::deleteLater);
      weak_job->reply(QByteArray::fromStdString(response.mime_type), device);
      QPointer<SchemeReplyDevice> weak_device(device);
      {
        std::lock_guard<std::mutex> hold(body->lock);
        body->fill_pending = true;
      }
      io_runner->PostTask([body, weak_device] { SchemeReplyDevice::Fill(body, weak_device); });
    });
  });
}

}  // namespace cef
}  // namespace platform
