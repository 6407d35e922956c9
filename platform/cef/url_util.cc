/*
 * Splits URLs into parts, decodes percent escapes and maps file extensions to MIME types. The
 * functions keep no state between calls apart from a constant table, and the parser leaves escapes
 * in place, so a caller that needs plain text decodes the part afterwards.
 */
#include "platform/cef/url_util.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "platform/base/url.h"

namespace platform {
namespace cef {

namespace {

std::string Lower(std::string text) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // bytes above 127 would be where char is signed.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

bool ParseUrl(const std::string& url, ParsedUrl* parsed) {
  *parsed = ParsedUrl();
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos || scheme_end == 0)
    return false;
  parsed->scheme = Lower(url.substr(0, scheme_end));
  std::string rest = url.substr(scheme_end + 3);
  size_t fragment = rest.find('#');
  if (fragment != std::string::npos)
    rest.erase(fragment);
  size_t query = rest.find('?');
  if (query != std::string::npos) {
    parsed->query = rest.substr(query + 1);
    rest.erase(query);
  }
  size_t path_start = rest.find('/');
  std::string authority = rest.substr(0, path_start);
  parsed->path = path_start == std::string::npos ? "/" : rest.substr(path_start);
  size_t port = authority.find(':');
  parsed->host = Lower(authority.substr(0, port));
  return true;
}

std::string UriDecode(const std::string& text) {
  return platform::base::PercentDecode(text);
}

std::string GetMimeType(const std::string& extension) {
  // Keys must be lower case, because the lookup lowers the extension first.
  static const std::map<std::string, std::string> kTypes = {
      {"css", "text/css"},
      {"csv", "text/csv"},
      {"flac", "audio/flac"},
      {"gif", "image/gif"},
      {"htm", "text/html"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"jpeg", "image/jpeg"},
      {"jpg", "image/jpeg"},
      {"js", "text/javascript"},
      {"json", "application/json"},
      {"m4a", "audio/x-m4a"},
      {"mjs", "text/javascript"},
      {"mp3", "audio/mpeg"},
      {"mp4", "video/mp4"},
      {"oga", "audio/ogg"},
      {"ogg", "audio/ogg"},
      {"ogv", "video/ogg"},
      {"pdf", "application/pdf"},
      {"png", "image/png"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
      {"wasm", "application/wasm"},
      {"wav", "audio/wav"},
      {"webm", "video/webm"},
      {"webp", "image/webp"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"xml", "text/xml"},
      {"zip", "application/zip"},
  };
  auto it = kTypes.find(Lower(extension));
  return it == kTypes.end() ? std::string() : it->second;
}

}  // namespace cef
}  // namespace platform
