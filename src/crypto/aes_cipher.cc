/*
 * Encrypts a text with AES-128-CBC through OpenSSL's EVP interface. The constructor stores key and
 * IV and allocates the context without checking them; Encrypt does the checks, then runs init,
 * update and final into a local buffer. The caller's string is cleared first and filled last, so
 * it stays empty on failure.
 */
#include "src/crypto/aes_cipher.h"

#include <openssl/evp.h>

namespace crypto {

namespace {
constexpr size_t kAes128KeyBytes = 16;
constexpr size_t kAesBlockBytes = 16;
}  // namespace

AesCipher::AesCipher(const std::string& key, const std::string& iv)
    : key_(key), iv_(iv), context_(EVP_CIPHER_CTX_new()) {}

AesCipher::~AesCipher() {
  EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(context_));
}

bool AesCipher::Encrypt(const std::string& plain, std::string* cipher_text) {
  auto* context = static_cast<EVP_CIPHER_CTX*>(context_);
  cipher_text->clear();
  // OpenSSL reads a fixed 16 bytes from each pointer, so a shorter key or IV would be read past
  // its end.
  if (!context || key_.size() != kAes128KeyBytes || iv_.size() != kAesBlockBytes)
    return false;
  const auto* key = reinterpret_cast<const unsigned char*>(key_.data());
  const auto* iv = reinterpret_cast<const unsigned char*>(iv_.data());
  if (EVP_EncryptInit_ex(context, EVP_aes_128_cbc(), nullptr, key, iv) != 1 ||
      EVP_CIPHER_CTX_set_padding(context, 1) != 1) {
    return false;
  }
  // Padding adds 1 to 16 bytes, so one extra block is enough: 5 bytes become 16, and 16 become 32.
  std::string out(plain.size() + kAesBlockBytes, '\0');
  int written = 0;
  if (EVP_EncryptUpdate(context, reinterpret_cast<unsigned char*>(&out[0]), &written,
                        reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1) {
    return false;
  }
  int final_written = 0;
  if (EVP_EncryptFinal_ex(context, reinterpret_cast<unsigned char*>(&out[0]) + written,
                          &final_written) != 1) {
    return false;
  }
  out.resize(static_cast<size_t>(written + final_written));
  *cipher_text = std::move(out);
  return true;
}

}  // namespace crypto
