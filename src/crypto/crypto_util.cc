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
  std::string digest_name(digest);
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, &digest_name[0], 0),
      OSSL_PARAM_construct_end()};
  return EVP_MAC_init(context.get(), reinterpret_cast<const unsigned char*>(key.data()),
                      key.size(), params) == 1 &&
         EVP_MAC_update(context.get(), reinterpret_cast<const unsigned char*>(text), length) ==
             1 &&
         EVP_MAC_final(context.get(), out, out_length, out_capacity) == 1;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+')
    return 62;
  if (c == '/')
    return 63;
  return -1;
}

}  // namespace

std::string HmacSha256Hex(const std::string& key, const std::string& text) {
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
  if (!Hmac("SHA1", key, text.data(), text.size(), out, &out_length, sizeof(out)))
    return std::string();
  return Base64Encode(out, out_length);
}

std::string Base64DecodeUntilInvalid(const std::string& text) {
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int value = Base64Value(c);
    if (value < 0)
      break;
    bits = (bits << 6) | static_cast<uint32_t>(value);
    if (++count == 4) {
      out.push_back(static_cast<char>((bits >> 16) & 0xff));
      out.push_back(static_cast<char>((bits >> 8) & 0xff));
      out.push_back(static_cast<char>(bits & 0xff));
      bits = 0;
      count = 0;
    }
  }
  if (count == 2) {
    out.push_back(static_cast<char>((bits >> 4) & 0xff));
  } else if (count == 3) {
    out.push_back(static_cast<char>((bits >> 10) & 0xff));
    out.push_back(static_cast<char>((bits >> 2) & 0xff));
  }
  return out;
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

std::string Base64Encode(const void* bytes, size_t length) {
  if (!bytes || length == 0)
    return std::string();
  // EVP_EncodeBlock writes one line with padding and a NUL; 4 characters per
  // started group of 3 bytes.
  std::string out(4 * ((length + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                static_cast<const unsigned char*>(bytes),
                                static_cast<int>(length));
  out.resize(written > 0 ? static_cast<size_t>(written) : 0);
  return out;
}

std::string Base64Encode(const std::string& bytes) {
  return Base64Encode(bytes.data(), bytes.size());
}

std::string Md5Hex(const std::string& text) {
  if (text.empty())
    return std::string();
  return platform::base::Md5Hex(text);
}

CryptoUtil& CryptoUtil::GetInstance() {
  static CryptoUtil instance;
  return instance;
}

}  // namespace crypto
