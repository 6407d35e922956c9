#include "component/JWEncry.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <new>
#include <utility>

namespace jw_chat {

namespace {

// Naming the cipher by EVP_aes_128_ecb() makes every init look the implementation up again
// through the provider store, under its lock: about ten times the cost of enciphering a short
// body. The implementation is looked up once and shared; it is never freed.
const EVP_CIPHER* Aes128Ecb() {
  static const EVP_CIPHER* const cipher = [] {
    const EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
    return fetched ? fetched : EVP_aes_128_ecb();
  }();
  return cipher;
}

int AesEcb(bool encrypt, const uint8_t* key, size_t keyLen, const uint8_t* in, size_t inLen,
           std::unique_ptr<uint8_t[]>& out, size_t& outLen) {
  if (!key || !in || keyLen < kAesKeyLength || inLen == 0)
    return -1;
  if (inLen > static_cast<size_t>(INT32_MAX) - 32)
    return -1;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx)
    return -1;
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[inLen + 32]);
  int updated = 0;
  int finished = 0;
  bool ok = block && EVP_CipherInit_ex(ctx, Aes128Ecb(), nullptr, key, nullptr,
                                       encrypt ? 1 : 0) == 1;
  ok = ok && EVP_CipherUpdate(ctx, block.get(), &updated, in, static_cast<int>(inLen)) == 1;
  ok = ok && EVP_CipherFinal_ex(ctx, block.get() + updated, &finished) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok)
    return -1;
  out = std::move(block);
  outLen = static_cast<size_t>(updated + finished);
  return 0;
}

int AesBuffer(bool encrypt, const std::vector<uint8_t>& key, base_chat::AutoBuffer& out,
              const base_chat::AutoBuffer& in) {
  if (in.Empty()) {
    out.Reset();
    return 0;
  }
  std::unique_ptr<uint8_t[]> block;
  size_t length = 0;
  int result = AesEcb(encrypt, key.data(), key.size(), in.Data(), in.Length(), block, length);
  if (result != 0)
    return result;
  out.Reset();
  out.Reserve(length);
  out.Append(block.get(), length);
  return 0;
}

}  // namespace

int AesEcbEncrypt(const uint8_t* key, size_t keyLen, const uint8_t* in, size_t inLen,
                  std::unique_ptr<uint8_t[]>& out, size_t& outLen) {
  return AesEcb(true, key, keyLen, in, inLen, out, outLen);
}

int AesEcbDecrypt(const uint8_t* key, size_t keyLen, const uint8_t* in, size_t inLen,
                  std::unique_ptr<uint8_t[]>& out, size_t& outLen) {
  return AesEcb(false, key, keyLen, in, inLen, out, outLen);
}

JWAesEncry::JWAesEncry(std::vector<uint8_t> key) : key_(std::move(key)) {}

JWAesEncry::~JWAesEncry() {
  // The key is a secret; do not leave it in freed memory. A plain fill of memory about to be
  // freed may be dropped by the compiler; OPENSSL_cleanse is not.
  OPENSSL_cleanse(key_.data(), key_.size());
}

int JWAesEncry::Encrypt(base_chat::AutoBuffer& out, const base_chat::AutoBuffer& in) {
  return AesBuffer(true, key_, out, in);
}

int JWAesEncry::Decrypt(base_chat::AutoBuffer& out, const base_chat::AutoBuffer& in) {
  return AesBuffer(false, key_, out, in);
}

JWXorEncry::JWXorEncry(std::vector<uint8_t> key) : key_(std::move(key)) {}

JWXorEncry::~JWXorEncry() {
  OPENSSL_cleanse(key_.data(), key_.size());
}

int JWXorEncry::Encrypt(base_chat::AutoBuffer& out, const base_chat::AutoBuffer& in) {
  return Crypt(out, in);
}

int JWXorEncry::Decrypt(base_chat::AutoBuffer& out, const base_chat::AutoBuffer& in) {
  return Crypt(out, in);
}

int JWXorEncry::Crypt(base_chat::AutoBuffer& out, const base_chat::AutoBuffer& in) {
  if (in.Empty()) {
    out.Reset();
    return 0;
  }
  if (key_.empty())
    return -1;
  std::vector<uint8_t> result(in.Length());
  for (size_t i = 0; i < in.Length(); ++i)
    result[i] = in.Data()[i] ^ key_[i % key_.size()];
  out.Reset();
  out.Append(result.data(), result.size());
  return 0;
}

}  // namespace jw_chat
