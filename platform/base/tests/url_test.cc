/*
 * Checks text helpers for URLs: splitting into scheme, host and port, percent decoding,
 * recognising dotted quads, hiding private parts before logging, and lowering ASCII case. Nearly
 * every test is a table whose loop passes each input to one function and labels a failure with the
 * input or the row's name. The tests share no state, so a new row affects nothing but its own
 * check.
 */
#include "platform/base/url.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/ascii_case.h"

namespace {

// User information ends at the last "@" before the path, query or fragment, so "p@ss" stays out of
// the host, and an "@" after "/" or "#" cannot move it. The scheme is lowered, but the host keeps
// its case.
TEST(Url, SplitFindsSchemeHostAndPort) {
  struct Case {
    const char* url;
    bool ok;
    const char* scheme;
    const char* host;
    const char* port;
  } const kCases[] = {
      {"https://example.com/path?q=1", true, "https", "example.com", ""},
      {"HTTP://Example.com:8080", true, "http", "Example.com", "8080"},
      {"https://user:p@ss@host.example:443/x", true, "https", "host.example", "443"},
      {"https://[::1]:9000/x", true, "https", "[::1]", "9000"},
      {"https://[::1]/x", true, "https", "[::1]", ""},
      {"http://10.0.0.1?x#y", true, "http", "10.0.0.1", ""},
      {"https://host.example#frag@evil", true, "https", "host.example", ""},
      {"https://evil.example/@trusted.example", true, "https", "evil.example", ""},
      {"example.com/path", false, "", "", ""},
      {"://example.com", false, "", "", ""},
      {"https:///path", false, "https", "", ""},
      {"https://[::1", false, "", "", ""},
  };
  for (const Case& c : kCases) {
    platform::base::UrlParts parts;
    EXPECT_EQ(platform::base::SplitUrl(c.url, &parts), c.ok) << c.url;
    // A refused URL has only its return value checked; the part strings in such a row are not
    // compared.
    if (!c.ok)
      continue;
    EXPECT_EQ(parts.scheme, c.scheme) << c.url;
    EXPECT_EQ(parts.host, c.host) << c.url;
    EXPECT_EQ(parts.port, c.port) << c.url;
    EXPECT_EQ(std::string(c.url).substr(parts.host_begin, parts.host_end - parts.host_begin),
              c.host)
        << c.url;
  }
  // Unlike SplitUrl, this lowers the host. Without a scheme it yields an empty string.
  EXPECT_EQ(platform::base::HostOfUrl("https://Time.Example.COM:8/t"), "time.example.com");
  EXPECT_EQ(platform::base::HostOfUrl("time.example.com"), "");
}

TEST(Url, SplitHostPortKeepsIpv6Brackets) {
  struct Case {
    const char* text;
    const char* host;
    const char* port;
  } const kCases[] = {
      {"example.com:443", "example.com", "443"},
      {"example.com", "example.com", ""},
      {"[::1]:8443", "[::1]", "8443"},
      {"[::1]", "[::1]", ""},
  };
  for (const Case& c : kCases) {
    // Non-empty starting values show that a missing port is written as empty rather than left as
    // it was.
    std::string host = "x", port = "y";
    platform::base::SplitHostPort(c.text, &host, &port);
    EXPECT_EQ(host, c.host) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
  }
}

// Decoded output is not read again: "%25" in "%2541" gives "%", and the "41" behind it is copied,
// leaving "%41" and not "A". In "%%41" the first "%" has no two hex digits after it and stays,
// then "%41" becomes "A".
TEST(Url, PercentDecodeReadsEachEscapeOnceAndKeepsTheRest) {
  struct Case {
    const char* text;
    const char* decoded;
  } const kCases[] = {
      {"a%20b", "a b"},   {"%41%6a%6A", "Ajj"}, {"%2541", "%41"}, {"100%", "100%"},
      {"%4", "%4"},       {"%zz", "%zz"},       {"%%41", "%A"},   {"", ""},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(platform::base::PercentDecode(c.text), c.decoded) << c.text;
}

// The whole text must match: a leading zero, a space at either end, a port or a final dot refuses
// it, as does a part above 255.
TEST(Url, DottedQuadIsFourPlainDecimalParts) {
  struct Case {
    const char* text;
    bool quad;
  } const kCases[] = {
      {"1.2.3.4", true},         {"255.255.255.255", true}, {"0.0.0.0", true},
      {"256.1.1.1", false},      {"01.2.3.4", false},       {"1.2.3", false},
      {"1.2.3.4.", false},       {" 1.2.3.4", false},       {"1.2.3.4 ", false},
      {"evil.example", false},   {"", false},               {"1.2.3.4:80", false},
      {"::1", false},            {"1.2.3.-4", false},       {"9999.1.1.1", false},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(platform::base::IsDottedQuad(c.text), c.quad) << c.text;
}

}  // namespace

namespace {

TEST(Url, RedactUrlsForLogHidesQueriesAndUserInformation) {
  struct Case {
    const char* name;
    std::string text;
    std::string redacted;
  } const kCases[] = {
      {"rtmp with a query", "push rtmp://cdn.example/live/s1?key=secret&t=9 now",
       "push rtmp://cdn.example/live/s1?\xE2\x80\xA6 now"},
      {"https with user information", "https://user:pa:ss@host.example:8443/a/b",
       "https://host.example:8443/a/b"},
      {"user information and query, fragment kept", "url=https://u@h.example/p?x=1#frag",
       "url=https://h.example/p?\xE2\x80\xA6#frag"},
      {"several URLs inside JSON",
       "{\"push\":\"rtmp://a.example/x?token=1\",\"pull\":\"http://b:c@d.example/y?k=2\","
       "\"page\":\"https://e.example/z\"}",
       "{\"push\":\"rtmp://a.example/x?\xE2\x80\xA6\",\"pull\":\"http://d.example/y?\xE2\x80\xA6\","
       "\"page\":\"https://e.example/z\"}"},
      {"ends at quote and backslash", "'ws://h/a?b'\\rtmp://h/c?d\\",
       "'ws://h/a?\xE2\x80\xA6'\\rtmp://h/c?\xE2\x80\xA6\\"},
      {"an @ after the host is no user information", "http://h.example/p@q?r",
       "http://h.example/p@q?\xE2\x80\xA6"},
      {"plain text", "nothing to see: a?b=c and user@host", "nothing to see: a?b=c and user@host"},
      {"separator without scheme", "://x?y and 1://z?w", "://x?y and 1://z?w"},
      {"empty", "", ""},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(platform::base::RedactUrlsForLog(c.text), c.redacted) << c.name;
}

TEST(AsciiCase, LowersOnlyAsciiLetters) {
  EXPECT_EQ(platform::base::ToLowerAscii("X-Log-ApiVersion HTTPS://Host.Example"),
            "x-log-apiversion https://host.example");
  // Bytes outside ASCII pass through, so the capital letter encoded as C3 89 is not lowered to C3
  // A9 and the UTF-8 stays intact.
  EXPECT_EQ(platform::base::ToLowerAscii("\xc3\x89t\xc3\xa9 [::1]"), "\xc3\x89t\xc3\xa9 [::1]");
}

}  // namespace
