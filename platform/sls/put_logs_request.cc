/*
 * Turns a serialized log batch into the compressed body and signed headers of one POST, and holds
 * the inverse inflate for the receiving side. BuildPutLogsHeaders ties the steps together: it
 * hashes the compressed body, fills the header list, and has SignRequest sign that list with the
 * resource path. The functions keep no shared state, so everything a signature depends on comes in
 * through the arguments.
 */
#include "platform/sls/put_logs_request.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <strings.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <ctime>

#include "platform/base/ascii_case.h"
#include "platform/base/md5.h"

namespace platform {
namespace sls {

namespace {

// Compares names without regard to case and takes the first match. A missing header gives an empty
// string, so its line in the signed text stays, but empty.
std::string HeaderValue(const HeaderList& headers, const char* name) {
  for (const auto& header : headers) {
    if (strcasecmp(header.first.c_str(), name) == 0)
      return header.second;
  }
  return std::string();
}

}  // namespace

std::string PutLogsResource(const std::string& logstore) {
  return "/logstores/" + logstore + "/shards/lb";
}

bool DeflateBody(const std::string& raw, std::string* compressed) {
  // compressBound is the worst case for this input, so the buffer cannot be too small. compress
  // then overwrites size with the length really used, to which the string is cut below.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  compressed->assign(size, '\0');
  if (compress(reinterpret_cast<Bytef*>(&(*compressed)[0]), &size,
               reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size())) != Z_OK) {
    compressed->clear();
    return false;
  }
  compressed->resize(size);
  return true;
}

bool InflateBody(const std::string& compressed, size_t raw_size, std::string* raw) {
  raw->assign(raw_size, '\0');
  uLongf size = static_cast<uLongf>(raw_size);
  // A stream longer than raw_size fails inside uncompress, while a shorter one succeeds and lowers
  // size, which is why size is compared as well.
  if (uncompress(reinterpret_cast<Bytef*>(raw_size ? &(*raw)[0] : nullptr), &size,
                 reinterpret_cast<const Bytef*>(compressed.data()),
                 static_cast<uLong>(compressed.size())) != Z_OK ||
      size != raw_size) {
    raw->clear();
    return false;
  }
  return true;
}

std::string ContentMd5(const std::string& body) {
  std::string hex = platform::base::Md5Hex(body);
  std::transform(hex.begin(), hex.end(), hex.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return hex;
}

std::string SignRequest(const std::string& access_key, const std::string& method,
                        const HeaderList& headers, const std::string& resource) {
  std::vector<std::pair<std::string, std::string>> log_headers;
  for (const auto& header : headers) {
    // Lower-casing comes before the sort, so the order rests on the names as they are signed and
    // not on the caller's spelling.
    std::string name = platform::base::ToLowerAscii(header.first);
    if (name.compare(0, 6, "x-log-") == 0 || name.compare(0, 6, "x-acs-") == 0)
      log_headers.emplace_back(name, header.second);
  }
  std::sort(log_headers.begin(), log_headers.end());
  std::string text = method + "\n" + HeaderValue(headers, "Content-MD5") + "\n" +
                     HeaderValue(headers, "Content-Type") + "\n" + HeaderValue(headers, "Date") +
                     "\n";
  for (const auto& header : log_headers)
    text += header.first + ":" + header.second + "\n";
  text += resource;

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  if (!HMAC(EVP_sha1(), access_key.data(), static_cast<int>(access_key.size()),
            reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest,
            &digest_length)) {
    return std::string();
  }
  // A SHA-1 digest has 20 bytes: 4 * ((20 + 2) / 3) = 28 characters, plus one for the NUL that
  // EVP_EncodeBlock appends. The resize drops that NUL again.
  std::string encoded(4 * ((digest_length + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&encoded[0]), digest,
                                static_cast<int>(digest_length));
  encoded.resize(written > 0 ? static_cast<size_t>(written) : 0);
  return encoded;
}

HeaderList BuildPutLogsHeaders(const std::string& access_id, const std::string& access_key,
                               const std::string& logstore, const std::string& compressed_body,
                               size_t raw_size, const std::string& date) {
  HeaderList headers = {
      {"Content-Type", "application/x-protobuf"},
      {"Content-MD5", ContentMd5(compressed_body)},
      {"Date", date},
      {"x-log-apiversion", "0.6.0"},
      {"x-log-bodyrawsize", std::to_string(raw_size)},
      {"x-log-compresstype", "deflate"},
      {"x-log-signaturemethod", "hmac-sha1"},
  };
  // Added last because the signature covers the list as it stands before this entry.
  headers.emplace_back("Authorization", "LOG " + access_id + ":" +
                                            SignRequest(access_key, "POST", headers,
                                                        PutLogsResource(logstore)));
  return headers;
}

std::string HttpDateNow() {
  std::time_t now = std::time(nullptr);
  // gmtime_r fills this local struct, not a shared one, so several threads can build dates at
  // once.
  std::tm gmt{};
  gmtime_r(&now, &gmt);
  char buffer[64];
  std::strftime(buffer, sizeof(buffer), "%a, %d %b %Y %H:%M:%S GMT", &gmt);
  return buffer;
}

}  // namespace sls
}  // namespace platform
