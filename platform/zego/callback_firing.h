// Builds a callback's arguments from JSON and delivers it on the callback
// thread: the script's firings and the SDK's own events share this table.
#ifndef PLATFORM_ZEGO_CALLBACK_FIRING_H_
#define PLATFORM_ZEGO_CALLBACK_FIRING_H_

#include <chrono>
#include <string>

#include <json/value.h>

namespace platform {
namespace zego {

// false for an unknown callback name or while the SDK is not initialised.
bool FireCallback(const std::string& name,
                  const Json::Value& args,
                  std::chrono::milliseconds delay = std::chrono::milliseconds(0));

}  // namespace zego
}  // namespace platform

#endif  // PLATFORM_ZEGO_CALLBACK_FIRING_H_
