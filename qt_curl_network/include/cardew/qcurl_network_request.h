#ifndef QT_CURL_NETWORK_INCLUDE_CARDEW_QCURL_NETWORK_REQUEST_H_
#define QT_CURL_NETWORK_INCLUDE_CARDEW_QCURL_NETWORK_REQUEST_H_

#include <QByteArray>
#include <QSharedDataPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "cardew/cardew_export.h"

class QCurlNetworkReply;
class QCurlNetworkRequest;
class QCurlNetworkRequestData;

namespace cardew {
const QCurlNetworkRequestData& RequestData(const QCurlNetworkRequest& request);
}

// What one transfer should do. A value: copies share their data until one of them changes it.
class CARDEW_EXPORT QCurlNetworkRequest {
 public:
  enum Interface { Easy = 0, Multi = 1 };

  QCurlNetworkRequest();
  QCurlNetworkRequest(const QCurlNetworkRequest& other);
  QCurlNetworkRequest& operator=(const QCurlNetworkRequest& other);
  ~QCurlNetworkRequest();

  // Stored in upper case.
  void setMethod(const QString& method);
  void setUrl(const QUrl& url);
  // Milliseconds for the connection and for the whole transfer; 0 or less sets no limit.
  void setTimeout(int timeout_ms);
  // "multi" for Multi (1), "easy" for any other value; the transfer is the same either way.
  void setInterface(int value);
  // Both must be non-empty for a proxy to be used.
  void setProxy(const QString& host, const QString& port);
  void setData(const QByteArray& body);
  // One complete header line ("Name: value").
  void addHeader(const QString& line);
  void setNeedCookie(bool need);
  // One entry as libcurl's cookie list takes it (a cookie-file line or a "Set-Cookie:" line).
  void addCookie(const QString& entry);
  // IP address texts that the URL's host resolves to for this transfer.
  void setResolvedIps(const QStringList& addresses);

  QUrl url() const;
  int timeoutMs() const;
  bool needCookie() const;
  QStringList cookies() const;
  QByteArray body() const;

  // A new reply (no parent, not started) whose state starts from a copy of this request.
  QCurlNetworkReply* createReply() const;

 private:
  friend const QCurlNetworkRequestData& cardew::RequestData(const QCurlNetworkRequest& request);
  QSharedDataPointer<QCurlNetworkRequestData> d;
};

#endif  // QT_CURL_NETWORK_INCLUDE_CARDEW_QCURL_NETWORK_REQUEST_H_
