#ifndef QT_CURL_NETWORK_INCLUDE_CARDEW_QCURL_NETWORK_REPLY_H_
#define QT_CURL_NETWORK_INCLUDE_CARDEW_QCURL_NETWORK_REPLY_H_

#include <QByteArray>
#include <QJsonValue>
#include <QSharedDataPointer>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>

#include "cardew/cardew_export.h"

class QCurlNetworkReplyData;
class QCurlNetworkRequestData;

// One HTTP transfer on a thread of its own. Connect to finished(QObject*), start() the thread
// and read the results once finished has arrived; then delete the reply. finished is raised
// for every transfer that ends, cancelled or failed ones included, but never by a reply that is
// being deleted.
class CARDEW_EXPORT QCurlNetworkReply : public QThread {
  Q_OBJECT

 public:
  explicit QCurlNetworkReply(const QCurlNetworkRequestData& request);
  // A new thread object that shares `other`'s data.
  QCurlNetworkReply(const QCurlNetworkReply& other);
  // Ends a running transfer (within about a second, even a stalled one) and waits for the
  // thread.
  ~QCurlNetworkReply() override;

  // The body from the read position to its end: the whole body once, then empty.
  QByteArray body();
  int httpCode() const;
  int errorCode() const;
  QString errorMessage() const;
  QStringList cookies() const;
  bool isCancel() const;

  // May be called from any thread: ends a running transfer, whose results are then dropped.
  void cancelRequest();

  // False while no finished transfer has filled the timing facts (`out` is left as it is);
  // else `out` becomes the 17-key timing object.
  bool getTimeAnalysis(QJsonValue& out);

 signals:
  void finished(QObject* reply);

 protected:
  void run() override;

 private:
  void parserCookies();

  QSharedDataPointer<QCurlNetworkReplyData> d;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> destroying_{false};
};

#endif  // QT_CURL_NETWORK_INCLUDE_CARDEW_QCURL_NETWORK_REPLY_H_
