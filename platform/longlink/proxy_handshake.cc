/*
 * Builds the messages that open a tunnel through an HTTP or SOCKS5 proxy and judges the HTTP
 * answer. It does no input or output and keeps no state; the caller sends the bytes and reads the
 * replies. SOCKS5 messages go out in order: greeting, credentials if offered, connect request.
 */
#include "longlink/proxy_handshake.h"

#include <arpa/inet.h>

#include "platform/base/base64.h"

namespace base_chat {
namespace proxy {

std::string HttpConnectRequest(const std::string& host,
                               uint16_t port,
                               const std::string& username,
                               const std::string& password) {
  const std::string authority = host + ":" + std::to_string(port);
  std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (!username.empty() && !password.empty())
    request += "Proxy-Authorization: Basic " +
               platform::base::Base64Encode(username + ":" + password) + "\r\n";
  return request + "\r\n";
}

// Accepts any 2xx status. In "HTTP/1.1 200" the space is at index 8 and the digits at 9 to 11,
// hence at least 12 characters.
bool HttpConnectAccepted(const std::string& head) {
  // "HTTP/1.x 2xx ..."
  if (head.compare(0, 7, "HTTP/1.") != 0 || head.size() < 12 || head[8] != ' ')
    return false;
  return head[9] == '2' && isdigit(static_cast<unsigned char>(head[10])) &&
         isdigit(static_cast<unsigned char>(head[11]));
}

std::string Socks5Greeting(bool withCredentials) {
  // The explicit length keeps the final zero byte, which a plain C string would drop.
  return withCredentials ? std::string("\x05\x01\x02", 3) : std::string("\x05\x01\x00", 3);
}

bool Socks5Credentials(const std::string& username,
                       const std::string& password,
                       std::string& message) {
  // Each length travels in a single byte.
  if (username.size() > 255 || password.size() > 255)
    return false;
  message = std::string(1, '\x01') + static_cast<char>(username.size()) + username +
            static_cast<char>(password.size()) + password;
  return true;
}

bool Socks5ConnectRequest(const std::string& host, uint16_t port, std::string& message) {
  message = std::string("\x05\x01\x00", 3);
  in_addr address;
  // An IPv4 address goes as four bytes, already in network order; anything else goes as a name for
  // the proxy to resolve.
  if (inet_pton(AF_INET, host.c_str(), &address) == 1) {
    message += '\x01';
    message.append(reinterpret_cast<const char*>(&address), 4);
  } else {
    if (host.empty() || host.size() > 255)
      return false;
    message += '\x03';
    message += static_cast<char>(host.size());
    message += host;
  }
  // High byte first: port 443 becomes 0x01, 0xBB.
  message += static_cast<char>(port >> 8);
  message += static_cast<char>(port & 0xff);
  return true;
}

}  // namespace proxy
}  // namespace base_chat
