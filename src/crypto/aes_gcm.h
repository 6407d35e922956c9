// AES-256-GCM sealing of small secrets at rest: a random 12-byte nonce per
// seal, the 16-byte tag checked on open.
#ifndef SRC_CRYPTO_AES_GCM_H_
#define SRC_CRYPTO_AES_GCM_H_

#include <string>

namespace crypto {

constexpr size_t kAesGcmKeyBytes = 32;
constexpr size_t kAesGcmNonceBytes = 12;
constexpr size_t kAesGcmTagBytes = 16;

// nonce || ciphertext || tag of |plain| under a 32-byte |key|; false (and
// nothing) for a key of another length or a library failure.
bool AesGcmSeal(const std::string& key, const std::string& plain, std::string* sealed);
// The plain text of a sealed text; false when the key is wrong, the text was
// changed or is too short.
bool AesGcmOpen(const std::string& key, const std::string& sealed, std::string* plain);

}  // namespace crypto

#endif  // SRC_CRYPTO_AES_GCM_H_
