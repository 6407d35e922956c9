// MD5 digests. Each deliverable's own name for an MD5 helper wraps these.
#ifndef PLATFORM_BASE_MD5_H_
#define PLATFORM_BASE_MD5_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {
namespace base {

using Md5Digest = std::array<uint8_t, 16>;

Md5Digest Md5(const void* data, size_t size);
Md5Digest Md5(const std::string& text);

// 32 lowercase hexadecimal digits.
std::string Md5DigestToHex(const Md5Digest& digest);
std::string Md5Hex(const std::string& text);

// Digest of a whole file, read in pieces. false when the file cannot be read.
bool Md5OfFile(const std::string& path, Md5Digest* digest);

// Incremental digest for data that arrives in pieces.
class Md5Builder {
 public:
  Md5Builder();
  ~Md5Builder();
  Md5Builder(const Md5Builder&) = delete;
  Md5Builder& operator=(const Md5Builder&) = delete;

  void Update(const void* data, size_t size);
  Md5Digest Finish();

 private:
  void* context_;  // EVP_MD_CTX
};

// Lowercase hexadecimal text of any bytes.
std::string HexLower(const uint8_t* data, size_t size);

}  // namespace base
}  // namespace platform

#endif  // PLATFORM_BASE_MD5_H_
