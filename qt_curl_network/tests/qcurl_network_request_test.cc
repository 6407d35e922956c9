/*
 * Checks the request as a value, without any transfer: its defaults, what the setters do to their
 * input, and that copies do not affect each other, even between threads. Fields without a public
 * getter are read through RequestData. A separate test covers the manager's rule that initialize
 * must come before request.
 */
#include "cardew/qcurl_network_request.h"

#include <thread>

#include "cardew/qcurl_network_manager.h"
#include "cardew/qcurl_network_reply.h"
#include "gtest/gtest.h"
#include "qt_curl_network/tests/cardew_test_support.h"
#include "request_data_access.h"
#include "testing/support/fresh_process.h"

namespace {

using cardew::RequestData;

// Before the first initialize of the process (a fresh process of its own).
TEST(QCurlNetworkManager, RequestBeforeInitializeIsRefused) {
  // The initialised flag belongs to the process and stays set, so an earlier test that called
  // initialize would hide the refusal.
  ZARN_EXPECT_IN_A_FRESH_PROCESS({
    cardew_test::MessageCapture::Clear();
    QCurlNetworkManager manager;
    EXPECT_EQ(manager.request(QCurlNetworkRequest()), nullptr);
    EXPECT_TRUE(cardew_test::MessageCapture::Has(
        QStringLiteral("Must call QCurlNetworkManager::initialize first.")));

    ASSERT_TRUE(QCurlNetworkManager::initialize());
    std::unique_ptr<QCurlNetworkReply> reply(manager.request(QCurlNetworkRequest()));
    EXPECT_NE(reply, nullptr);
    EXPECT_FALSE(reply->isRunning());
    // Cleanup leaves the flag set: a later request still gets a reply.
    QCurlNetworkManager::cleanup();
    std::unique_ptr<QCurlNetworkReply> after_cleanup(manager.request(QCurlNetworkRequest()));
    EXPECT_NE(after_cleanup, nullptr);
  });
}

TEST(QCurlNetworkRequest, DefaultsAndSetters) {
  QCurlNetworkRequest request;
  EXPECT_EQ(request.timeoutMs(), 8000);
  EXPECT_FALSE(request.needCookie());
  EXPECT_EQ(RequestData(request).interface_name, QStringLiteral("easy"));
  EXPECT_TRUE(RequestData(request).method.isEmpty());

  // The setter stores the method in upper case, so later code can compare it with "POST" directly.
  request.setMethod(QStringLiteral("post"));
  EXPECT_EQ(RequestData(request).method, QStringLiteral("POST"));

  struct InterfaceCase {
    int value;
    const char* text;
  } const kInterfaces[] = {{1, "multi"}, {0, "easy"}, {7, "easy"}, {-1, "easy"}};
  // Just the value 1 selects "multi"; other numbers, negative ones included, fall back to "easy".
  for (const InterfaceCase& c : kInterfaces) {
    request.setInterface(c.value);
    EXPECT_EQ(RequestData(request).interface_name, QString::fromLatin1(c.text)) << c.value;
  }

  // addHeader appends and keeps repeats, so the same header twice counts as 2, while a second
  // setResolvedIps replaces the first list. The proxy host is stored as given, blanks included.
  request.addHeader(QStringLiteral("A: 1"));
  request.addHeader(QStringLiteral("A: 1"));
  request.addCookie(QStringLiteral("c=1"));
  request.setResolvedIps({QStringLiteral("1.1.1.1")});
  request.setResolvedIps({QStringLiteral("2.2.2.2"), QStringLiteral("3.3.3.3")});
  request.setProxy(QStringLiteral(" host "), QStringLiteral("81"));
  EXPECT_EQ(RequestData(request).headers.size(), 2);
  EXPECT_EQ(request.cookies(), QStringList{QStringLiteral("c=1")});
  EXPECT_EQ(RequestData(request).resolved_ips,
            (QStringList{QStringLiteral("2.2.2.2"), QStringLiteral("3.3.3.3")}));
  EXPECT_EQ(RequestData(request).proxy_host, QStringLiteral(" host "));
  EXPECT_EQ(RequestData(request).proxy_port, QStringLiteral("81"));
}

TEST(QCurlNetworkRequest, CopiesAreIndependentAlsoAcrossThreads) {
  QCurlNetworkRequest original;
  original.setUrl(QUrl(QStringLiteral("http://127.0.0.1/a")));
  QCurlNetworkRequest copy(original);
  copy.setUrl(QUrl(QStringLiteral("http://127.0.0.1/b")));
  EXPECT_EQ(original.url().path(), QStringLiteral("/a"));
  // Changing the original after the copy was made must not reach the copy either.
  original.setData("x");
  EXPECT_TRUE(copy.body().isEmpty());
  QCurlNetworkRequest assigned;
  assigned = original;
  assigned.setTimeout(5);
  EXPECT_EQ(original.timeoutMs(), 8000);

  // Copies handed to other threads share their data until one changes it; the count is
  // atomic, so each thread's changes stay its own.
  std::vector<std::thread> threads;
  // Each thread writes its own element and the vector is not resized, so no lock is needed; the
  // values are read after the joins.
  std::vector<int> seen(8, 0);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&seen, i, shared = QCurlNetworkRequest(original)]() mutable {
      for (int round = 0; round < 200; ++round) {
        QCurlNetworkRequest mine(shared);
        // Thread 3 ends with round 199 and so leaves 3 * 1000 + 199 = 3199 in its slot.
        mine.setTimeout(i * 1000 + round);
        seen[i] = mine.timeoutMs();
      }
    });
  }
  for (std::thread& t : threads)
    t.join();
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(seen[i], i * 1000 + 199);
  EXPECT_EQ(original.timeoutMs(), 8000);
}

}  // namespace
