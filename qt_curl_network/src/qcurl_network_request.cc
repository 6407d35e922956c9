/*
 * Collects the settings of one transfer in a shared data object and turns them into a reply. The
 * setters store values without checking them; the reply's thread checks URL, method, headers,
 * cookies and addresses when it runs, and reports a bad one as an error code. Set everything
 * before createReply, because the reply works on its own copy.
 */
#include "cardew/qcurl_network_request.h"

#include "cardew/qcurl_network_reply.h"
#include "qcurl_network_request_data.h"

QCurlNetworkRequest::QCurlNetworkRequest() : d(new QCurlNetworkRequestData) {}
QCurlNetworkRequest::QCurlNetworkRequest(const QCurlNetworkRequest& other) = default;
QCurlNetworkRequest& QCurlNetworkRequest::operator=(const QCurlNetworkRequest& other) = default;
QCurlNetworkRequest::~QCurlNetworkRequest() = default;

void QCurlNetworkRequest::setMethod(const QString& method) {
  // The reply compares the method with upper-case names, so "head" must become "HEAD" here to be
  // sent without a body.
  d->method = method.toUpper();
}

void QCurlNetworkRequest::setUrl(const QUrl& url) {
  d->url = url;
}

void QCurlNetworkRequest::setTimeout(int timeout_ms) {
  // The reply applies the value both to connecting and to the whole transfer; zero or less sets
  // neither limit.
  d->timeout = timeout_ms;
}

void QCurlNetworkRequest::setInterface(int value) {
  d->interface_name = value == Multi ? QStringLiteral("multi") : QStringLiteral("easy");
}

void QCurlNetworkRequest::setProxy(const QString& host, const QString& port) {
  // The reply uses the proxy only when host and port are both non-empty.
  d->proxy_host = host;
  d->proxy_port = port;
}

void QCurlNetworkRequest::setData(const QByteArray& body) {
  d->body = body;
}

void QCurlNetworkRequest::addHeader(const QString& line) {
  d->headers.append(line);
}

void QCurlNetworkRequest::setNeedCookie(bool need) {
  d->need_cookie = need;
}

void QCurlNetworkRequest::addCookie(const QString& entry) {
  d->cookies.append(entry);
}

void QCurlNetworkRequest::setResolvedIps(const QStringList& addresses) {
  d->resolved_ips = addresses;
}

QUrl QCurlNetworkRequest::url() const {
  return d->url;
}

int QCurlNetworkRequest::timeoutMs() const {
  return d->timeout;
}

bool QCurlNetworkRequest::needCookie() const {
  return d->need_cookie;
}

QStringList QCurlNetworkRequest::cookies() const {
  return d->cookies;
}

QByteArray QCurlNetworkRequest::body() const {
  return d->body;
}

QCurlNetworkReply* QCurlNetworkRequest::createReply() const {
  // The reply's data copies *d by value, so later setters do not reach a transfer that is already
  // running.
  return new QCurlNetworkReply(*d);
}

namespace cardew {

const QCurlNetworkRequestData& RequestData(const QCurlNetworkRequest& request) {
  // constData reads without detaching, so the reference is to the request's own data and must not
  // outlive it.
  return *request.d.constData();
}

}  // namespace cardew
