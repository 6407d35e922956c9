#include "plugins/brenlow/param_reader.h"

#include "platform/base/json.h"

namespace brenlow {

ParamReader::ParamReader(const std::string& text) {
  ok_ = platform::base::ParseJsonObject(text, &root_);
}

ParamReader::ParamReader(const Json::Value& object) : root_(object), ok_(object.isObject()) {}

const Json::Value* ParamReader::Member(const char* key) {
  if (!ok_)
    return nullptr;
  const Json::Value* member = root_.find(key, key + std::char_traits<char>::length(key));
  if (!member)
    ok_ = false;
  return member;
}

ParamReader& ParamReader::Uint(const char* key, unsigned int* out) {
  const Json::Value* member = Member(key);
  if (member && member->isUInt())
    *out = member->asUInt();
  else
    ok_ = false;
  return *this;
}

ParamReader& ParamReader::Int(const char* key, int* out) {
  const Json::Value* member = Member(key);
  if (member && member->isInt())
    *out = member->asInt();
  else
    ok_ = false;
  return *this;
}

ParamReader& ParamReader::Bool(const char* key, bool* out) {
  const Json::Value* member = Member(key);
  if (member && member->isBool())
    *out = member->asBool();
  else
    ok_ = false;
  return *this;
}

ParamReader& ParamReader::Text(const char* key, std::string* out) {
  const Json::Value* member = Member(key);
  if (member && member->isString())
    *out = member->asString();
  else
    ok_ = false;
  return *this;
}

ParamReader& ParamReader::Object(const char* key, Json::Value* out) {
  const Json::Value* member = Member(key);
  if (member && member->isObject())
    *out = *member;
  else
    ok_ = false;
  return *this;
}

ParamReader& ParamReader::Array(const char* key, Json::Value* out) {
  const Json::Value* member = Member(key);
  if (member && member->isArray())
    *out = *member;
  else
    ok_ = false;
  return *this;
}

ParamReader& ParamReader::OptionalBool(const char* key, bool fallback, bool* out) {
  if (!ok_)
    return *this;
  const Json::Value* member = root_.find(key, key + std::char_traits<char>::length(key));
  if (!member)
    *out = fallback;
  else if (member->isBool())
    *out = member->asBool();
  else
    ok_ = false;
  return *this;
}

ParamReader& ParamReader::OptionalInt(const char* key, int fallback, int* out) {
  if (!ok_)
    return *this;
  const Json::Value* member = root_.find(key, key + std::char_traits<char>::length(key));
  if (!member)
    *out = fallback;
  else if (member->isInt())
    *out = member->asInt();
  else
    ok_ = false;
  return *this;
}

}  // namespace brenlow
