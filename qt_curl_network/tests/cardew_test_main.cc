#include <QCoreApplication>

#include <cstdlib>

#include "cardew/qcurl_network_manager.h"
#include "gtest/gtest.h"
#include "qt_curl_network/tests/cardew_test_support.h"

int main(int argc, char** argv) {
  // Nothing in these tests may go through a proxy the machine has set up.
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                           "all_proxy", "NO_PROXY", "no_proxy"})
    unsetenv(name);
  QCoreApplication application(argc, argv);
  cardew_test::MessageCapture::Install();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
