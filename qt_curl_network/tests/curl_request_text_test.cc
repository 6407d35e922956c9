/*
 * Checks the pure text helpers that stand between a request and libcurl, without a server or a
 * transfer. One group builds the host entry from a URL and addresses, one tells usable method,
 * header and address texts from unusable ones, and one picks cookie texts out of a raw header
 * block.
 */
#include "curl_request_text.h"

#include "gtest/gtest.h"
#include "qt_curl_network/tests/cardew_test_support.h"

namespace {

TEST(CardewResolveEntry, HostPortAndAddresses) {
  struct Case {
    const char* url;
    QStringList addresses;
    const char* entry;
  } const kCases[] = {
      {"https://cardew.test/a", {"1.2.3.4", "5.6.7.8"}, "cardew.test:443:1.2.3.4,5.6.7.8"},
      {"http://cardew.test/a", {"1.2.3.4"}, "cardew.test:80:1.2.3.4"},
      {"https://cardew.test:8443/a", {"1.2.3.4"}, "cardew.test:8443:1.2.3.4"},
      // Only exactly "https" defaults to 443.
      {"HTTPS://cardew.test/", {"1.2.3.4"}, "cardew.test:443:1.2.3.4"},
      {"ftp://cardew.test/", {"1.2.3.4"}, "cardew.test:80:1.2.3.4"},
      {"http://card%65w.test/", {"1.2.3.4"}, "cardew.test:80:1.2.3.4"},
      {"http://cardew.test/", {"::1"}, "cardew.test:80:[::1]"},
      {"http://cardew.test/", {"10.0.0.1", "fe80::1"}, "cardew.test:80:10.0.0.1,[fe80::1]"},
  };
  // QUrl lower-cases the scheme while parsing, so the "HTTPS" row reaches the helper as "https"
  // and gets 443, while ftp falls to 80.
  for (const Case& c : kCases) {
    EXPECT_EQ(cardew::ResolveEntry(QUrl(QString::fromUtf8(c.url)), c.addresses),
              QString::fromUtf8(c.entry))
        << c.url;
  }
}

TEST(CardewRequestText, TokensHeaderLinesAndAddresses) {
  for (const char* token : {"GET", "PUT", "M-SEARCH", "X!#$%&'*+.^_`|~1"})
    EXPECT_TRUE(cardew::IsHttpToken(QString::fromLatin1(token))) << token;
  // The last text is read as UTF-8 and becomes one letter outside ASCII.
  for (const char* bad : {"", "GE T", "GET\r\nX: y", "G(", "GET/", "G\"", "\xC3\xA9"})
    EXPECT_FALSE(cardew::IsHttpToken(QString::fromUtf8(bad))) << bad;

  EXPECT_TRUE(cardew::IsSingleHeaderLine(QStringLiteral("X-A: b c")));
  // The last text holds a NUL, which would end a C string early.
  for (QString bad : {QStringLiteral("X: a\r\nY: b"), QStringLiteral("X: a\n"),
                      QStringLiteral("X: a\rb"), QStringLiteral("X: a") + QChar(0) + "b"})
    EXPECT_FALSE(cardew::IsSingleHeaderLine(bad)) << bad.toStdString();

  for (const char* address : {"127.0.0.1", "::1", "fe80::1", "2001:db8::8:800:200c:417a"})
    EXPECT_TRUE(cardew::IsIpAddressText(QString::fromLatin1(address))) << address;
  // "[::1]" is refused because ResolveEntry adds the brackets itself.
  for (const char* bad : {"", "cardew.test", "1.2.3", "1.2.3.4:80", "[::1]", "1.2.3.4 "})
    EXPECT_FALSE(cardew::IsIpAddressText(QString::fromLatin1(bad))) << bad;
}

TEST(CardewRequestText, SetCookieLinesAreCollectedOnceAndCaseSensitively) {
  // The list starts with an entry that the headers repeat, so "kept=1" must not be added again.
  QStringList cookies = {QStringLiteral("kept=1")};
  cardew::AppendSetCookieTexts(
      "HTTP/1.1 200 OK\r\nSet-Cookie: a=1; Path=/\r\nSet-Cookie: a=1; Path=/\r\n"
      "set-cookie: lower=1\r\nSet-Cookie:   \r\nSet-Cookie: kept=1\r\nX: y\r\n\r\n",
      &cookies);
  EXPECT_EQ(cookies, (QStringList{QStringLiteral("kept=1"), QStringLiteral("a=1; Path=/")}));
}

}  // namespace
