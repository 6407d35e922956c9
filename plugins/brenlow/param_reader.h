// Reads a page call's parameters: the text must be a JSON object, and each
// key is checked in turn for presence and kind. The first failure sticks and
// later reads do nothing, so a handler reads all its keys and checks ok()
// once. No jsoncpp accessor runs on a value whose kind was not checked.
#ifndef PLUGINS_BRENLOW_PARAM_READER_H_
#define PLUGINS_BRENLOW_PARAM_READER_H_

#include <string>

#include <json/value.h>

namespace brenlow {

class ParamReader {
 public:
  explicit ParamReader(const std::string& text);
  // Reads the members of an object already parsed; not ok for another kind.
  explicit ParamReader(const Json::Value& object);

  ParamReader& Uint(const char* key, unsigned int* out);
  ParamReader& Int(const char* key, int* out);
  ParamReader& Bool(const char* key, bool* out);
  ParamReader& Text(const char* key, std::string* out);
  ParamReader& Object(const char* key, Json::Value* out);
  ParamReader& Array(const char* key, Json::Value* out);
  // Absent keys take the default; a present key of another kind fails.
  ParamReader& OptionalInt(const char* key, int fallback, int* out);
  ParamReader& OptionalBool(const char* key, bool fallback, bool* out);

  bool ok() const { return ok_; }
  const Json::Value& root() const { return root_; }

 private:
  const Json::Value* Member(const char* key);

  Json::Value root_;
  bool ok_ = false;
};

}  // namespace brenlow

#endif  // PLUGINS_BRENLOW_PARAM_READER_H_
