#include "plugins/gimbrel/zari_params.h"

#include <cstdlib>

#include "platform/base/shown_text.h"

namespace gimbrel {

bool ReadText(const Json::Value& value, std::string* out) {
  if (!value.isConvertibleTo(Json::stringValue))
    return false;
  *out = value.asString();
  return true;
}

// jsoncpp calls a fraction in range convertible to an integer and would cut
// it; a page that sends 1.5 for a count has made a mistake, so fractions are
// refused.
static bool IsFraction(const Json::Value& value) {
  return value.type() == Json::realValue && !value.isInt64() && !value.isUInt64();
}

bool ReadInt(const Json::Value& value, int32_t* out) {
  if (!value.isConvertibleTo(Json::intValue) || IsFraction(value))
    return false;
  *out = value.asInt();
  return true;
}

bool ReadUint(const Json::Value& value, uint32_t* out) {
  if (!value.isConvertibleTo(Json::uintValue) || IsFraction(value))
    return false;
  *out = value.asUInt();
  return true;
}

bool ReadInt64(const Json::Value& value, int64_t* out) {
  if (value.isNull() || value.isBool()) {
    *out = value.isBool() && value.asBool() ? 1 : 0;
    return true;
  }
  if (!value.isInt64())
    return false;
  *out = value.asInt64();
  return true;
}

bool ReadBool(const Json::Value& value, bool* out) {
  if (!value.isConvertibleTo(Json::booleanValue))
    return false;
  *out = value.asBool();
  return true;
}

bool ReadPort(const Json::Value& value, uint16_t* out) {
  uint32_t number = 0;
  if (!ReadUint(value, &number))
    return false;
  *out = static_cast<uint16_t>(number & 0xFFFFu);
  return true;
}

bool ReadTextArray(const Json::Value& value, std::vector<std::string>* out) {
  if (!value.isArray())
    return false;
  std::vector<std::string> items;
  items.reserve(value.size());
  for (const Json::Value& element : value) {
    std::string text;
    if (!ReadText(element, &text))
      return false;
    items.push_back(std::move(text));
  }
  *out = std::move(items);
  return true;
}

bool ReadByteArray(const Json::Value& value, std::vector<char>* out) {
  if (!value.isArray())
    return false;
  std::vector<char> bytes;
  bytes.reserve(value.size());
  for (const Json::Value& element : value) {
    uint64_t bits = 0;
    if (element.isInt64())
      bits = static_cast<uint64_t>(element.asInt64());
    else if (element.isUInt64())
      bits = element.asUInt64();
    else
      return false;
    bytes.push_back(static_cast<char>(static_cast<unsigned char>(bits & 0xFFu)));
  }
  *out = std::move(bytes);
  return true;
}

int64_t DecimalTextToInt64(const std::string& text) {
  // strtoll skips leading blanks, takes a sign, stops at the first other
  // character and saturates at the int64 limits; 0 when it read no digits.
  return static_cast<int64_t>(std::strtoll(text.c_str(), nullptr, 10));
}

bool ReadDecimalInt64(const Json::Value& value, int64_t* out) {
  std::string text;
  if (!ReadText(value, &text))
    return false;
  *out = DecimalTextToInt64(text);
  return true;
}

std::string ShownText(const std::string& text) {
  return platform::base::ShownText(text, kMaxShownTextBytes);
}

}  // namespace gimbrel
