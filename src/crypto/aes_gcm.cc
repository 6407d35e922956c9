/*
 * Seals and opens short texts with AES-256-GCM, keeping nonce, ciphertext and tag together in one
 * string. AesGcmSeal writes that layout and AesGcmOpen cuts it apart by the same constants, so the
 * two must change together. Both work in local buffers and assign the caller's string last, which
 * leaves it untouched on failure.
 */
#include "src/crypto/aes_gcm.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <vector>

namespace crypto {

namespace {

struct ContextDeleter {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter>;

const unsigned char* Bytes(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

bool AesGcmSeal(const std::string& key, const std::string& plain, std::string* sealed) {
  // The limit of 1 GiB keeps the length within the int that EVP_EncryptUpdate takes.
  if (key.size() != kAesGcmKeyBytes || plain.size() > (1u << 30))
    return false;
  unsigned char nonce[kAesGcmNonceBytes];
  // A nonce must not repeat under one key, or GCM loses its protection, so a failure of the random
  // source ends the seal.
  if (RAND_bytes(nonce, sizeof(nonce)) != 1)
    return false;
  Context context(EVP_CIPHER_CTX_new());
  if (!context ||
      EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, sizeof(nonce), nullptr) != 1 ||
      EVP_EncryptInit_ex(context.get(), nullptr, nullptr, Bytes(key), nonce) != 1)
    return false;
  std::vector<unsigned char> out(plain.size() + 16);
  int length = 0;
  int total = 0;
  if (!plain.empty()) {
    if (EVP_EncryptUpdate(context.get(), out.data(), &length, Bytes(plain),
                          static_cast<int>(plain.size())) != 1)
      return false;
    total = length;
  }
  if (EVP_EncryptFinal_ex(context.get(), out.data() + total, &length) != 1)
    return false;
  total += length;
  unsigned char tag[kAesGcmTagBytes];
  // The tag exists only once EVP_EncryptFinal_ex has succeeded.
  if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, sizeof(tag), tag) != 1)
    return false;
  sealed->assign(reinterpret_cast<char*>(nonce), sizeof(nonce));
  sealed->append(reinterpret_cast<char*>(out.data()), static_cast<size_t>(total));
  sealed->append(reinterpret_cast<char*>(tag), sizeof(tag));
  return true;
}

bool AesGcmOpen(const std::string& key, const std::string& sealed, std::string* plain) {
  if (key.size() != kAesGcmKeyBytes || sealed.size() < kAesGcmNonceBytes + kAesGcmTagBytes)
    return false;
  // The size check above keeps this from wrapping below zero. A sealed text of 28 bytes gives 0,
  // an empty plain text; one of 45 gives 17.
  const size_t cipher_length = sealed.size() - kAesGcmNonceBytes - kAesGcmTagBytes;
  const unsigned char* nonce = Bytes(sealed);
  const unsigned char* cipher = nonce + kAesGcmNonceBytes;
  std::string tag = sealed.substr(sealed.size() - kAesGcmTagBytes);
  Context context(EVP_CIPHER_CTX_new());
  if (!context ||
      EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kAesGcmNonceBytes, nullptr) !=
          1 ||
      EVP_DecryptInit_ex(context.get(), nullptr, nullptr, Bytes(key), nonce) != 1)
    return false;
  std::vector<unsigned char> out(cipher_length + 16);
  int length = 0;
  int total = 0;
  if (cipher_length > 0) {
    if (EVP_DecryptUpdate(context.get(), out.data(), &length, cipher,
                          static_cast<int>(cipher_length)) != 1)
      return false;
    total = length;
  }
  // The expected tag has to be set before the final call, which compares it. Until that succeeds
  // the decrypted bytes are unverified, so they stay in the local buffer.
  if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kAesGcmTagBytes, &tag[0]) != 1 ||
      EVP_DecryptFinal_ex(context.get(), out.data() + total, &length) != 1)
    return false;
  total += length;
  plain->assign(reinterpret_cast<char*>(out.data()), static_cast<size_t>(total));
  return true;
}

}  // namespace crypto
