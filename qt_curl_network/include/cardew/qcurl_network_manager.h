#ifndef QT_CURL_NETWORK_INCLUDE_CARDEW_QCURL_NETWORK_MANAGER_H_
#define QT_CURL_NETWORK_INCLUDE_CARDEW_QCURL_NETWORK_MANAGER_H_

#include <QObject>
#include <QSharedDataPointer>

#include "cardew/cardew_export.h"

class QCurlNetworkManagerData;
class QCurlNetworkReply;
class QCurlNetworkRequest;

// Hands out replies for requests once libcurl has been initialised for the process. It keeps
// no list of replies: the caller owns each reply it gets.
class CARDEW_EXPORT QCurlNetworkManager : public QObject {
  Q_OBJECT

 public:
  explicit QCurlNetworkManager(QObject* parent = nullptr);
  ~QCurlNetworkManager() override;

  // curl_global_init(CURL_GLOBAL_ALL); false (and a warning) when libcurl refuses.
  static bool initialize();
  // curl_global_cleanup. The initialised flag stays set.
  static void cleanup();

  // A reply for a copy of `request`, not started; null before initialize().
  QCurlNetworkReply* request(const QCurlNetworkRequest& request);

 private:
  QCurlNetworkReply* createRequest(const QCurlNetworkRequest& request);

  QSharedDataPointer<QCurlNetworkManagerData> d;
};

#endif  // QT_CURL_NETWORK_INCLUDE_CARDEW_QCURL_NETWORK_MANAGER_H_
