// The service's request signature, shared by the client and the loopback
// store that checks it.
#ifndef PLATFORM_OSS_OSS_SIGNATURE_H_
#define PLATFORM_OSS_OSS_SIGNATURE_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform {
namespace oss {

// The text that is signed: verb, Content-MD5, Content-Type and Date each on
// its own line, then every "x-oss-" header as "name:value\n" (names lower-cased,
// sorted, values trimmed), then the resource "/bucket/key".
std::string StringToSign(const std::string& verb,
                         const std::string& content_md5,
                         const std::string& content_type,
                         const std::string& date,
                         const std::vector<std::pair<std::string, std::string>>& headers,
                         const std::string& resource);

// base64 of HMAC-SHA1 of |string_to_sign| under |secret|.
std::string Sign(const std::string& secret, const std::string& string_to_sign);

// The resource of a signed GET URL: "/bucket/key", and
// "?security-token=<token>" when a token is given.
std::string SignedUrlResource(const std::string& bucket,
                              const std::string& key,
                              const std::string& security_token);

// RFC 1123 date in GMT ("Sun, 06 Nov 1994 08:49:37 GMT") of |unix_ms|.
std::string HttpDate(int64_t unix_ms);

// Percent-encodes every byte but letters, digits, "-._~" and, when
// |keep_slash|, "/".
std::string PercentEncode(const std::string& text, bool keep_slash);

// True when |host| is an IPv4 dotted quad or a bracketed IPv6 literal.
bool IsIpLiteralHost(const std::string& host);

}  // namespace oss
}  // namespace platform

#endif  // PLATFORM_OSS_OSS_SIGNATURE_H_
