/*
 * Splits and joins lists and checks addresses and host names; the functions share no state, so
 * threads may call them at the same time.
 */
#include "src/httpdns/http_dns_text.h"

#include <cstdlib>

#include "platform/base/url.h"

namespace vorla {
namespace network {

std::vector<std::string> SplitText(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  if (text.empty())
    return pieces;
  size_t start = 0;
  while (true) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) {
      // After a trailing separator |start| equals the size, for which substr gives an empty piece
      // instead of throwing.
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::string JoinText(const std::vector<std::string>& pieces) {
  std::string joined;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i != 0)
      joined += ',';
    joined += pieces[i];
  }
  return joined;
}

bool IsAddressWithPort(const std::string& text) {
  size_t colon = text.find(':');
  if (colon == std::string::npos)
    return platform::base::IsDottedQuad(text);
  std::string port = text.substr(colon + 1);
  // A second colon lands in the port and fails the digit check. Five digits always fit a long;
  // "70000" is then refused by its range.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
    return false;
  long number = std::strtol(port.c_str(), nullptr, 10);
  return number >= 1 && number <= 65535 && platform::base::IsDottedQuad(text.substr(0, colon));
}

bool IsPlainHostName(const std::string& text) {
  if (text.empty() || text.size() > 253)
    return false;
  // Explicit ranges keep the result independent of the locale.
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.';
    if (!ok)
      return false;
  }
  return true;
}

}  // namespace network
}  // namespace vorla
