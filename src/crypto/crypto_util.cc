/*
 * Wraps HMAC, AES-CBC and MD5 as functions from string to string that report failure as an empty
 * result. Both HMAC functions go through one helper built on OpenSSL's EVP_MAC interface and
 * differ in digest, text length and output encoding. Encryption is left to an AesCipher made for
 * the one call.
 */
#include "src/crypto/crypto_util.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/base/md5.h"
#include "src/crypto/aes_cipher.h"

namespace crypto {

namespace {

struct MacDeleter {
  void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};
struct MacContextDeleter {
  void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
};

// HMAC of |length| bytes under the named digest into |out|; false on failure.
bool Hmac(const char* digest, const std::string& key, const char* text, size_t length,
          unsigned char* out, size_t* out_length, size_t out_capacity) {
  std::unique_ptr<EVP_MAC, MacDeleter> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  if (!mac)
    return false;
  std::unique_ptr<EVP_MAC_CTX, MacContextDeleter> context(EVP_MAC_CTX_new(mac.get()));
  if (!context)
    return false;
  // The parameter constructor takes a non-const pointer, hence the copy, which must outlive
  // EVP_MAC_init. A size of 0 makes OpenSSL measure the string itself.
  std::string digest_name(digest);
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, &digest_name[0], 0),
      OSSL_PARAM_construct_end()};
  // The && chain keeps init, update and final in order and stops at the first failure.
  return EVP_MAC_init(context.get(), reinterpret_cast<const unsigned char*>(key.data()),
                      key.size(), params) == 1 &&
         EVP_MAC_update(context.get(), reinterpret_cast<const unsigned char*>(text), length) ==
             1 &&
         EVP_MAC_final(context.get(), out, out_length, out_capacity) == 1;
}

}  // namespace

std::string HmacSha256Hex(const std::string& key, const std::string& text) {
  // Length up to the first NUL: "ab\0cd" signs 2 bytes, and a text that starts with NUL counts as
  // empty.
  size_t text_length = strnlen(text.data(), text.size());
  if (key.empty() || text_length == 0)
    return std::string();
  unsigned char out[EVP_MAX_MD_SIZE];
  size_t out_length = 0;
  if (!Hmac("SHA256", key, text.data(), text_length, out, &out_length, sizeof(out)))
    return std::string();
  return platform::base::HexLower(out, out_length);
}

std::string HmacSha1Base64(const std::string& key, const std::string& text) {
  if (key.empty())
    return std::string();
  unsigned char out[EVP_MAX_MD_SIZE];
  size_t out_length = 0;
  // Passes the full size, so bytes after a NUL are signed here, unlike in HmacSha256Hex.
  if (!Hmac("SHA1", key, text.data(), text.size(), out, &out_length, sizeof(out)))
    return std::string();
  return Base64Encode(out, out_length);
}

std::string AesCbcEncryptBase64(const std::string& text, const std::string& key,
                                const std::string& iv) {
  if (text.empty())
    return std::string();
  AesCipher cipher(key, iv);
  std::string cipher_text;
  if (!cipher.Encrypt(text, &cipher_text) || cipher_text.empty())
    return std::string();
  return Base64Encode(cipher_text);
}

std::string Md5Hex(const std::string& text) {
  if (text.empty())
    return std::string();
  return platform::base::Md5Hex(text);
}

// The local static is built on the first call, and C++ makes that safe when several threads arrive
// together.
CryptoUtil& CryptoUtil::GetInstance() {
  static CryptoUtil instance;
  return instance;
}

}  // namespace crypto
