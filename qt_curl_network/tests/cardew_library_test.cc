#include <cstdio>
#include <set>
#include <string>

#include "qt_curl_network/tests/cardew_transfer_fixture.h"
#include "testing/support/child_process_runner.h"

namespace cardew_test {
namespace {

using ::testing::HttpTestServer;

std::set<std::string> DynamicSymbols(const std::string& library) {
  std::set<std::string> names;
  const std::string command = "nm -D --defined-only -C '" + library + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe)
    return names;
  char line[2048];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
      text.pop_back();
    // "<address> <type> <demangled name>"
    const std::size_t first = text.find(' ');
    const std::size_t second = first == std::string::npos ? first : text.find(' ', first + 1);
    if (second != std::string::npos)
      names.insert(text.substr(second + 1));
  }
  pclose(pipe);
  return names;
}

TEST(CardewLibrary, ExportsOnlyTheThreeClasses) {
  const std::set<std::string> names = DynamicSymbols(CARDEW_LIBRARY);
  ASSERT_FALSE(names.empty());
  bool manager = false, request = false, reply = false;
  for (const std::string& name : names) {
    const bool ours = name.find("QCurlNetworkManager") != std::string::npos ||
                      name.find("QCurlNetworkRequest") != std::string::npos ||
                      name.find("QCurlNetworkReply") != std::string::npos;
    EXPECT_TRUE(ours) << name;
    manager |= name.rfind("QCurlNetworkManager::initialize", 0) == 0;
    request |= name.rfind("QCurlNetworkRequest::createReply", 0) == 0;
    reply |= name.rfind("QCurlNetworkReply::staticMetaObject", 0) == 0;
  }
  EXPECT_TRUE(manager && request && reply);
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
  EXPECT_EQ(run.reply->body(), QByteArray());
}

}  // namespace
}  // namespace cardew_test
