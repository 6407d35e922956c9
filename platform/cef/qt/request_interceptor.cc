#include "platform/cef/qt/request_interceptor.h"

#include <QUrl>

#include "platform/cef/request_hook.h"

namespace platform {
namespace cef {

RequestInterceptor::RequestInterceptor(RequestHook* hook, QObject* parent)
    : QWebEngineUrlRequestInterceptor(parent), hook_(hook) {}

void RequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
  // An opaque initiator serialises as "null": no origin to go by.
  const std::string initiator =
      info.initiator().isEmpty() || info.initiator().toString() == QStringLiteral("null")
          ? std::string()
          : info.initiator().toString(QUrl::FullyEncoded).toStdString();
  const std::string referrer =
      hook_->OnRequest(info.requestMethod().toStdString(),
                       info.requestUrl().toString(QUrl::FullyEncoded).toStdString(), initiator,
                       info.firstPartyUrl().toString(QUrl::FullyEncoded).toStdString());
  // The engine takes "Referer" as the request's referrer, not as a header.
  if (!referrer.empty())
    info.setHttpHeader("Referer", QByteArray::fromStdString(referrer));
}

}  // namespace cef
}  // namespace platform
