/*
 * Shapes the replies sent to a method callback and reads the JSON parameters that came with the
 * call. The Answer functions build their text, styled JSON where an object is sent, and hand it to
 * the scaffold's success or failure call. Params parses once on construction; its readers all go
 * through Find, so a failed parse, a root that is not an object and a missing key look alike to
 * them.
 */
#include "plugins/fennick/answers.h"

#include <json/writer.h>

#include <cstring>

#include "platform/base/json.h"
#include "plugins/scaffold/method_answer.h"

namespace fennick {

std::string StyledJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "\t";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value) + "\n";
}

void AnswerText(Callback* callback, const std::string& text) {
  scaffold::AnswerSuccess(callback, text);
}

void AnswerRet(Callback* callback, const Json::Value& value) {
  Json::Value answer(Json::objectValue);
  answer["ret"] = value;
  scaffold::AnswerSuccess(callback, StyledJson(answer));
}

void AnswerFalse(Callback* callback) {
  scaffold::AnswerFailure(callback, 3, "");
}

void AnswerMsgFailure(Callback* callback, int code, const std::string& text) {
  Json::Value answer(Json::objectValue);
  answer["msg"] = text;
  scaffold::AnswerFailure(callback, code, StyledJson(answer));
}

void AnswerPlainFailure(Callback* callback, int code, const std::string& text) {
  scaffold::AnswerFailure(callback, code, text);
}

void AnswerEchoFailure(Callback* callback, const std::string& params) {
  scaffold::AnswerFailure(callback, 2, params);
}

Params::Params(const std::string& text) {
  parsed_ = platform::base::ParseJson(text, &root_);
  // Drops whatever a failed parse left in root_, so later lookups find nothing.
  if (!parsed_)
    root_ = Json::Value();
}

const Json::Value* Params::Find(const char* key) const {
  // JsonCpp's find fails on an array or a plain value, so those count as having no keys.
  if (!root_.isObject())
    return nullptr;
  return root_.find(key, key + std::strlen(key));
}

bool Params::Has(const char* key) const {
  return Find(key) != nullptr;
}

bool Params::IsString(const char* key) const {
  const Json::Value* value = Find(key);
  return value && value->isString();
}

bool Params::IsInt(const char* key) const {
  const Json::Value* value = Find(key);
  return value && value->isInt();
}

bool Params::IsBool(const char* key) const {
  const Json::Value* value = Find(key);
  return value && value->isBool();
}

bool Params::ReadText(const char* key, std::string* out) const {
  const Json::Value* value = Find(key);
  // Numbers, booleans and null convert too: 12 reads as "12" and null as "". |out| is untouched on
  // false.
  if (!value || !value->isConvertibleTo(Json::stringValue))
    return false;
  *out = value->asString();
  return true;
}

bool Params::ReadInt(const char* key, int* out) const {
  const Json::Value* value = Find(key);
  // true reads as 1, null as 0 and 2.9 as 2; 3000000000 does not fit and is refused.
  if (!value || value->isString() || !value->isConvertibleTo(Json::intValue))
    return false;
  *out = value->asInt();
  return true;
}

bool Params::ReadBool(const char* key, bool* out) const {
  const Json::Value* value = Find(key);
  // Any number converts, with zero and null reading as false.
  if (!value || value->isString() || !value->isConvertibleTo(Json::booleanValue))
    return false;
  *out = value->asBool();
  return true;
}

}  // namespace fennick
