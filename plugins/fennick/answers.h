// The answer forms every page method of the tool plug-in uses, and the
// type-checked reading of its parameters.
#ifndef PLUGINS_FENNICK_ANSWERS_H_
#define PLUGINS_FENNICK_ANSWERS_H_

#include <json/value.h>

#include <string>

#include "zarn/extension/extension_callbacks.h"

namespace fennick {

using Callback = zarn::extension::IExtensionMethodCallback;

// The JSON library's styled form: one member a line, tab indentation, a
// final newline.
std::string StyledJson(const Json::Value& value);

void AnswerText(Callback* callback, const std::string& text);
// {"ret": value}, styled.
void AnswerRet(Callback* callback, const Json::Value& value);
// The false of a true/false handler: code 3 with an empty text.
void AnswerFalse(Callback* callback);
// Failure with the styled {"msg": text}.
void AnswerMsgFailure(Callback* callback, int code, const std::string& text);
void AnswerPlainFailure(Callback* callback, int code, const std::string& text);
// Code 2 with the parameter text as received.
void AnswerEchoFailure(Callback* callback, const std::string& params);

// Parsed parameters. A text that does not parse reads as missing parameters.
class Params {
 public:
  explicit Params(const std::string& text);

  bool parsed() const { return parsed_; }
  bool is_object() const { return root_.isObject(); }
  // The key exists in an object, whatever its type.
  bool Has(const char* key) const;
  bool IsString(const char* key) const;
  bool IsInt(const char* key) const;
  bool IsBool(const char* key) const;
  // The library's conversions, refusing the values it cannot convert (an
  // object or array read as text, a text read as integer or boolean): false
  // then, so the handler answers its own parameter failure.
  bool ReadText(const char* key, std::string* out) const;
  bool ReadInt(const char* key, int* out) const;
  bool ReadBool(const char* key, bool* out) const;

 private:
  const Json::Value* Find(const char* key) const;

  bool parsed_ = false;
  Json::Value root_;
};

}  // namespace fennick

#endif  // PLUGINS_FENNICK_ANSWERS_H_
