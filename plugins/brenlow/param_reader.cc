#include "plugins/brenlow/param_reader.h"

#include <cstring>

#include "platform/base/json.h"

namespace brenlow {

namespace {

// What a page may set: a publish channel is the main (0) or the auxiliary
// (1) one; sizes are what a camera or a screen can be; frame rates what a
// capturer can make; bit rates up to 100 Mbit/s; key frames at most an hour
// apart; audio as a sound card has it; the SDK's log file at most 1 GiB.
// A member of one of these names beyond its range is a bad parameter
// wherever it is read, so no number of a page or a recovery record reaches
// an allocation, a thread or a loop of the SDK unchecked.
struct Bound {
  const char* key;
  long long low;
  long long high;
};
constexpr Bound kBounds[] = {
    {"idx", 0, 1},
    {"nFps", 1, 60},
    {"nOutputFps", 1, 60},
    {"nWidth", 0, 16384},
    {"nHeight", 0, 16384},
    {"nOutputWidth", 0, 16384},
    {"nOutputHeight", 0, 16384},
    {"nBitrate", 0, 100000000},
    {"nOutputBitrate", 0, 100000000},
    {"nOutputAudioBitrate", 0, 100000000},
    {"nIntervalSecond", 0, 3600},
    {"nSampleRate", 0, 192000},
    {"nChannels", 1, 8},
    {"logFileSize", 0, 1LL << 30},
};

bool WithinBounds(const char* key, long long value) {
  for (const Bound& bound : kBounds) {
    if (std::strcmp(bound.key, key) == 0)
      return value >= bound.low && value <= bound.high;
  }
  return true;
}

}  // namespace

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
  if (member && member->isUInt() && WithinBounds(key, member->asUInt()))
    *out = member->asUInt();
  else
    ok_ = false;
  return *this;
}

ParamReader& ParamReader::Int(const char* key, int* out) {
  const Json::Value* member = Member(key);
  if (member && member->isInt() && WithinBounds(key, member->asInt()))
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
  else if (member->isInt() && WithinBounds(key, member->asInt()))
    *out = member->asInt();
  else
    ok_ = false;
  return *this;
}

}  // namespace brenlow
