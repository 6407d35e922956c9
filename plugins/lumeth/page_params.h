// The reader of a page call's parameter text: a JSON object whose members are
// tested for presence first and type second, so that jsoncpp's throwing
// conversions never see a value of the wrong type. The first failed read
// makes every later read fail too, so a chain of reads needs one test.
#ifndef PLUGINS_LUMETH_PAGE_PARAMS_H_
#define PLUGINS_LUMETH_PAGE_PARAMS_H_

#include <string>

#include <json/json.h>

namespace lumeth {

class PageParams {
 public:
  explicit PageParams(const std::string& text);

  bool ok() const { return ok_; }
  bool Has(const char* key) const { return ok_ && value_.isMember(key); }

  bool Int(const char* key, int* out);
  bool Bool(const char* key, bool* out);
  bool String(const char* key, std::string* out);
  bool Array(const char* key, Json::Value* out);
  // A number of any kind, read as a float: the values read "without a type
  // test" still refuse what is not a number.
  bool Float(const char* key, float* out);
  // Any value but an object or an array, in its text form.
  bool Text(const char* key, std::string* out);
  // As Text, but a missing member gives "".
  bool OptionalText(const char* key, std::string* out);

  const Json::Value& value() const { return value_; }

 private:
  Json::Value value_;
  bool ok_ = false;
};

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_PAGE_PARAMS_H_
