/*
 * Runs transfers with the loopback server standing in for the proxy, so that the request line it
 * records shows which form the library sent. The tests cover a plain http URL, a setting with one
 * half missing, a refused tunnel for https and a port that is not a number.
 */
#include <QJsonObject>

#include "qt_curl_network/tests/cardew_transfer_fixture.h"

namespace cardew_test {
namespace {

using ::zarn_testing::HttpRequest;
using ::zarn_testing::HttpResponse;

using CardewProxy = CardewTransfer;

// setProxy takes the port as text.
QString Port(const ::zarn_testing::HttpTestServer& server) {
  return QString::number(server.port());
}

TEST_F(CardewProxy, AnHttpUrlGoesThroughTheProxyInAbsoluteForm) {
  server_.Serve("GET", "/x", HttpResponse::Text(200, "via proxy"));
  QCurlNetworkRequest request;
  request.setUrl(QUrl(QStringLiteral("http://cardew.test/x")));
  request.setProxy(QStringLiteral("127.0.0.1"), Port(server_));
  FinishedReply run = RunToFinish(request);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.reply->errorCode(), 0) << run.reply->errorMessage().toStdString();
  EXPECT_EQ(run.reply->body(), QByteArray("via proxy"));
  // The server files the request under "/x", although its target is the whole URL.
  ASSERT_EQ(server_.RequestsTo("/x").size(), 1u);
  EXPECT_EQ(server_.RequestsTo("/x")[0].target, "http://cardew.test/x");
  EXPECT_TRUE(MessageCapture::Has(QStringLiteral("proxy:")));
}

TEST_F(CardewProxy, HalfAProxySettingMeansADirectRequest) {
  server_.Serve("GET", "/direct", HttpResponse::Text(200, "direct"));
  struct Case {
    const char* host;
    const char* port;
  } const kCases[] = {{"127.0.0.9", ""}, {"", "3128"}};
  for (const Case& c : kCases) {
    // The log is emptied in each round, so the check for "proxy:" speaks for this row alone.
    MessageCapture::Clear();
    QCurlNetworkRequest request = RequestTo("/direct");
    request.setProxy(QString::fromLatin1(c.host), QString::fromLatin1(c.port));
    FinishedReply run = RunToFinish(request);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.reply->body(), QByteArray("direct")) << c.host << ":" << c.port;
    EXPECT_FALSE(MessageCapture::Has(QStringLiteral("proxy:")));
  }
  // A direct request names just the path; an absolute URL here would mean that a proxy was used.
  for (const HttpRequest& request : server_.RequestsTo("/direct"))
    EXPECT_EQ(request.target, "/direct");
}

// The 403 answers the CONNECT, not the page, so it shows up in httpConnectCode while errorCode()
// reports a failed transfer. The timing object is still available after that failure.
TEST_F(CardewProxy, ARefusedConnectShowsInTheTimingObject) {
  server_.Serve("CONNECT", "cardew.test:443", HttpResponse::Text(403, "no tunnel"));
  QCurlNetworkRequest request;
  request.setUrl(QUrl(QStringLiteral("https://cardew.test/secure")));
  request.setProxy(QStringLiteral("127.0.0.1"), Port(server_));
  FinishedReply run = RunToFinish(request);
  ASSERT_TRUE(run.finished);
  EXPECT_NE(run.reply->errorCode(), 0);
  QJsonValue timing;
  ASSERT_TRUE(run.reply->getTimeAnalysis(timing));
  EXPECT_EQ(timing.toObject().value("httpConnectCode").toInt(), 403);
  ASSERT_EQ(server_.RequestsTo("cardew.test:443").size(), 1u);
  EXPECT_EQ(server_.RequestsTo("cardew.test:443")[0].method, "CONNECT");
}

// Just a non-zero code and a message are required; which code it is stays open.
TEST_F(CardewProxy, ABadProxyPortIsLibcurlsError) {
  QCurlNetworkRequest request = RequestTo("/never");
  request.setProxy(QStringLiteral("127.0.0.1"), QStringLiteral("abc"));
  FinishedReply run = RunToFinish(request);
  ASSERT_TRUE(run.finished);
  EXPECT_NE(run.reply->errorCode(), 0);
  EXPECT_FALSE(run.reply->errorMessage().isEmpty());
}

}  // namespace
}  // namespace cardew_test
