/*
 * Packs JSON messages into length-prefixed frames, unpacks them, and reads their fields with
 * checks on type and size. A receiver passes four bytes to RegistryMessageLength, bounds the
 * result itself, waits for that many bytes and gives them to ParseRegistryMessage.
 */
#include "platform/zego/registry_wire.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "platform/base/json.h"

namespace platform {
namespace zego {

std::string FrameRegistryMessage(const Json::Value& message) {
  const std::string body = platform::base::WriteCompactJson(message);
  const uint32_t length = static_cast<uint32_t>(body.size());
  std::string framed(4, '\0');
  // Highest byte first: a body of 300 bytes gets the prefix 0, 0, 1, 44.
  framed[0] = static_cast<char>(length >> 24);
  framed[1] = static_cast<char>(length >> 16);
  framed[2] = static_cast<char>(length >> 8);
  framed[3] = static_cast<char>(length);
  return framed + body;
}

uint32_t RegistryMessageLength(const unsigned char prefix[4]) {
  return (uint32_t(prefix[0]) << 24) | (uint32_t(prefix[1]) << 16) | (uint32_t(prefix[2]) << 8) |
         uint32_t(prefix[3]);
}

bool ParseRegistryMessage(const std::string& body, Json::Value* message) {
  // Requiring a string "op" lets the callers dispatch on it without checking again.
  return body.size() <= kMaxRegistryMessage && platform::base::ParseJsonObject(body, message) &&
         (*message)["op"].isString();
}

bool ParseLoopbackRegistryAddress(const std::string& text, std::string* host, uint16_t* port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos)
    return false;
  const std::string name = text.substr(0, colon);
  const std::string digits = text.substr(colon + 1);
  // Digits alone rule out the signs and spaces std::stoul accepts, and five of them cannot
  // overflow it.
  if (digits.empty() || digits.size() > 5 ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const unsigned long number = std::stoul(digits);
  if (number == 0 || number > 65535)
    return false;
  in_addr address{};
  if (inet_pton(AF_INET, name.c_str(), &address) != 1 || (ntohl(address.s_addr) >> 24) != 127)
    return false;
  *host = name;
  *port = static_cast<uint16_t>(number);
  return true;
}

bool ReadText(const Json::Value& message, const char* key, std::string* out) {
  const Json::Value& value = message[key];
  if (!value.isString() || value.asString().size() > 256)
    return false;
  *out = value.asString();
  return true;
}

bool ReadInt(const Json::Value& message, const char* key, int* out) {
  const Json::Value& value = message[key];
  if (!value.isInt())
    return false;
  *out = value.asInt();
  return true;
}

}  // namespace zego
}  // namespace platform
