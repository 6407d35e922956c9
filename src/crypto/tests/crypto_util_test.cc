/*
 * Checks the text helpers against published HMAC and MD5 vectors and against this tree's own rules
 * for empty texts, NUL bytes and bad keys. Encryption is checked by a round trip, using the
 * decoders of the log-service sink instead of the code under test. Most tests walk a table and
 * print the input text when a row fails.
 */
#include "src/crypto/crypto_util.h"

#include <gtest/gtest.h>

#include "testing/core_services/sls_sink.h"

namespace crypto {
namespace {

std::string Repeat(char byte, size_t count) {
  return std::string(count, byte);
}

// The decoders the log-service sink uses to read records back.
using ::zarn_testing::AesCbcDecryptForTest;
using ::zarn_testing::Base64DecodeForTest;

TEST(Crypto, HmacSha256Vectors) {
  // The key of the fourth vector is the 25 bytes 0x01 to 0x19, built in a loop.
  std::string key4;
  for (char c = 1; c <= 25; ++c)
    key4.push_back(c);
  struct Case {
    std::string key, text, hex;
  } cases[] = {
      // RFC 4231 test cases 1, 2, 3, 4, 6 and 7.
      {Repeat('\x0b', 20), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {Repeat('\xaa', 20), Repeat('\xdd', 50),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {key4, Repeat('\xcd', 50),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {Repeat('\xaa', 131), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {Repeat('\xaa', 131),
       "This is a test using a larger than block-size key and a larger than block-size data. "
       "The key needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      // Only the bytes before an embedded NUL are signed.
      {"Jefe", std::string("what do ya want for nothing?\0tail", 33),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"", "text", ""},
      {"key", "", ""},
      {"key", std::string("\0abc", 4), ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.hex, HmacSha256Hex(c.key, c.text)) << c.text;
}

TEST(Crypto, Md5Vectors) {
  // A row with an embedded NUL gives its length explicitly, since a std::string made from a bare
  // literal would end at the NUL.
  struct Case {
    std::string text, hex;
  } cases[] = {
      // RFC 1321 test suite, except that an empty text gives an empty result.
      {"", ""},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890123456"
       "7890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      // Every stored byte counts, a NUL included.
      {std::string("a\0", 2), "4144e195f46de78a3623da7364d04f11"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.hex, Md5Hex(c.text)) << c.text;
}

TEST(Crypto, Base64IsOneLine) {
  EXPECT_EQ("", Base64Encode(std::string()));
  EXPECT_EQ("YWJj", Base64Encode("abc"));
  EXPECT_EQ("YQ==", Base64Encode("a"));
  std::string hundred(100, '\xfe');
  std::string encoded = Base64Encode(hundred);
  // 100 bytes make 34 groups of three, the last one padded, and 34 times 4 is 136. Encoders that
  // wrap lines would add newlines at this length.
  EXPECT_EQ(136u, encoded.size());
  EXPECT_EQ(std::string::npos, encoded.find('\n'));
  EXPECT_EQ(hundred, Base64DecodeForTest(encoded));
}

TEST(Crypto, AesRoundTripThroughDecrypt) {
  const std::string key = "Kp9DsXa3MfGt7NwU", iv = "Wn4TcRh8JyLq2VbE";
  std::string sixteen = "0123456789abcdef";
  std::string encoded = AesCbcEncryptBase64(sixteen, key, iv);
  // 16 bytes of text plus 16 of padding make 32, which base64 turns into 11 groups of 4, or 44
  // characters.
  EXPECT_EQ(44u, encoded.size());  // a whole block of padding follows
  EXPECT_EQ(32u, Base64DecodeForTest(encoded).size());
  EXPECT_EQ(sixteen, AesCbcDecryptForTest(Base64DecodeForTest(encoded), key, iv));

  // The explicit length of 2 puts a real NUL inside the record, so a cipher path that stopped
  // there would lose the final "x".
  std::string record = R"({"lid":"1","text":"\u00e9t\u00e9"})" + std::string("\0x", 2);
  EXPECT_EQ(record, AesCbcDecryptForTest(Base64DecodeForTest(AesCbcEncryptBase64(record, key, iv)),
                                         key, iv));

  EXPECT_EQ("", AesCbcEncryptBase64("", key, iv));
  // A key or IV that is not 16 bytes long is refused rather than padded or cut.
  EXPECT_EQ("", AesCbcEncryptBase64("x", "short", iv));
  EXPECT_EQ("", AesCbcEncryptBase64("x", key, "short"));
}

TEST(Crypto, HmacSha1Base64Vectors) {
  // The third row would give a different signature if the text were cut at its NUL, as
  // HmacSha256Hex does.
  struct Case {
    std::string key, text, signature;
  } cases[] = {
      // RFC 2202 test cases 1 and 2.
      {Repeat('\x0b', 20), "Hi There", "thcxhlUFcmTii8C2+zeMjvFGvgA="},
      {"Jefe", "what do ya want for nothing?", "7/zfauXrL6LSdBbV8YTfnCWafHk="},
      // Every byte is signed, an embedded NUL included.
      {"k", std::string("a\0b", 3), "CTlFoCFlEV5x0KzE9Xj+/UUg1sA="},
      {"", "text", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.signature, HmacSha1Base64(c.key, c.text)) << c.text;
}

TEST(Crypto, Base64DecodeStopsAtFirstInvalidCharacter) {
  // Whole bytes decoded before the stop are kept. "TQ" carries 12 bits, enough for "M" even
  // without padding, while "T" carries 6 and gives nothing. In "TW=Fu" the "=" ends the input
  // after 12 bits, and a newline stops decoding just as "!" does.
  struct Case {
    std::string text, bytes;
  } cases[] = {
      {"TWFu", "Man"}, {"TWE=", "Ma"}, {"TQ", "M"},     {"TW=Fu", "M"},
      {"T", ""},       {"", ""},       {"TWFu!TWFu", "Man"}, {"YWJj\nZGVm", "abc"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.bytes, Base64DecodeUntilInvalid(c.text)) << c.text;
}

}  // namespace
}  // namespace crypto
