/*
 * Computes MD5 digests through OpenSSL's EVP interface and spells bytes as hexadecimal. The
 * one-shot functions and the file reader all feed an Md5Builder, so the digest calls sit in one
 * class. A builder owns its context from construction to destruction.
 */
#include "platform/base/md5.h"

#include <openssl/evp.h>

#include <fstream>
#include <vector>

namespace platform {
namespace base {

std::string HexLower(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    // High half first: 0x4f becomes "4f".
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0x0f]);
  }
  return out;
}

Md5Builder::Md5Builder() : context_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_md5(), nullptr);
}

Md5Builder::~Md5Builder() {
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_));
}

void Md5Builder::Update(const void* data, size_t size) {
  // An empty piece adds nothing, so a null pointer of size 0 stays out of OpenSSL.
  if (size > 0)
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), data, size);
}

Md5Digest Md5Builder::Finish() {
  Md5Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest.data(), &length);
  // Finalizing ends the context's digest; starting it again lets the same builder take new data.
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_md5(), nullptr);
  return digest;
}

Md5Digest Md5(const void* data, size_t size) {
  Md5Builder builder;
  builder.Update(data, size);
  return builder.Finish();
}

Md5Digest Md5(const std::string& text) {
  return Md5(text.data(), text.size());
}

std::string Md5DigestToHex(const Md5Digest& digest) {
  return HexLower(digest.data(), digest.size());
}

std::string Md5Hex(const std::string& text) {
  return Md5DigestToHex(Md5(text));
}

bool Md5OfFile(const std::string& path, Md5Digest* digest) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  Md5Builder builder;
  std::vector<char> buffer(64 * 1024);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read usually falls short and fails the stream, yet its bytes count: 65537 bytes
    // arrive as 65536, then 1.
    std::streamsize got = in.gcount();
    if (got > 0)
      builder.Update(buffer.data(), static_cast<size_t>(got));
  }
  // End of file also ends the loop; only a read error sets bad, and then `*digest` stays
  // untouched.
  if (in.bad())
    return false;
  *digest = builder.Finish();
  return true;
}

}  // namespace base
}  // namespace platform
