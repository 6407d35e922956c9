/*
 * Typed reads share one lookup that turns an index past the end into a null item, which then fails
 * each getter's type check.
 */
#include "platform/cef/process_message.h"

namespace platform {
namespace cef {

namespace {

const Json::Value& Item(const Json::Value& items, size_t index) {
  // Static, since the returned reference must outlive the call.
  static const Json::Value kNull;
  return index < items.size() ? items[static_cast<Json::ArrayIndex>(index)] : kNull;
}

}  // namespace

int ProcessMessage::GetInt(size_t index) const {
  const Json::Value& item = Item(items_, index);
  // True gives 0, not 1; so does 2147483648, one past int's range.
  return item.isInt() && !item.isBool() ? item.asInt() : 0;
}

bool ProcessMessage::GetBool(size_t index) const {
  const Json::Value& item = Item(items_, index);
  return item.isBool() ? item.asBool() : false;
}

std::string ProcessMessage::GetString(size_t index) const {
  const Json::Value& item = Item(items_, index);
  return item.isString() ? item.asString() : std::string();
}

}  // namespace cef
}  // namespace platform
