/*
 * Checks Base64Encode and three decoders against fixed vectors, edge cases and OpenSSL's encoder.
 * The strict decoder must refuse malformed text, while the group decoder takes whole groups of
 * four and fails on nothing. On well-formed text the tests expect the decoders to agree.
 */
#include "platform/base/base64.h"

#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace platform {
namespace base {
namespace {

std::string Groups(const std::string& text) {
  return Base64DecodeGroups(text.data(), text.size());
}

TEST(Base64, Rfc4648VectorsBothWays) {
  struct Case {
    const char* data;
    const char* text;
  } const kCases[] = {
      {"", ""},           {"f", "Zg=="},        {"fo", "Zm8="},      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Base64Encode(std::string(c.data)), c.text);
    // The old content shows that decoding replaces the output, which matters most for the empty
    // vector.
    std::string decoded = "stale";
    EXPECT_TRUE(Base64Decode(c.text, &decoded)) << c.text;
    EXPECT_EQ(decoded, c.data);
    EXPECT_EQ(Groups(c.text), c.data);
    EXPECT_EQ(Base64DecodeUntilInvalid(c.text), c.data);
  }
}

// A refusal must also empty the output, hence the stale start value. In "YR==" the R is 17, binary
// 010001: its top two bits complete the 'a' and the low four, 0001, should have been zero, as in
// "YQ==".
TEST(Base64, StrictDecodeRefusesAnythingAnEncoderWouldNotWrite) {
  struct Case {
    const char* text;
    bool ok;
    const char* decoded;
  } const kCases[] = {
      {"YT1iJmM9ZA==", true, "a=b&c=d"},
      {"+/+/", true, "\xfb\xff\xbf"},
      {"YQ", false, ""},     // missing padding
      {"Y===", false, ""},   // too much padding
      {"YQ=a", false, ""},   // padding inside
      {"YR==", false, ""},   // non-zero leftover bits
      {"YW Jj", false, ""},  // blank
      {"YW-j", false, ""},   // URL-safe alphabet
  };
  for (const auto& c : kCases) {
    std::string out = "stale";
    EXPECT_EQ(c.ok, Base64Decode(c.text, &out)) << c.text;
    EXPECT_EQ(c.decoded, out) << c.text;
  }
}

// The expected lengths are three bytes for each whole group, less at most two for trailing '='.
// "AAAA=====" has two whole groups, so 6 - 2 = 4, and "=" has none, so 0.
TEST(Base64, GroupDecodeEdges) {
  struct Case {
    const char* text;
    size_t length;
    const char* bytes;  // null: only the length is checked
  } const kCases[] = {
      {"Zm9vYmE", 3, "foo"},  // incomplete last group ignored
      {"Zm9vY", 3, "foo"},
      {"Z!==", 1, "d"},           // '!' counts as 0
      {"****", 3, "\0\0\0"},      // nothing outside the alphabet fails
      {"AAAA=====", 4, nullptr},  // trailing filler beyond one group does not go below zero
      {"=", 0, ""},
      {"====", 1, nullptr},
      {"========", 4, nullptr},
  };
  for (const Case& c : kCases) {
    const std::string decoded = Groups(c.text);
    EXPECT_EQ(decoded.size(), c.length) << c.text;
    if (c.bytes) {
      // The explicit length keeps zero bytes in the comparison; without it "\0\0\0" would read as
      // an empty string.
      EXPECT_EQ(decoded, std::string(c.bytes, c.length)) << c.text;
    }
  }
  // A null pointer yields an empty result even with a length of 8.
  EXPECT_EQ(Base64DecodeGroups(nullptr, 8), "");
}

TEST(Base64, RandomInputsMatchOpenSsl) {
  // The fixed seed gives the same inputs on every run, so a failure can be repeated.
  std::mt19937 random(1234);
  for (int round = 0; round < 500; ++round) {
    std::vector<unsigned char> data(random() % 200);
    for (unsigned char& b : data)
      b = static_cast<unsigned char>(random());
    // Four characters for every started group of three bytes, plus the NUL that EVP_EncodeBlock
    // appends: 4 bytes need 4 * 2 + 1 = 9. The returned n leaves that NUL out.
    std::vector<unsigned char> expected(4 * ((data.size() + 2) / 3) + 1);
    const int n = EVP_EncodeBlock(expected.data(), data.data(), static_cast<int>(data.size()));
    const std::string input(data.begin(), data.end());
    const std::string text = Base64Encode(input);
    ASSERT_EQ(text, std::string(reinterpret_cast<char*>(expected.data()), n));
    std::string decoded;
    ASSERT_TRUE(Base64Decode(text, &decoded));
    ASSERT_EQ(decoded, input);
    ASSERT_EQ(Groups(text), input);
  }
}

}  // namespace
}  // namespace base
}  // namespace platform
