/*
 * Parses the page's text once and hands out its members through typed reads that share one sticky
 * flag. The strict reads start from a presence test that includes the flag, so after one failure
 * the later ones fail without looking at the value, and a failed read leaves its outputs
 * untouched. The loose reads neither consult nor change the flag.
 */
#include "plugins/lumeth/page_params.h"

#include <cmath>
#include <limits>

#include "platform/base/json.h"

namespace lumeth {

PageParams::PageParams(const std::string& text) {
  // Text such as [1] or 5 parses but is no object; the flag then keeps the strict reads from
  // asking it for members.
  ok_ = platform::base::ParseJson(text, &value_) && value_.isObject();
}

int PageParams::LooseInt(const char* key) const {
  if (!value_.isObject() || !value_.isMember(key) || !value_[key].isInt())
    return 0;
  return value_[key].asInt();
}

std::string PageParams::LooseText(const char* key) const {
  if (!value_.isObject() || !value_.isMember(key) || !value_[key].isString())
    return "";
  return value_[key].asString();
}

bool PageParams::Int(const char* key, int* out) {
  if (!Has(key) || !value_[key].isInt())
    return ok_ = false;
  *out = value_[key].asInt();
  return true;
}

bool PageParams::IntIn(const char* key, int low, int high, int* out) {
  int value = 0;
  if (!Int(key, &value))
    return false;
  if (value < low || value > high)
    return ok_ = false;
  *out = value;
  return true;
}

bool PageParams::SizeAndRate(const char* width_key,
                             const char* height_key,
                             const char* rate_key,
                             int* width,
                             int* height,
                             int* rate) {
  int w = 0, h = 0, r = 0;
  if (!Size(width_key, &w) || !Size(height_key, &h) || !Rate(rate_key, &r))
    return false;
  // Widened before multiplying, since 16384 x 16384 x 60 overflows an int. 3840 x 2160 at 30
  // equals the limit and passes, at 60 it is refused; a side of 0 makes the product 0 and passes.
  if (static_cast<long long>(w) * h * r > kMaxPixelRate)
    return ok_ = false;
  *width = w;
  *height = h;
  *rate = r;
  return true;
}

bool PageParams::Bool(const char* key, bool* out) {
  if (!Has(key) || !value_[key].isBool())
    return ok_ = false;
  *out = value_[key].asBool();
  return true;
}

bool PageParams::String(const char* key, std::string* out) {
  if (!Has(key) || !value_[key].isString())
    return ok_ = false;
  *out = value_[key].asString();
  return true;
}

bool PageParams::Array(const char* key, Json::Value* out) {
  if (!Has(key) || !value_[key].isArray())
    return ok_ = false;
  *out = value_[key];
  return true;
}

bool PageParams::Float(const char* key, float* out) {
  // The bool test keeps true and false from being read as 1 and 0, whatever isNumeric says of
  // them.
  if (!Has(key) || !value_[key].isNumeric() || value_[key].isBool())
    return ok_ = false;
  const double number = value_[key].asDouble();
  // Tested before the cast, because converting a double beyond a float's range is undefined.
  if (!std::isfinite(number) || std::fabs(number) > std::numeric_limits<float>::max())
    return ok_ = false;
  *out = static_cast<float>(number);
  return true;
}

bool PageParams::Text(const char* key, std::string* out) {
  if (!Has(key))
    return ok_ = false;
  const Json::Value& value = value_[key];
  if (value.isString()) {
    *out = value.asString();
  } else if (value.isNull()) {
    out->clear();
  } else if (value.isBool()) {
    *out = value.asBool() ? "true" : "false";
  } else if (value.isIntegral() || value.isDouble()) {
    Json::FastWriter writer;
    *out = writer.write(value);
    // FastWriter ends its output with a newline, so 42 arrives as "42\n" and must lose it.
    if (!out->empty() && out->back() == '\n')
      out->pop_back();
  } else {
    return ok_ = false;
  }
  return true;
}

bool PageParams::OptionalText(const char* key, std::string* out) {
  // After an earlier failure this branch is skipped, so Text fails and a missing member is not
  // mistaken for a good "".
  if (ok_ && !value_.isMember(key)) {
    out->clear();
    return true;
  }
  return Text(key, out);
}

}  // namespace lumeth
