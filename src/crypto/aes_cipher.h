#ifndef SRC_CRYPTO_AES_CIPHER_H_
#define SRC_CRYPTO_AES_CIPHER_H_

#include <string>

namespace crypto {

// One AES-128-CBC encryption with PKCS#7 padding. Lives for one call; owns and
// frees its OpenSSL context.
class AesCipher {
 public:
  AesCipher(const std::string& key, const std::string& iv);
  ~AesCipher();
  AesCipher(const AesCipher&) = delete;
  AesCipher& operator=(const AesCipher&) = delete;

  // The ciphertext, or false (and nothing) when the library refuses.
  bool Encrypt(const std::string& plain, std::string* cipher_text);

 private:
  std::string key_;
  std::string iv_;
  void* context_;  // EVP_CIPHER_CTX
};

}  // namespace crypto

#endif  // SRC_CRYPTO_AES_CIPHER_H_
