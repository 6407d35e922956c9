#ifndef PLATFORM_CEF_URL_UTIL_H_
#define PLATFORM_CEF_URL_UTIL_H_

#include <string>

namespace platform {
namespace cef {

struct ParsedUrl {
  std::string scheme;  // lower case
  std::string host;    // lower case, without port
  std::string path;    // still escaped; "/" when the URL has none
  std::string query;   // without '?'
};

// Splits "scheme://host[:port]/path?query#fragment". False when the text has
// no "scheme://".
bool ParseUrl(const std::string& url, ParsedUrl* parsed);

// Replaces each "%XX" (hexadecimal, either case) by its byte, once; a '%' not
// followed by two hexadecimal digits stays as it is.
std::string UriDecode(const std::string& text);

// The MIME type browsers use for a file extension (without '.', any case);
// empty when unknown.
std::string GetMimeType(const std::string& extension);

}  // namespace cef
}  // namespace platform

#endif  // PLATFORM_CEF_URL_UTIL_H_
