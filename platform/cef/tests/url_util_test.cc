/*
 * Runs the URL helpers over tables of inputs and expected results, printing the input of a failing
 * row.
 */
#include "platform/cef/url_util.h"

#include <gtest/gtest.h>

namespace platform {
namespace cef {
namespace {

// Scheme and host come back in lower case, while path and query keep their case and escapes. A
// double slash in the path survives, and a failed parse must leave the fields empty.
TEST(UrlUtil, ParseUrl) {
  struct Case {
    const char* url;
    bool ok;
    const char* scheme;
    const char* host;
    const char* path;
    const char* query;
  } const kCases[] = {
      {"zarn://classroom/index.html", true, "zarn", "classroom", "/index.html", ""},
      {"ZARN://ClassRoom/a%20b.mp4?x=1#top", true, "zarn", "classroom", "/a%20b.mp4", "x=1"},
      {"http://127.0.0.1:8080", true, "http", "127.0.0.1", "/", ""},
      {"zarn://download//etc/passwd", true, "zarn", "download", "//etc/passwd", ""},
      {"no scheme", false, "", "", "", ""},
  };
  for (const auto& c : kCases) {
    ParsedUrl parsed;
    EXPECT_EQ(c.ok, ParseUrl(c.url, &parsed)) << c.url;
    EXPECT_EQ(c.scheme, parsed.scheme) << c.url;
    EXPECT_EQ(c.host, parsed.host) << c.url;
    EXPECT_EQ(c.path, parsed.path) << c.url;
    EXPECT_EQ(c.query, parsed.query) << c.url;
  }
}

// Decoding must not run twice: "%252e" becomes "%2e", not ".". Incomplete or invalid escapes stay
// as they are, and the last row joins three bytes into one UTF-8 character.
TEST(UrlUtil, UriDecodeDecodesOnce) {
  struct Case {
    const char* text;
    const char* decoded;
  } const kCases[] = {
      {"a%20b", "a b"},       {"%25", "%"},           {"%252e%252e%252f", "%2e%2e%2f"},
      {"%2E%2e%2F", "../"},   {"100%", "100%"},       {"%4", "%4"},
      {"%zz", "%zz"},         {"%E8%AF%BE", "课"},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(c.decoded, UriDecode(c.text)) << c.text;
}

// Extensions match in any case; unknown and empty ones both give an empty type.
TEST(UrlUtil, MimeTypes) {
  struct Case {
    const char* extension;
    const char* type;
  } const kCases[] = {
      {"html", "text/html"}, {"HTML", "text/html"},  {"js", "text/javascript"},
      {"mp4", "video/mp4"},  {"png", "image/png"},   {"json", "application/json"},
      {"unknownext", ""},    {"", ""},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(c.type, GetMimeType(c.extension)) << c.extension;
}

}  // namespace
}  // namespace cef
}  // namespace platform
