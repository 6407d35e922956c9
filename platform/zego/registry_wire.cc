#include "platform/zego/registry_wire.h"

#include "platform/base/json.h"

namespace platform {
namespace zego {

std::string FrameRegistryMessage(const Json::Value& message) {
  const std::string body = platform::base::WriteCompactJson(message);
  const uint32_t length = static_cast<uint32_t>(body.size());
  std::string framed(4, '\0');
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
  return body.size() <= kMaxRegistryMessage && platform::base::ParseJsonObject(body, message) &&
         (*message)["op"].isString();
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
