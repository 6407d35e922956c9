#include "platform/base/uuid.h"

#include <openssl/rand.h>

#include <cstdint>
#include <random>

#include "platform/base/md5.h"

namespace platform {
namespace base {

std::string NewUuidV4() {
  uint8_t bytes[16];
  if (RAND_bytes(bytes, sizeof(bytes)) != 1) {
    // The OpenSSL generator failing is exceptional; fall back to the OS source.
    std::random_device device;
    for (auto& b : bytes)
      b = static_cast<uint8_t>(device());
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);
  std::string hex = HexLower(bytes, sizeof(bytes));
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

}  // namespace base
}  // namespace platform
