/*
 * Builds the text a storage request is signed over, signs it, and supplies the date, encoding and
 * host test that go with it. StringToSign's result is what Sign takes; for a GET URL,
 * SignedUrlResource makes the resource and the expiry stands in the date's place. The functions
 * keep no state, so signer and checker get the same text from the same input.
 */
#include "platform/oss/oss_signature.h"

#include <algorithm>
#include <cctype>
#include <ctime>

#include "platform/base/form_encode.h"
#include "platform/base/url.h"
#include "src/crypto/crypto_util.h"

namespace platform {
namespace oss {

namespace {

std::string Lower(std::string text) {
  // tolower is undefined for a negative char, hence the unsigned cast.
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos)
    return std::string();
  size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

}  // namespace

std::string StringToSign(const std::string& verb,
                         const std::string& content_md5,
                         const std::string& content_type,
                         const std::string& date,
                         const std::vector<std::pair<std::string, std::string>>& headers,
                         const std::string& resource) {
  std::vector<std::pair<std::string, std::string>> oss_headers;
  for (const auto& header : headers) {
    std::string name = Lower(Trim(header.first));
    // A name shorter than six characters compares unequal here, so it needs no length check.
    if (name.compare(0, 6, "x-oss-") == 0)
      oss_headers.emplace_back(name, Trim(header.second));
  }
  // Stable, so headers that share a name stay in the caller's order and the signed text is
  // reproducible.
  std::stable_sort(oss_headers.begin(), oss_headers.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string text = verb + "\n" + content_md5 + "\n" + content_type + "\n" + date + "\n";
  for (const auto& header : oss_headers)
    text += header.first + ":" + header.second + "\n";
  return text + resource;
}

std::string Sign(const std::string& secret, const std::string& string_to_sign) {
  return crypto::HmacSha1Base64(secret, string_to_sign);
}

std::string SignedUrlResource(const std::string& bucket,
                              const std::string& key,
                              const std::string& security_token) {
  std::string resource = "/" + bucket + "/" + key;
  // Key and token enter as given: "a b.zip" is signed with its space, though the object's URL
  // spells it "a%20b.zip".
  if (!security_token.empty())
    resource += "?security-token=" + security_token;
  return resource;
}

std::string HttpDate(int64_t unix_ms) {
  time_t seconds = static_cast<time_t>(unix_ms / 1000);
  struct tm utc;
  gmtime_r(&seconds, &utc);
  // Fixed English names, because strftime's would follow the process locale.
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[40];
  snprintf(text, sizeof(text), "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday],
           utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
           utc.tm_sec);
  return text;
}

std::string PercentEncode(const std::string& text, bool keep_slash) {
  return platform::base::FormEncode(text, keep_slash ? "-._~/" : "-._~");
}

bool IsIpLiteralHost(const std::string& host) {
  // The port must already be off: "[::1]:8443" does not end in a bracket. The size test also keeps
  // front() and back() off an empty string.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    return true;
  return platform::base::IsDottedQuad(host);
}

}  // namespace oss
}  // namespace platform
