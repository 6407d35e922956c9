// The messages that open a tunnel through a proxy for the long link: HTTP
// CONNECT (Basic credentials) and SOCKS5 (no authentication, or user name and
// password as RFC 1929 has it).
#ifndef PLATFORM_LONGLINK_PROXY_HANDSHAKE_H_
#define PLATFORM_LONGLINK_PROXY_HANDSHAKE_H_

#include <cstdint>
#include <string>

namespace base_chat {
namespace proxy {

// "CONNECT host:port HTTP/1.1" with its Host field and, when both parts are
// set, "Proxy-Authorization: Basic ...".
std::string HttpConnectRequest(const std::string& host,
                               uint16_t port,
                               const std::string& username,
                               const std::string& password);
// Whether a proxy's answer head (status line and fields) opened the tunnel:
// a 2xx status.
bool HttpConnectAccepted(const std::string& head);

// The method offer: user name/password when both are set, else none.
std::string Socks5Greeting(bool withCredentials);
// The sub-negotiation of RFC 1929; false when a part exceeds 255 bytes.
bool Socks5Credentials(const std::string& username,
                       const std::string& password,
                       std::string& message);
// The CONNECT request: an IPv4 address as such, anything else as a domain
// name; false when the name exceeds 255 bytes.
bool Socks5ConnectRequest(const std::string& host, uint16_t port, std::string& message);
}  // namespace proxy
}  // namespace base_chat

#endif  // PLATFORM_LONGLINK_PROXY_HANDSHAKE_H_
