/*
 * Holds the values of one request with the defaults that apply when a setter is not called; the
 * reply keeps a copy for its thread.
 */
#ifndef QT_CURL_NETWORK_SRC_QCURL_NETWORK_REQUEST_DATA_H_
#define QT_CURL_NETWORK_SRC_QCURL_NETWORK_REQUEST_DATA_H_

#include <QByteArray>
#include <QSharedData>
#include <QString>
#include <QStringList>
#include <QUrl>

class QCurlNetworkRequestData : public QSharedData {
 public:
  // When empty, libcurl sends GET, or POST if there is a body.
  QString method;
  QUrl url;
  int timeout = 8000;
  QString interface_name = QStringLiteral("easy");
  QString proxy_host;
  QString proxy_port;
  QByteArray body;
  QStringList headers;
  bool need_cookie = false;
  QStringList cookies;
  QStringList resolved_ips;
};

#endif  // QT_CURL_NETWORK_SRC_QCURL_NETWORK_REQUEST_DATA_H_
