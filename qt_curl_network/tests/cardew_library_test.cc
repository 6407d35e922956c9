/*
 * Checks the built shared library from outside. One test reads its exported symbols and allows
 * only those that belong to the three public classes; the other makes a transfer to a local HTTPS
 * server and expects certificate verification to fail.
 */
#include <set>
#include <string>

#include "qt_curl_network/tests/cardew_transfer_fixture.h"
#include "testing/support/exported_symbols.h"

namespace cardew_test {
namespace {

using ::zarn_testing::HttpTestServer;

TEST(CardewLibrary, ExportsOnlyTheThreeClasses) {
  const std::set<std::string> names = ::zarn_testing::ExportedSymbols(CARDEW_LIBRARY, true);
  // With an empty set the loops below would check nothing.
  ASSERT_FALSE(names.empty());
  bool manager = false, request = false, reply = false;
  for (const std::string& name : names) {
    // Searches the whole name, not just its start, so that symbols such as a class's vtable also
    // count as its own.
    const bool ours = name.find("QCurlNetworkManager") != std::string::npos ||
                      name.find("QCurlNetworkRequest") != std::string::npos ||
                      name.find("QCurlNetworkReply") != std::string::npos;
    EXPECT_TRUE(ours) << name;
    // rfind with position 0 matches only at the start of the name.
    manager |= name.rfind("QCurlNetworkManager::initialize", 0) == 0;
    request |= name.rfind("QCurlNetworkRequest::createReply", 0) == 0;
    reply |= name.rfind("QCurlNetworkReply::staticMetaObject", 0) == 0;
  }
  EXPECT_TRUE(manager && request && reply);
  // The first loop cannot catch these: cardew::RequestData has QCurlNetworkRequest in its
  // parameter list and would pass there.
  for (const std::string& name : names)
    EXPECT_EQ(name.find("cardew::"), std::string::npos) << name;
}

TEST(CardewLibrary, VerifiesServersAgainstTheSystemStoreOnly) {
  ASSERT_TRUE(QCurlNetworkManager::initialize());
  HttpTestServer server(HttpTestServer::Scheme::kHttps);
  ASSERT_EQ(server.Start(), HttpTestServer::kOk);
  server.ServeBody("/tls", "secret");
  QCurlNetworkRequest request;
  request.setUrl(QUrl(QString::fromStdString(server.Url("/tls"))));
  FinishedReply run = RunToFinish(request);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.reply->errorCode(), 60);  // CURLE_PEER_FAILED_VERIFICATION
  // Verification fails during the TLS handshake, before the server can send "secret".
  EXPECT_EQ(run.reply->body(), QByteArray());
}

}  // namespace
}  // namespace cardew_test
