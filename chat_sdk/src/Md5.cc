#include "Md5.h"

#include <cstring>

#include "platform/base/md5.h"

namespace jw_chat {

// Thin over the tree's one MD5 core, keeping this library's raw-array form.
void ComputeMd5(const unsigned char* data, uint32_t length, unsigned char digest[16]) {
  const platform::base::Md5Digest result = platform::base::Md5(data, length);
  std::memcpy(digest, result.data(), result.size());
}

void Md5DigestToHex(const unsigned char digest[16], char text[33]) {
  const std::string hex = platform::base::HexLower(digest, 16);
  std::memcpy(text, hex.c_str(), hex.size() + 1);
}

}  // namespace jw_chat
