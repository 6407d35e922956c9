#include "platform/cef/base64.h"

#include <gtest/gtest.h>

namespace platform {
namespace cef {
namespace {

TEST(Base64, DecodesValidTextsAndRefusesTheRest) {
  struct Case {
    const char* text;
    bool ok;
    const char* decoded;
  } const kCases[] = {
      {"", true, ""},
      {"YQ==", true, "a"},
      {"YWI=", true, "ab"},
      {"YWJj", true, "abc"},
      {"YT1iJmM9ZA==", true, "a=b&c=d"},
      {"+/+/", true, "\xfb\xff\xbf"},
      {"YQ", false, ""},       // missing padding
      {"Y===", false, ""},     // too much padding
      {"YQ=a", false, ""},     // padding inside
      {"YR==", false, ""},     // non-zero leftover bits
      {"YW Jj", false, ""},    // blank
      {"YW-j", false, ""},     // URL-safe alphabet
  };
  for (const auto& c : kCases) {
    std::string out = "stale";
    EXPECT_EQ(c.ok, Base64Decode(c.text, &out)) << c.text;
    EXPECT_EQ(c.decoded, out) << c.text;
  }
}

}  // namespace
}  // namespace cef
}  // namespace platform
