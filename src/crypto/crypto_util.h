// Text-in, text-out crypto helpers of the core services. Stateless; safe from
// any thread. Failures give an empty result.
#ifndef SRC_CRYPTO_CRYPTO_UTIL_H_
#define SRC_CRYPTO_CRYPTO_UTIL_H_

#include <cstddef>
#include <string>

#include "platform/base/base64.h"

namespace crypto {

// HMAC-SHA256 as 64 lowercase hex digits. The key is used whole; the text only
// up to its first NUL byte, as the service that checks these signatures does.
// Empty key or text gives "".
std::string HmacSha256Hex(const std::string& key, const std::string& text);

// HMAC-SHA1 of every byte of |text| under |key|, as standard base64 (28
// characters), the signature form of the object-storage service. An empty key
// gives "".
std::string HmacSha1Base64(const std::string& key, const std::string& text);

// AES-128-CBC with PKCS#7 padding under |key| and |iv|, then base64 on one line.
// Empty text, or a key or IV of the wrong length, gives "".
std::string AesCbcEncryptBase64(const std::string& text, const std::string& key,
                                const std::string& iv);

// The tree's one base64 (platform/base/base64.h), where the crypto helpers' callers look for it.
using platform::base::Base64DecodeUntilInvalid;
using platform::base::Base64Encode;

// MD5 of every byte of |text| as 32 lowercase hex digits; "" for an empty text.
std::string Md5Hex(const std::string& text);

// The process-wide object through which the cipher helpers were once reached.
// It holds nothing and does nothing; obtaining it is all its set-up.
class CryptoUtil {
 public:
  static CryptoUtil& GetInstance();

  CryptoUtil(const CryptoUtil&) = delete;
  CryptoUtil& operator=(const CryptoUtil&) = delete;

 private:
  CryptoUtil() = default;
};

}  // namespace crypto

#endif  // SRC_CRYPTO_CRYPTO_UTIL_H_
