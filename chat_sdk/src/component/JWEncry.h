#ifndef QUILLET_COMPONENT_JWENCRY_H_
#define QUILLET_COMPONENT_JWENCRY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "longlink/auto_buffer.h"

namespace jw_chat {

constexpr size_t kAesKeyLength = 16;

// A body cipher: 0 on success, any other value on failure (out untouched).
class JWEncry {
 public:
  virtual ~JWEncry() = default;
  virtual int Encrypt(base_chat::AutoBuffer& out, const base_chat::AutoBuffer& in) = 0;
  virtual int Decrypt(base_chat::AutoBuffer& out, const base_chat::AutoBuffer& in) = 0;
};

// AES-128-ECB with PKCS#7 padding under the first 16 key bytes. A key shorter
// than 16 bytes makes every call fail; NetworkService::SetEncry refuses it.
class JWAesEncry : public JWEncry {
 public:
  explicit JWAesEncry(std::vector<uint8_t> key);
  ~JWAesEncry() override;
  int Encrypt(base_chat::AutoBuffer& out, const base_chat::AutoBuffer& in) override;
  int Decrypt(base_chat::AutoBuffer& out, const base_chat::AutoBuffer& in) override;

 private:
  std::vector<uint8_t> key_;
};

// Repeating-key XOR; its own inverse.
class JWXorEncry : public JWEncry {
 public:
  explicit JWXorEncry(std::vector<uint8_t> key);
  ~JWXorEncry() override;
  int Encrypt(base_chat::AutoBuffer& out, const base_chat::AutoBuffer& in) override;
  int Decrypt(base_chat::AutoBuffer& out, const base_chat::AutoBuffer& in) override;
  int Crypt(base_chat::AutoBuffer& out, const base_chat::AutoBuffer& in);

 private:
  std::vector<uint8_t> key_;
};

// One AES-128-ECB pass over OpenSSL's EVP interface. 0 with `out` holding
// `outLen` bytes; -1 on a null pointer, an empty input, a key shorter than 16
// bytes or a failed step, with `out` and `outLen` untouched.
int AesEcbEncrypt(const uint8_t* key, size_t keyLen, const uint8_t* in, size_t inLen,
                  std::unique_ptr<uint8_t[]>& out, size_t& outLen);
int AesEcbDecrypt(const uint8_t* key, size_t keyLen, const uint8_t* in, size_t inLen,
                  std::unique_ptr<uint8_t[]>& out, size_t& outLen);

}  // namespace jw_chat

#endif  // QUILLET_COMPONENT_JWENCRY_H_
