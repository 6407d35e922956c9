/*
 * Checks ComputeMd5 and Md5DigestToHex against published test vectors, a hand-made digest and
 * OpenSSL's own MD5. Text goes through both functions by way of one helper, while the random
 * inputs compare the raw 16 bytes, so a failure there points at the hashing and not at the hex
 * conversion.
 */
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Md5.h"

namespace jw_chat {
namespace {

std::string Md5Text(const std::string& data) {
  unsigned char digest[16];
  ComputeMd5(reinterpret_cast<const unsigned char*>(data.data()),
             static_cast<uint32_t>(data.size()), digest);
  // 32 hex digits and a terminator; the zero fill keeps the text terminated.
  char text[33] = {};
  Md5DigestToHex(digest, text);
  return text;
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
  // The bytes run from 0xf0 to 0xff, so every digit value and the order of the two digits in a
  // byte are covered without hashing.
  for (int i = 0; i < 16; ++i)
    digest[i] = static_cast<unsigned char>(0xf0 + i);
  char text[33];
  std::memset(text, 0, sizeof(text));
  Md5DigestToHex(digest, text);
  EXPECT_EQ(std::string(text), "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  EXPECT_EQ(text[32], '\0');
}

// The fixed seed makes a failing round repeatable. Lengths run from 0 to 199, which takes in empty
// input, several 64-byte blocks and the lengths around 56 where the padding needs one more block.
TEST(Md5, RandomInputsMatchOpenSsl) {
  std::mt19937 random(1234);
  for (int round = 0; round < 500; ++round) {
    std::vector<unsigned char> data(random() % 200);
    for (unsigned char& b : data)
      b = static_cast<unsigned char>(random());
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
