/*
 * Seals a text, opens it again, and checks that altered input is refused with the output left
 * alone. The table reuses the first sealed text, changing one thing per row.
 */
#include "src/crypto/aes_gcm.h"

#include <string>

#include <gtest/gtest.h>

namespace crypto {
namespace {

TEST(AesGcm, SealedTextOpensOnlyWithItsKeyAndUnchanged) {
  const std::string key(32, 'k');
  const std::string plain = "{\"password\": \"it's \\\"secret\\\"\"}";
  std::string sealed;
  ASSERT_TRUE(AesGcmSeal(key, plain, &sealed));
  EXPECT_EQ(sealed.size(), plain.size() + kAesGcmNonceBytes + kAesGcmTagBytes);
  EXPECT_EQ(sealed.find("secret"), std::string::npos);
  std::string opened;
  ASSERT_TRUE(AesGcmOpen(key, sealed, &opened));
  EXPECT_EQ(opened, plain);

  // Two seals of one text differ (fresh nonces).
  std::string again;
  ASSERT_TRUE(AesGcmSeal(key, plain, &again));
  EXPECT_NE(again, sealed);

  struct Case {
    const char* name;
    std::string key;
    std::string sealed;
  };
  std::string flipped = sealed;
  // Skipping the 12 nonce bytes puts the flipped bit in the fourth byte of the ciphertext.
  flipped[kAesGcmNonceBytes + 3] ^= 1;
  std::string bad_tag = sealed;
  bad_tag.back() ^= 0x80;
  // The "cut" row keeps 20 bytes, under the minimum of 28 for nonce and tag, so it fails on length
  // before any decryption.
  const Case kRefused[] = {
      {"other key", std::string(32, 'x'), sealed},
      {"short key", std::string(16, 'k'), sealed},
      {"changed text", key, flipped},
      {"changed tag", key, bad_tag},
      {"cut", key, sealed.substr(0, 20)},
      {"empty", key, ""},
  };
  for (const Case& c : kRefused) {
    std::string out = "untouched";
    EXPECT_FALSE(AesGcmOpen(c.key, c.sealed, &out)) << c.name;
    EXPECT_EQ(out, "untouched") << c.name;
  }
  EXPECT_FALSE(AesGcmSeal(std::string(31, 'k'), plain, &sealed));
  // An empty text is valid: it seals to nonce and tag alone.
  ASSERT_TRUE(AesGcmSeal(key, "", &sealed));
  ASSERT_TRUE(AesGcmOpen(key, sealed, &opened));
  EXPECT_EQ(opened, "");
}

}  // namespace
}  // namespace crypto
