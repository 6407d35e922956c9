// Linked only into the benchmark build of the core library: pages of that
// build may call the native function "BareChannelEcho" with a callback, which
// is answered at once from the channel's own object, without the bridge, the
// handler or any plug-in. Its round trip is the floor that EM.CallMethod is
// measured against.
#include <json/value.h>

#include "platform/cef/qt/browser_view.h"

namespace {

constexpr char kName[] = "BareChannelEcho";

bool AnswerAtOnce(const std::string& name,
                  const Json::Value& arguments,
                  const platform::cef::PageCallAnswer& answer) {
  if (name != kName)
    return false;
  // Arguments: the callback, then the text to echo.
  const Json::Value& callback =
      arguments.isArray() && arguments.size() > 0 ? arguments[0] : Json::Value::nullSingleton();
  const Json::Value& id =
      callback.isObject() ? callback["__zarn_function"] : Json::Value::nullSingleton();
  if (!id.isInt())
    return true;
  Json::Value reply(Json::arrayValue);
  reply.append(0);
  reply.append(arguments.size() > 1 && arguments[1].isString() ? arguments[1] : Json::Value(""));
  answer(id.asInt(), reply);
  return true;
}

struct InstallBareChannelEcho {
  InstallBareChannelEcho() { platform::cef::SetPageCallInterceptor(AnswerAtOnce); }
} g_install_bare_channel_echo;

}  // namespace
