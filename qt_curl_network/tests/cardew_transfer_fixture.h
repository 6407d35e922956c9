/*
 * Gives a test a started loopback server, an initialised library and an empty message log, and
 * builds requests aimed at that server.
 */
#ifndef QT_CURL_NETWORK_TESTS_CARDEW_TRANSFER_FIXTURE_H_
#define QT_CURL_NETWORK_TESTS_CARDEW_TRANSFER_FIXTURE_H_

#include <string>

#include "cardew/qcurl_network_manager.h"
#include "cardew/qcurl_network_reply.h"
#include "cardew/qcurl_network_request.h"
#include "gtest/gtest.h"
#include "qt_curl_network/tests/cardew_test_support.h"
#include "testing/http/http_test_server.h"

namespace cardew_test {

// A loopback server and an initialised library.
class CardewTransfer : public ::testing::Test {
 protected:
  // An ASSERT that fails here keeps the test body from running. initialize() runs again before
  // each test, so repeated calls must succeed.
  void SetUp() override {
    ASSERT_TRUE(QCurlNetworkManager::initialize());
    ASSERT_EQ(server_.Start(), ::zarn_testing::HttpTestServer::kOk);
    MessageCapture::Clear();
  }

  QCurlNetworkRequest RequestTo(const std::string& path) const {
    QCurlNetworkRequest request;
    request.setUrl(QUrl(QString::fromStdString(server_.Url(path))));
    return request;
  }

  ::zarn_testing::HttpTestServer server_;
};

}  // namespace cardew_test

#endif  // QT_CURL_NETWORK_TESTS_CARDEW_TRANSFER_FIXTURE_H_
