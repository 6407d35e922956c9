#ifndef QT_CURL_NETWORK_SRC_QCURL_NETWORK_REPLY_DATA_H_
#define QT_CURL_NETWORK_SRC_QCURL_NETWORK_REPLY_DATA_H_

#include <QByteArray>
#include <QSharedData>
#include <QString>
#include <QStringList>

#include "qcurl_network_request_data.h"

// The facts libcurl gives about a finished transfer. Texts are copied out of the easy handle so
// that they outlive it.
struct CurlTransferFacts {
  double name_lookup_time = 0;
  double connect_time = 0;
  double app_connect_time = 0;
  double pre_transfer_time = 0;
  double start_transfer_time = 0;
  double total_time = 0;
  double redirect_time = 0;
  QString local_ip;
  int local_port = 0;
  QString primary_ip;
  int primary_port = 0;
  QString redirect_url;
  QString content_type;
  int request_size = 0;
  int header_size = 0;
  int http_version = 0;
  int http_connect_code = 0;
};

class QCurlNetworkReplyData : public QSharedData {
 public:
  explicit QCurlNetworkReplyData(const QCurlNetworkRequestData& request_data)
      : request(request_data) {}

  QCurlNetworkRequestData request;
  QStringList cookies;
  // The answer's body and header bytes, each with the position the next read starts at.
  QByteArray body;
  int body_position = 0;
  QByteArray header;
  int header_position = 0;
  bool has_timing = false;
  int error_code = 0;
  QString error_message;
  int http_code = 0;
  CurlTransferFacts facts;
};

#endif  // QT_CURL_NETWORK_SRC_QCURL_NETWORK_REPLY_DATA_H_
