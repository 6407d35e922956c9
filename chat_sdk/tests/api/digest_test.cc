#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Base64.h"
#include "Md5.h"

namespace jw_chat {
namespace {

std::string Md5Text(const std::string& data) {
  unsigned char digest[16];
  ComputeMd5(reinterpret_cast<const unsigned char*>(data.data()),
             static_cast<uint32_t>(data.size()), digest);
  char text[33] = {};
  Md5DigestToHex(digest, text);
  return text;
}

std::string Encode(const std::string& data) {
  std::vector<char> text(4 * ((data.size() + 2) / 3) + 1, '\x7f');
  const int32_t n = Base64Encode(reinterpret_cast<const unsigned char*>(data.data()), text.data(),
                                 static_cast<int32_t>(data.size()));
  return std::string(text.data(), n);
}

// Sized the way callers size it: (length / 4) * 3 + 2, then shrunk.
int32_t Decode(const std::string& text, std::string& out) {
  std::vector<unsigned char> data((text.size() / 4) * 3 + 2, 0xee);
  const int32_t n = Base64Decode(reinterpret_cast<const unsigned char*>(text.data()), data.data(),
                                 static_cast<int32_t>(text.size()));
  if (n >= 0)
    out.assign(reinterpret_cast<const char*>(data.data()), n);
  return n;
}

TEST(Md5, Rfc1321Vectors) {
  struct Case {
    const char* input;
    const char* hex;
  } const kCases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(Md5Text(c.input), c.hex) << c.input;
}

TEST(Md5, HexFillsExactly32CharactersOfA33ByteBuffer) {
  unsigned char digest[16];
  for (int i = 0; i < 16; ++i)
    digest[i] = static_cast<unsigned char>(0xf0 + i);
  char text[33];
  std::memset(text, 0, sizeof(text));
  Md5DigestToHex(digest, text);
  EXPECT_EQ(std::string(text), "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  EXPECT_EQ(text[32], '\0');
}

TEST(Base64, Rfc4648Vectors) {
  struct Case {
    const char* data;
    const char* text;
  } const kCases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Encode(c.data), c.text);
    std::string decoded;
    EXPECT_EQ(Decode(c.text, decoded), static_cast<int32_t>(std::strlen(c.data))) << c.text;
    EXPECT_EQ(decoded, c.data);
  }
}

TEST(Base64, EncodeWritesATerminatingZero) {
  char text[8];
  std::memset(text, 'x', sizeof(text));
  const unsigned char byte = 0xff;
  EXPECT_EQ(Base64Encode(&byte, text, 1), 4);
  EXPECT_STREQ(text, "/w==");
}

TEST(Base64, DecodeEdges) {
  struct Case {
    const char* text;
    int32_t length;
    const char* bytes;  // null: only the length is checked
  } const kCases[] = {
      {"Zm9vYmE", 3, "foo"},  // incomplete last group ignored
      {"Zm9vY", 3, "foo"},
      {"Zg==", 1, "f"},           // "==" gives one byte
      {"Z!==", 1, "d"},           // '!' counts as 0
      {"****", 3, "\0\0\0"},      // nothing outside the alphabet fails
      {"AAAA=====", 4, nullptr},  // trailing filler beyond one group does not go negative
      {"=", 0, ""},
      {"====", 1, nullptr},
      {"========", 4, nullptr},
  };
  for (const Case& c : kCases) {
    std::string decoded;
    const int32_t n = Decode(c.text, decoded);
    EXPECT_GE(n, 0) << c.text;
    EXPECT_EQ(n, c.length) << c.text;
    if (c.bytes) {
      EXPECT_EQ(decoded, std::string(c.bytes, c.length)) << c.text;
    }
  }
}

TEST(Base64, RandomInputsMatchOpenSsl) {
  std::mt19937 random(1234);
  for (int round = 0; round < 500; ++round) {
    std::vector<unsigned char> data(random() % 200);
    for (unsigned char& b : data)
      b = static_cast<unsigned char>(random());
    std::vector<unsigned char> expected(4 * ((data.size() + 2) / 3) + 1);
    const int n = EVP_EncodeBlock(expected.data(), data.data(), static_cast<int>(data.size()));
    const std::string input(data.begin(), data.end());
    const std::string text = Encode(input);
    ASSERT_EQ(text, std::string(reinterpret_cast<char*>(expected.data()), n));
    std::string decoded;
    ASSERT_EQ(Decode(text, decoded), static_cast<int32_t>(data.size()));
    ASSERT_EQ(decoded, input);

    unsigned char md5[16];
    unsigned int md5Length = 0;
    EVP_Digest(data.data(), data.size(), md5, &md5Length, EVP_md5(), nullptr);
    unsigned char ours[16];
    ComputeMd5(data.data(), static_cast<uint32_t>(data.size()), ours);
    ASSERT_EQ(0, std::memcmp(md5, ours, 16));
  }
}

}  // namespace
}  // namespace jw_chat
