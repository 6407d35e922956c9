// The registry's wire: one connection per SDK, each message a 4-byte
// big-endian length and that many bytes of a JSON object. Sizes are bounded
// and every field is checked by its reader.
#ifndef PLATFORM_ZEGO_REGISTRY_WIRE_H_
#define PLATFORM_ZEGO_REGISTRY_WIRE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include <json/value.h>

namespace platform {
namespace zego {

constexpr size_t kMaxRegistryMessage = 16 * 1024;

// Length prefix and body.
std::string FrameRegistryMessage(const Json::Value& message);
// The length of a message whose 4-byte prefix is |prefix|.
uint32_t RegistryMessageLength(const unsigned char prefix[4]);
// The JSON object of a body; false for anything else.
bool ParseRegistryMessage(const std::string& body, Json::Value* message);

// The registry address of a "host:port" text from the environment. The
// registry stands in for the vendor's service on this machine only: the
// lesson's stream names and media go to it, so the address is taken only
// when the host is an IPv4 loopback address written in numbers (a name is
// never resolved, so nothing is looked up or reached elsewhere) and the port
// is a decimal number from 1 to 65535; false for anything else.
bool ParseLoopbackRegistryAddress(const std::string& text, std::string* host, uint16_t* port);

// Field readers: false when absent or of another kind (texts up to 256 bytes).
bool ReadText(const Json::Value& message, const char* key, std::string* out);
bool ReadInt(const Json::Value& message, const char* key, int* out);

}  // namespace zego
}  // namespace platform

#endif  // PLATFORM_ZEGO_REGISTRY_WIRE_H_
