/*
 * Makes replies only after libcurl's global set-up has succeeded: initialize sets a process-wide
 * flag, and request returns null until it is set. After that the request itself creates the reply.
 * No transfer starts here; the caller starts the reply's thread.
 */
#include "cardew/qcurl_network_manager.h"

#include <curl/curl.h>

#include <QSharedData>
#include <QtDebug>

#include <atomic>

#include "cardew/qcurl_network_reply.h"
#include "cardew/qcurl_network_request.h"

// Has no fields, since the state that matters here is the process-wide flag below.
class QCurlNetworkManagerData : public QSharedData {};

namespace {

// Set by the first successful initialize and never cleared; replies may be asked for from any
// thread.
std::atomic<bool> g_curl_initialized{false};

}  // namespace

QCurlNetworkManager::QCurlNetworkManager(QObject* parent)
    : QObject(parent), d(new QCurlNetworkManagerData) {}

QCurlNetworkManager::~QCurlNetworkManager() = default;

bool QCurlNetworkManager::initialize() {
  if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
    qWarning("curl_global_init failed.");
    return false;
  }
  g_curl_initialized.store(true);
  return true;
}

void QCurlNetworkManager::cleanup() {
  curl_global_cleanup();
}

QCurlNetworkReply* QCurlNetworkManager::request(const QCurlNetworkRequest& request) {
  if (!g_curl_initialized.load()) {
    qDebug("Must call QCurlNetworkManager::initialize first.");
    return nullptr;
  }
  return createRequest(request);
}

QCurlNetworkReply* QCurlNetworkManager::createRequest(const QCurlNetworkRequest& request) {
  // The reply has no QObject parent, so the manager does not delete it.
  const QCurlNetworkRequest copy(request);
  return copy.createReply();
}
